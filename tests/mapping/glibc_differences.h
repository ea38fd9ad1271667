// What glibc's iconv gives for Shift_JIS-2004 codes where this system
// legitimately differs from it, by the Shift_JIS code: the same characters
// differ in every byte form of JIS X 0213 (EUC-JISX0213, ISO-2022-JP-3), so
// the oracle tests of those forms take their positions from this list.
#ifndef QOR_TESTS_GLIBC_DIFFERENCES_H
#define QOR_TESTS_GLIBC_DIFFERENCES_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace qor_mapping {

// What converting one character gives: code points, or the errno of a
// failed call.
struct Outcome {
    int error = 0;
    std::vector<uint32_t> cps;

    bool operator==(const Outcome &) const = default;
};

inline Outcome cps(std::initializer_list<uint32_t> v) {
    return Outcome{0, v};
}
inline Outcome fails(int error) {
    return Outcome{error, {}};
}

inline std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    if (o.error != 0) {
        return os << (o.error == EILSEQ   ? "EILSEQ"
                      : o.error == EINVAL ? "EINVAL"
                                          : "errno " + std::to_string(o.error));
    }
    char buf[16];
    for (uint32_t cp : o.cps) {
        snprintf(buf, sizeof buf, " U+%04X", cp);
        os << buf;
    }
    return os;
}

// Every place where the module and the oracle legitimately disagree. Any
// other difference is a fault, and so is an entry here that no longer
// differs.
struct KnownDifference {
    unsigned lead;    // the single byte, or the lead byte of a pair
    int first_trail;  // -1 for a single byte
    int last_trail;   // a range of trail bytes sharing the reason
    Outcome module;
    Outcome oracle;
    const char *reason;
};

inline constexpr const char *kOwnValue =
    "the module's own value, not the common JIS X 0213:2004 mapping";
inline constexpr const char *kNoCharacter =
    "position without a character: the module writes U+FFFD, the oracle rejects the pair";

inline const KnownDifference kKnownDifferences[] = {
    {0x5C, -1, -1, cps({0x005C}), cps({0x00A5}), "Roman byte is ASCII; oracle has the yen sign"},
    {0x7E, -1, -1, cps({0x007E}), cps({0x203E}), "Roman byte is ASCII; oracle has the overline"},
    {0x81, 0x5C, 0x5C, cps({0x2015}), cps({0x2014}),
     "1-1-29: the tables' source codec has HORIZONTAL BAR, the oracle EM DASH"},
    {0x81, 0xAD, 0xAD, cps({0x0027}), cps({0xFF07}), kOwnValue},
    {0x81, 0xAE, 0xAE, cps({0x0022}), cps({0xFF02}), kOwnValue},
    {0x81, 0xAF, 0xAF, cps({0x002D}), cps({0xFF0D}), kOwnValue},
    {0xEC, 0x88, 0x88, cps({0x729E}), cps({0x729B}), kOwnValue},
    {0xF2, 0x8F, 0x8F, cps({0x5AFE}), cps({0x5AEE}), kOwnValue},
    {0xF5, 0x8C, 0x8C, cps({0x7016}), cps({0x7106}), kOwnValue},
    {0xF6, 0xE1, 0xE1, cps({0x695B}), cps({0x795B}), kOwnValue},
    {0xF7, 0x7C, 0x7C, cps({0x25CB4}), cps({0x25C4B}), kOwnValue},
    {0xF8, 0x51, 0x51, cps({0x90A4}), cps({0x80A4}), kOwnValue},
    {0xFC, 0x5A, 0x5A, cps({0x9B1D}), cps({0x9B1C}), kOwnValue},
    // 1-4-92..94, 1-8-63..70, 1-8-93..94, 1-12-84..92, 1-13-56..62,
    // 1-13-80..82, 1-13-84..87, 1-13-90..92, 2-94-87..94.
    {0x82, 0xFA, 0xFC, cps({0xFFFD}), fails(EILSEQ), kNoCharacter},
    {0x84, 0xDD, 0xE4, cps({0xFFFD}), fails(EILSEQ), kNoCharacter},
    {0x84, 0xFB, 0xFC, cps({0xFFFD}), fails(EILSEQ), kNoCharacter},
    {0x86, 0xF2, 0xFA, cps({0xFFFD}), fails(EILSEQ), kNoCharacter},
    {0x87, 0x77, 0x7D, cps({0xFFFD}), fails(EILSEQ), kNoCharacter},
    {0x87, 0x90, 0x92, cps({0xFFFD}), fails(EILSEQ), kNoCharacter},
    {0x87, 0x94, 0x97, cps({0xFFFD}), fails(EILSEQ), kNoCharacter},
    {0x87, 0x9A, 0x9C, cps({0xFFFD}), fails(EILSEQ), kNoCharacter},
    {0xFC, 0xF5, 0xFC, cps({0xFFFD}), fails(EILSEQ), kNoCharacter},
};

}  // namespace qor_mapping

#endif
