// Random text for the tests: the characters that take different
// routes through the encoder, in runs, with bad units and hex forms.
#ifndef QOR_TESTS_ENCODER_RANDOM_TEXT_H
#define QOR_TESTS_ENCODER_RANDOM_TEXT_H

#include <cstdint>
#include <random>
#include <vector>

#include "encoder_test_util.h"

namespace qor_test {

// Units of a random text (not yet in bytes), some of them unpaired
// surrogates when bad is set.
inline std::vector<uint16_t> random_units(std::mt19937 &rng, size_t items, bool bad) {
    // Base letters and the marks that combine with them stand here as separate entries, so a
    // composed pair such as 0x304B 0x309A comes up only when two items in a row happen to pick its
    // halves, and a base letter before something else comes up far more often.
    static const uint16_t special[] = {0x304B, 0x309A, 0x30AB, 0x31F7, 0x00E6, 0x0300, 0x0301,
                                       0x0254, 0x02E9, 0x02E5, 0x2014, 0x00A5, 0x203E, 0xFF3C,
                                       0xFF5E, 0x005C, 0x007E, 0x0022, 0xFF07, 0xFEFF, 0xFFFE,
                                       0xFFFD, 0x3000, 0xFF61, 0xFF9F, 0x2015, 0x00D7};
    // 0x10000 and 0x10FFFF are the ends of the range that surrogate pairs can express: they become
    // D800 DC00 and DBFF DFFF.
    static const uint32_t supplementary[] = {0x2000B, 0x20089, 0x25CB4,  0x2A6B2,
                                             0x1F600, 0x10000, 0x10FFFF, 0x20B9F};
    // Whole forms are mixed with ones that a restore flag must leave as text: cut short, or with a
    // lower-case digit. A short one can still be completed by the next item, as "IL--8" before a
    // run that starts with "2". The pick(6) below has to follow the number of entries.
    static const char *hex[] = {"IL--82", "NI--FA", "IL--8", "NI--", "IL--a0", "IL--00"};
    std::vector<uint16_t> u;
    // The remainder of mt19937's output is the same with every standard library, which a
    // distribution's result need not be, so a fixed seed repeats the same text.
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    for (size_t i = 0; i < items; ++i) {
        // The tenth choice, the unpaired surrogate, can be drawn only when bad is set.
        switch (pick(bad ? 10 : 9)) {
            case 0: {
                const unsigned n = 1 + pick(40);
                for (unsigned k = 0; k < n; ++k) {
                    u.push_back(static_cast<uint16_t>(0x20 + pick(0x5F)));
                }
                break;
            }
            case 1:
                for (const char *p = hex[pick(6)]; *p != 0; ++p) {
                    u.push_back(static_cast<uint8_t>(*p));
                }
                break;
            case 2:
                u.push_back(static_cast<uint16_t>(0xFF61 + pick(63)));
                break;
            case 3: {
                const unsigned n = 1 + pick(30);
                for (unsigned k = 0; k < n; ++k) {
                    u.push_back(static_cast<uint16_t>(0x4E00 + pick(0x5200)));
                }
                break;
            }
            case 4:
                u.push_back(static_cast<uint16_t>(0x3041 + pick(0xC0)));
                break;
            case 5: {
                uint16_t v = static_cast<uint16_t>(pick(0x10000));
                // A surrogate drawn here would be unpaired even in text asked for without bad
                // units, so a plain BMP character takes its place.
                if (v >= 0xD800 && v <= 0xDFFF) {
                    v = 0x2460;
                }
                u.push_back(v);
                break;
            }
            // Two of the choices lead here, which makes the special characters twice as likely as
            // any other kind.
            case 6:
            case 7:
                u.push_back(special[pick(sizeof special / sizeof special[0])]);
                break;
            case 8: {
                const uint32_t v =
                    supplementary[pick(sizeof supplementary / sizeof supplementary[0])] - 0x10000;
                // For 0x1F600, v is 0xF600: the upper ten bits 0x3D give D83D, the lower ten 0x200
                // give DE00.
                u.push_back(static_cast<uint16_t>(0xD800 + (v >> 10)));
                u.push_back(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
                break;
            }
            default:
                // Two such items in a row can still form a pair: D800 and then DC00 read as
                // U+10000.
                u.push_back(pick(2) == 0 ? 0xDC00 : 0xD800);
                break;
        }
    }
    return u;
}

// Unpaired surrogates pass through unchanged, and no byte order mark is written, so the caller
// puts one in front. 0x3042 becomes 42 30, or 30 42 when big_endian is set.
inline std::vector<unsigned char> units_to_bytes(const std::vector<uint16_t> &u, bool big_endian) {
    std::vector<unsigned char> r;
    for (uint16_t x : u) {
        const unsigned char lo = static_cast<unsigned char>(x);
        const unsigned char hi = static_cast<unsigned char>(x >> 8);
        r.push_back(big_endian ? hi : lo);
        r.push_back(big_endian ? lo : hi);
    }
    return r;
}

// The same text as UTF-8: surrogate pairs as one character, and each unpaired
// surrogate as one of the ill-formed sequences below (a sequence cut short
// lies before the next character).
inline std::vector<unsigned char> units_to_utf8(const std::vector<uint16_t> &u, std::mt19937 &rng) {
    // Neighbours can join into a well-formed character: C2 followed by 80 is U+0080.
    static const std::vector<unsigned char> ill_formed[] = {{0xED, 0xA0, 0x80},
                                                            {0xC0, 0xAF},
                                                            {0xF0, 0x80, 0x80},
                                                            {0xE3, 0x81},
                                                            {0xF4, 0x90, 0x80, 0x80},
                                                            {0x80},
                                                            {0xBF},
                                                            {0xFF},
                                                            {0xF5},
                                                            {0xC1, 0x80},
                                                            {0xE0, 0x9F, 0xBF},
                                                            {0xF0, 0x9F},
                                                            {0xF3, 0xBF, 0xBF},
                                                            {0xC2},
                                                            {0xEF, 0xBB}};
    std::vector<unsigned char> r;
    for (size_t i = 0; i < u.size(); ++i) {
        uint32_t cp = u[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 &&
            u[i + 1] <= 0xDFFF) {
            // The increment steps over the low surrogate, so the loop does not meet it again as an
            // unpaired one. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (u[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // This draws from the caller's generator, so the bytes depend on its state as well as
            // on u, and later draws shift with the number of unpaired surrogates.
            const auto &bad = ill_formed[rng() % (sizeof ill_formed / sizeof ill_formed[0])];
            r.insert(r.end(), bad.begin(), bad.end());
            continue;
        }
        const bytes one = utf8({cp});
        r.insert(r.end(), one.begin(), one.end());
    }
    return r;
}

}  // namespace qor_test

#endif
