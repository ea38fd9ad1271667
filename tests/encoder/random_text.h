// Random UTF-16 text for the tests: the characters that take different
// routes through the encoder, in runs, with bad units and hex forms.
#ifndef QOR_TESTS_ENCODER_RANDOM_TEXT_H
#define QOR_TESTS_ENCODER_RANDOM_TEXT_H

#include <cstdint>
#include <random>
#include <vector>

namespace qor_test {

// Units of a random text (not yet in bytes), some of them unpaired
// surrogates when bad is set.
inline std::vector<uint16_t> random_units(std::mt19937 &rng, size_t items, bool bad) {
    static const uint16_t special[] = {0x304B, 0x309A, 0x30AB, 0x31F7, 0x00E6, 0x0300, 0x0301,
                                       0x0254, 0x02E9, 0x02E5, 0x2014, 0x00A5, 0x203E, 0xFF3C,
                                       0xFF5E, 0x005C, 0x007E, 0x0022, 0xFF07, 0xFEFF, 0xFFFE,
                                       0xFFFD, 0x3000, 0xFF61, 0xFF9F, 0x2015, 0x00D7};
    static const uint32_t supplementary[] = {0x2000B, 0x20089, 0x25CB4,  0x2A6B2,
                                             0x1F600, 0x10000, 0x10FFFF, 0x20B9F};
    static const char *hex[] = {"IL--82", "NI--FA", "IL--8", "NI--", "IL--a0", "IL--00"};
    std::vector<uint16_t> u;
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    for (size_t i = 0; i < items; ++i) {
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
                if (v >= 0xD800 && v <= 0xDFFF) {
                    v = 0x2460;
                }
                u.push_back(v);
                break;
            }
            case 6:
            case 7:
                u.push_back(special[pick(sizeof special / sizeof special[0])]);
                break;
            case 8: {
                const uint32_t v =
                    supplementary[pick(sizeof supplementary / sizeof supplementary[0])] - 0x10000;
                u.push_back(static_cast<uint16_t>(0xD800 + (v >> 10)));
                u.push_back(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
                break;
            }
            default:
                u.push_back(pick(2) == 0 ? 0xDC00 : 0xD800);
                break;
        }
    }
    return u;
}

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

}  // namespace qor_test

#endif
