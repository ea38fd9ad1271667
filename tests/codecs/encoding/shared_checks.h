// Checks that the tests of both modules make alike: the 25 characters that
// are a base letter and a mark give the same bytes at every split of the
// input and every output room (the bytes themselves are checked by the
// oracle scripts), and the fast path agrees with the plain loop; for UTF-16
// input and for UTF-8 input.
#ifndef QOR_TESTS_JIS_ENCODERS_SHARED_CHECKS_H
#define QOR_TESTS_JIS_ENCODERS_SHARED_CHECKS_H

#include <gtest/gtest.h>

#include <random>

#include "encoder_test_util.h"
#include "random_text.h"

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

// "A", the pair, the letter alone before "B", before a kanji and at the
// end, with a run of kanji after the first ones so that they also stand
// where 16 bytes of input follow: the same output at every split and room
// as in one call.
inline void expect_base_letters_at_every_split(iconv_fn fn, bool utf8_input = false) {
    for (const auto &p : base_letter_pairs) {
        const std::initializer_list<uint32_t> text = {
            'A',    p.base, p.mark, p.base, 'B',    p.base, 0x6F22, p.base, p.mark,
            0x6F22, 0x6F22, 0x6F22, 0x6F22, 0x6F22, 0x6F22, 0x6F22, 0x6F22, p.base};
        const bytes in = utf8_input ? utf8(text) : cat({bom, utf16(text)});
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

// Random text (with bad units and hex forms) under several flag words, in
// pieces and with little room or more: the fast path gives what the plain loop
// gives, output, failure, input consumed and count.
// UTF-8 input starts with a mark or without one.
inline void expect_fast_path_agrees(iconv_fn fast, iconv_fn plain, bool utf8_input = false) {
    std::mt19937 rng(2004);
    const int flag_words[] = {0, 0x0002, 0x0200, 0x0400, 0x0800, 0x1000, 0x2400, 0x1202, 0x3600};
    for (int round = 0; round < 400; ++round) {
        const bool bad = round % 3 == 0;
        const std::vector<uint16_t> units = random_units(rng, 1 + rng() % 60, bad);
        const bytes in = !utf8_input ? cat({bom, units_to_bytes(units, false)})
                         : rng() % 2 ? cat({b({0xEF, 0xBB, 0xBF}), units_to_utf8(units, rng)})
                                     : units_to_utf8(units, rng);
        const int flags = flag_words[rng() % (sizeof flag_words / sizeof flag_words[0])];
        const std::vector<size_t> splits = {rng() % (in.size() + 1), rng() % (in.size() + 1)};
        // Little room, or enough for the blocks of eight units.
        const size_t room = round % 2 == 0 ? 1 + rng() % 40 : 48 + rng() % 200;
        const stream_result a = drive(fast, flags, in, splits, room);
        const stream_result b = drive(plain, flags, in, splits, room);
        ASSERT_EQ(a.out, b.out) << "round " << round;
        ASSERT_EQ(a.error, b.error) << "round " << round;
        ASSERT_EQ(a.consumed, b.consumed) << "round " << round;
        ASSERT_EQ(a.count, b.count) << "round " << round;
        ASSERT_FALSE(a.overrun);
    }
}

}  // namespace qor_test

#endif
