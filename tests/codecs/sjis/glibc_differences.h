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

#include "x0213_facts.h"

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

// The deviations of the generated mapping (x0213_facts.h) where glibc has
// this system's character: every other deviation is a listed difference.
inline bool glibc_has_own_value(const x0213_deviation &d) {
    return d.lead == 0x81 &&
           (d.trail == 0x5F || d.trail == 0xB0 || d.trail == 0xD4 || d.trail == 0xD5);
}

inline std::vector<KnownDifference> known_differences() {
    std::vector<KnownDifference> v = {
        {0x5C, -1, -1, cps({0x005C}), cps({0x00A5}),
         "Roman byte is ASCII; oracle has the yen sign"},
        {0x7E, -1, -1, cps({0x007E}), cps({0x203E}),
         "Roman byte is ASCII; oracle has the overline"},
        {0x81, 0x5C, 0x5C, cps({0x2015}), cps({0x2014}),
         "1-1-29: the tables' source codec has HORIZONTAL BAR, the oracle EM DASH"},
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
    for (const x0213_deviation &d : x0213_deviations) {
        if (!glibc_has_own_value(d)) {
            v.push_back({d.lead, d.trail, d.trail, cps({d.ours}), cps({d.common}), kOwnValue});
        }
    }
    return v;
}

inline const std::vector<KnownDifference> kKnownDifferences = known_differences();

}  // namespace qor_mapping

#endif
