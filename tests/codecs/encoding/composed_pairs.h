// The 25 composed characters: a base letter and its mark, their one code,
// and the letter's own code when it stands alone; and the check of them
// that every input form runs.
#ifndef QOR_TESTS_ENCODER_COMPOSED_PAIRS_H
#define QOR_TESTS_ENCODER_COMPOSED_PAIRS_H

#include <gtest/gtest.h>

#include <vector>

#include "encoder_module.h"
#include "encoder_test_util.h"

namespace qor_test {

struct pair_case {
    uint32_t base, mark;
    bytes code, base_code;
};

inline const std::vector<pair_case> &composed_pairs() {
    static const std::vector<pair_case> pairs = {
        {0x304B, 0x309A, b({0x82, 0xF5}), b({0x82, 0xA9})},
        {0x304D, 0x309A, b({0x82, 0xF6}), b({0x82, 0xAB})},
        {0x304F, 0x309A, b({0x82, 0xF7}), b({0x82, 0xAD})},
        {0x3051, 0x309A, b({0x82, 0xF8}), b({0x82, 0xAF})},
        {0x3053, 0x309A, b({0x82, 0xF9}), b({0x82, 0xB1})},
        {0x30AB, 0x309A, b({0x83, 0x97}), b({0x83, 0x4A})},
        {0x30AD, 0x309A, b({0x83, 0x98}), b({0x83, 0x4C})},
        {0x30AF, 0x309A, b({0x83, 0x99}), b({0x83, 0x4E})},
        {0x30B1, 0x309A, b({0x83, 0x9A}), b({0x83, 0x50})},
        {0x30B3, 0x309A, b({0x83, 0x9B}), b({0x83, 0x52})},
        {0x30BB, 0x309A, b({0x83, 0x9C}), b({0x83, 0x5A})},
        {0x30C4, 0x309A, b({0x83, 0x9D}), b({0x83, 0x63})},
        {0x30C8, 0x309A, b({0x83, 0x9E}), b({0x83, 0x67})},
        {0x31F7, 0x309A, b({0x83, 0xF6}), b({0x83, 0xF3})},
        {0x00E6, 0x0300, b({0x86, 0x63}), b({0x85, 0x7B})},
        {0x0254, 0x0300, b({0x86, 0x67}), b({0x86, 0x57})},
        {0x0254, 0x0301, b({0x86, 0x68}), b({0x86, 0x57})},
        {0x028C, 0x0300, b({0x86, 0x69}), b({0x86, 0x56})},
        {0x028C, 0x0301, b({0x86, 0x6A}), b({0x86, 0x56})},
        {0x0259, 0x0300, b({0x86, 0x6B}), b({0x86, 0x4F})},
        {0x0259, 0x0301, b({0x86, 0x6C}), b({0x86, 0x4F})},
        {0x025A, 0x0300, b({0x86, 0x6D}), b({0x86, 0x62})},
        {0x025A, 0x0301, b({0x86, 0x6E}), b({0x86, 0x62})},
        {0x02E9, 0x02E5, b({0x86, 0x85}), b({0x86, 0x84})},
        {0x02E5, 0x02E9, b({0x86, 0x86}), b({0x86, 0x80})},
    };
    return pairs;
}

// The pairs, and their letters without the mark, give the same bytes at
// every split of the input and every output room, on the fast path and the
// plain loop.
inline void expect_composed_pairs_at_every_split(form_text text) {
    for (const auto &p : composed_pairs()) {
        // "A", the pair, the letter alone before "B", the letter at the end.
        const bytes in = text({'A', p.base, p.mark, p.base, 'B', p.base});
        const bytes want = cat({b({'A'}), p.code, p.base_code, b({'B'}), p.base_code});
        for (iconv_fn fn : {&_icv_iconv, &qor_module_iconv_reference}) {
            for (size_t split = 0; split <= in.size(); ++split) {
                for (size_t room : {1u, 2u, 3u, 16u}) {
                    const stream_result r = drive(fn, 0, in, {split}, room);
                    ASSERT_EQ(r.out, want)
                        << std::hex << p.base << " split " << std::dec << split << " room " << room;
                    ASSERT_EQ(r.error, 0);
                    ASSERT_FALSE(r.overrun);
                }
            }
        }
    }
}

}  // namespace qor_test

#endif
