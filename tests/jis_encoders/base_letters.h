// The 25 characters that are a base letter and a mark, for the tests of
// both modules: each must give the same bytes at every split of the input
// and every output room (the bytes themselves are checked by the oracle
// scripts).
#ifndef QOR_TESTS_JIS_ENCODERS_BASE_LETTERS_H
#define QOR_TESTS_JIS_ENCODERS_BASE_LETTERS_H

#include <gtest/gtest.h>

#include "../encoder/encoder_test_util.h"

namespace qor_test {

struct base_and_mark {
    uint32_t base, mark;
};
inline constexpr base_and_mark base_letter_pairs[25] = {
    {0x304B, 0x309A}, {0x304D, 0x309A}, {0x304F, 0x309A}, {0x3051, 0x309A}, {0x3053, 0x309A},
    {0x30AB, 0x309A}, {0x30AD, 0x309A}, {0x30AF, 0x309A}, {0x30B1, 0x309A}, {0x30B3, 0x309A},
    {0x30BB, 0x309A}, {0x30C4, 0x309A}, {0x30C8, 0x309A}, {0x31F7, 0x309A}, {0x00E6, 0x0300},
    {0x0254, 0x0300}, {0x0254, 0x0301}, {0x028C, 0x0300}, {0x028C, 0x0301}, {0x0259, 0x0300},
    {0x0259, 0x0301}, {0x025A, 0x0300}, {0x025A, 0x0301}, {0x02E9, 0x02E5}, {0x02E5, 0x02E9},
};

// "A", the pair, the letter alone before "B", the letter at the end: the
// same output at every split and room as in one call.
inline void expect_base_letters_at_every_split(iconv_fn fn) {
    for (const auto &p : base_letter_pairs) {
        const bytes in = cat({bom, utf16({'A', p.base, p.mark, p.base, 'B', p.base})});
        const stream_result once = drive(fn, 0, in, {}, 256);
        ASSERT_EQ(once.error, 0);
        for (size_t split = 0; split <= in.size(); ++split) {
            for (size_t room : {1u, 2u, 3u, 4u, 5u, 16u}) {
                const stream_result r = drive(fn, 0, in, {split}, room);
                ASSERT_EQ(r.out, once.out)
                    << std::hex << p.base << " split " << std::dec << split << " room " << room;
                ASSERT_EQ(r.error, 0);
                ASSERT_FALSE(r.overrun);
            }
        }
    }
}

}  // namespace qor_test

#endif
