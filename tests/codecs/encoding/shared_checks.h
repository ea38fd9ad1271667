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
#include "fastpath_check.h"
#include "random_text.h"
#include "x0213_tables.h"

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

// Where the set in force changes, for ISO-2022-JP-2004 (and as a check of
// the fast path for any form): a run of one kind of character, another kind
// at every offset (so at every lane of a round, at its last and across
// it), then a run of a third, against the plain loop in one call at rooms
// around what a round writes, and in pieces at every split. The kinds:
// ASCII, CR LF, the JIS X 0208 positions (kanji, kana), plane 1 outside
// them, the ten positions whose glyphs changed in 2004 (written in plane 1,
// never after ESC $ B), plane 2, halfwidth katakana (no code), a kana base
// letter with and without its mark. utf8: the text as UTF-8.
inline void expect_set_changes_agree(iconv_fn fast, bool utf8) {
    const std::vector<std::vector<uint32_t>> kinds = {
        {'a'},    {'\r', '\n'}, {0x6F22}, {0x3042, 0x30C6}, {0x3402},         {0x5618}, {0x5036},
        {0x7E4B}, {0x53F1},     {0x75E9}, {0x5451},         {0x5265},         {0x598D}, {0x5C4F},
        {0x5E76}, {0x5B96},     {0xFF71}, {0x304B, 0x309A}, {0x304B, 0x6F22},
    };
    // The runs around the change: ASCII, JIS X 0208, plane 1 only, and the
    // two-byte sets mixed.
    const std::vector<std::vector<uint32_t>> runs = {
        {'x'}, {0x5B57}, {0x3402}, {0x3402, 0x5B57, 0x5B57}, {0x5B57, 0x5618}};
    auto encode = [utf8](const std::vector<uint32_t> &cps) {
        bytes out;
        for (uint32_t cp : cps) {
            out = cat({out, utf8 ? qor_test::utf8({cp}) : utf16({cp})});
        }
        return out;
    };
    const bytes prefix = utf8 ? b({'a'}) : bom;  // puts the state past the start
    auto repeat = [](std::vector<uint32_t> &to, const std::vector<uint32_t> &run, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            to.push_back(run[i % run.size()]);
        }
    };
    for (size_t r = 0; r < runs.size(); ++r) {
        for (size_t k = 0; k < kinds.size(); ++k) {
            for (size_t after = 0; after < runs.size(); after += 2) {
                for (size_t at = 0; at < 36; ++at) {
                    std::vector<uint32_t> cps;
                    repeat(cps, runs[r], at);
                    cps.insert(cps.end(), kinds[k].begin(), kinds[k].end());
                    repeat(cps, runs[after], 40);
                    const bytes in = encode(cps);
                    const std::string what = "run " + std::to_string(r) + " kind " +
                                             std::to_string(k) + " at " + std::to_string(at) +
                                             " then " + std::to_string(after);
                    for (int flags : {0, IL_RESTORE | NI_RESTORE}) {
                        for (size_t room : {4096u, 100u, 98u, 97u, 40u}) {
                            if (!fast_path_agrees(fast, flags, in, room, prefix, what)) {
                                return;
                            }
                        }
                    }
                }
            }
        }
    }
    // In pieces: the set in force carried from call to call.
    std::vector<uint32_t> cps;
    for (size_t k = 0; k < kinds.size(); ++k) {
        repeat(cps, runs[k % runs.size()], 7 + k % 5);
        cps.insert(cps.end(), kinds[k].begin(), kinds[k].end());
    }
    const bytes in = cat({prefix, encode(cps)});
    for (size_t split = 0; split <= in.size(); ++split) {
        for (size_t room : {4096u, 99u}) {
            const stream_result a = drive(fast, 0, in, {split}, room);
            const stream_result b = drive(qor_module_iconv_reference, 0, in, {split}, room);
            ASSERT_EQ(a.out, b.out) << "split " << split << " room " << room;
            ASSERT_EQ(a.error, b.error) << "split " << split;
            ASSERT_EQ(a.consumed, b.consumed) << "split " << split;
            ASSERT_FALSE(a.overrun);
        }
    }
}

// Every position of plane 1 with a BMP character, each after a character
// that puts ASCII, JIS X 0208 or plane 1 in force, in one text: where the
// rounds decide from the position which set writes it.
inline void expect_every_plane1_position_agrees(iconv_fn fast, bool utf8) {
    for (uint32_t before : {uint32_t{'a'}, uint32_t{0x6F22}, uint32_t{0x3402}}) {
        std::vector<uint32_t> cps;
        for (unsigned i = 0; i < X0213_PLANE_SIZE; ++i) {
            const uint32_t u = _qor_tbl_jisx0208_to_ucs2[i];
            if (u != X0213_NO_CHARACTER && u != X0213_COMPOSED && !x0213_is_nonbmp_marker(u)) {
                cps.push_back(before);
                cps.push_back(u);
            }
        }
        bytes in;
        for (uint32_t cp : cps) {
            const bytes one = utf8 ? qor_test::utf8({cp}) : utf16({cp});
            in.insert(in.end(), one.begin(), one.end());
        }
        const std::string what = "after " + std::to_string(before);
        if (!fast_path_agrees(fast, 0, in, 8 * in.size(), utf8 ? b({'a'}) : bom, what)) {
            return;
        }
    }
}

}  // namespace qor_test

#endif
