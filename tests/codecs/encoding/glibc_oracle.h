// Every code point through a module with Shift_JIS-2004 output against
// glibc's SHIFT_JISX0213 encoder (iconv(3) from UCS-4), which differs from
// this system only where the table below says. A test program of each input
// form calls expect_every_code_point_as_glibc with the form's writer.
#ifndef QOR_TESTS_ENCODER_GLIBC_ORACLE_H
#define QOR_TESTS_ENCODER_GLIBC_ORACLE_H

#include <gtest/gtest.h>
#include <iconv.h>

#include <map>

#include "encoder_test_util.h"
#include "glibc_differences.h"

namespace qor_test {

namespace glibc_oracle {

// What one side writes for one code point; none: no code.
struct written {
    bytes out;
    bool none = false;
    bool counted = false;  // ours: a non-identical conversion
    bool operator==(const written &) const = default;
};

inline written glibc(iconv_t cd, uint32_t cp) {
    unsigned char in[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                           static_cast<unsigned char>(cp >> 16), 0};
    unsigned char out[16];
    char *ip = reinterpret_cast<char *>(in);
    size_t il = 4;
    char *op = reinterpret_cast<char *>(out);
    size_t ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
        return {bytes{}, true};
    }
    iconv(cd, nullptr, nullptr, &op, &ol);  // a base letter waits in glibc too
    return {bytes(out, reinterpret_cast<unsigned char *>(op)), false};
}

inline written ours(const bytes &in) {
    unsigned char out[32];
    size_t inlen = in.size();
    size_t outlen = sizeof out;
    const size_t count = _icv_iconvstr(in.data(), &inlen, out, &outlen, ICV_FLAG_NUL_IS_DATA);
    const bytes got(out, out + sizeof out - outlen);
    if (count == 1 && got == b({'?'})) {
        return {bytes{}, true, true};
    }
    return {got, false, count != 0};
}

}  // namespace glibc_oracle

inline void expect_every_code_point_as_glibc(form_text text) {
    using glibc_oracle::glibc;
    using glibc_oracle::ours;
    using glibc_oracle::written;
    iconv_t cd = iconv_open("SHIFT_JISX0213", "UCS-4LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        GTEST_SKIP() << "glibc has no SHIFT_JISX0213 converter here";
    }
    std::map<uint32_t, std::pair<written, written>> differences = {
        // glibc reads 0x5C and 0x7E as JIS X 0201 (yen sign, overline); here
        // they are ASCII, and the two become the fullwidth codes, counted.
        {0x00A5, {{b({0x5C})}, {b({0x81, 0x8F}), false, true}}},
        {0x203E, {{b({0x7E})}, {b({0x81, 0x50}), false, true}}},
        // 81 5C is U+2015 here, U+2014 in glibc: U+2014 still gets it, counted.
        {0x2014, {{b({0x81, 0x5C})}, {b({0x81, 0x5C}), false, true}}},
        {0x2015, {{bytes{}, true}, {b({0x81, 0x5C})}}},
    };
    // Where this system's table has another character than the common one,
    // the common one is written as its code, counted (an ASCII one has its
    // byte). Where glibc has the common character too, ours has no code in
    // glibc (an ASCII one has the byte in both); where glibc has ours, it
    // has no code for the common one (the white parentheses).
    for (const x0213_deviation &d : x0213_deviations) {
        const written substitute{b({d.lead, d.trail}), false, true};
        if (qor_mapping::glibc_has_own_value(d)) {
            if (d.common >= 0x80) {
                differences[d.common] = {{bytes{}, true}, substitute};
            }
            continue;
        }
        differences[d.common] = {{b({d.lead, d.trail})}, substitute};
        if (d.ours >= 0x80) {
            differences[d.ours] = {{bytes{}, true}, {b({d.lead, d.trail})}};
        }
    }
    size_t with_code = 0;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        written g = glibc(cd, cp);
        // glibc drops the language tags U+E0000-U+E007F; here they have no code.
        if (cp >= 0xE0000 && cp <= 0xE007F && !g.none && g.out.empty()) {
            g = {bytes{}, true};
        }
        g.counted = g.none;
        written o = ours(text({cp}));
        with_code += o.none ? 0 : 1;
        const auto d = differences.find(cp);
        if (d != differences.end()) {
            written dg = d->second.first;
            dg.counted = dg.none;
            ASSERT_EQ(g, dg) << std::hex << "glibc at U+" << cp;
            ASSERT_EQ(o, d->second.second) << std::hex << "ours at U+" << cp;
        } else {
            ASSERT_EQ(o, g) << std::hex << "U+" << cp;
        }
    }
    EXPECT_EQ(with_code, 11396u + 15);  // with the 15 codes written for characters without one
    // The composed characters, one code each in both.
    const uint32_t pairs[][2] = {{0x304B, 0x309A}, {0x31F7, 0x309A}, {0x00E6, 0x0300},
                                 {0x025A, 0x0301}, {0x02E9, 0x02E5}, {0x02E5, 0x02E9}};
    for (const auto &p : pairs) {
        unsigned char in[8];
        for (int i = 0; i < 2; ++i) {
            for (int k = 0; k < 4; ++k) {
                in[4 * i + k] = static_cast<unsigned char>(p[i] >> (8 * k));
            }
        }
        unsigned char out[8];
        char *ip = reinterpret_cast<char *>(in);
        size_t il = 8;
        char *op = reinterpret_cast<char *>(out);
        size_t ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
        iconv(cd, nullptr, nullptr, &op, &ol);
        EXPECT_EQ(ours(text({p[0], p[1]})).out, bytes(out, reinterpret_cast<unsigned char *>(op)))
            << std::hex << p[0];
    }
    iconv_close(cd);
}

}  // namespace qor_test

#endif
