// The UTF-16 to EUC-JIS-2004 module: the byte forms of each kind of code,
// hex text and its restoring, and the policies' bytes. The mapping of each
// code point is checked against Python's and glibc's encoders by the oracle
// scripts beside this file, the base letters at every split there too.
#include <gtest/gtest.h>

#include "../encoding/encoder_kernels.h"
#include "../encoding/encoder_test_util.h"
#include "../encoding/fastpath_check.h"
#include "../encoding/substitute_check.h"
#include "encoder_module.h"
#include "shared_checks.h"

using namespace qor_test;

TEST(EucEncoder, Forms) {
    struct form_case {
        const char *what;
        int flags;
        bytes in;  // UTF-16LE
        bytes out;
        size_t count;
    };
    const form_case cases[] = {
        {"ASCII, backslash and tilde", 0, utf16({'A', 0x5C, 0x7E}), b({'A', 0x5C, 0x7E}), 0},
        {"halfwidth katakana: 8E and its byte", 0, utf16({0xFF61, 0xFF9F}),
         b({0x8E, 0xA1, 0x8E, 0xDF}), 0},
        {"plane 1: row and cell + A0", 0, utf16({0x3000, 0x6F22}), b({0xA1, 0xA1, 0xB4, 0xC1}), 0},
        {"plane 2: 8F first (rows 8 and 94), also above U+FFFF", 0, utf16({0x5B96, 0x2A6B2}),
         b({0x8F, 0xA8, 0xA1, 0x8F, 0xFE, 0xF6}), 0},
        {"a letter and its mark", 0, utf16({0x304B, 0x309A}), b({0xA4, 0xF7}), 0},
        {"codes of the same meaning, counted", 0, utf16({0xA5, 0x203E}),
         b({0xA1, 0xEF, 0xA1, 0xB1}), 2},
        {"no code: '?'", 0, utf16({0x1F600}), ascii("?"), 1},
        {"no code: hex text", ICV_FLAG_NON_IDENTICAL_REPLACE_HEX, utf16({0xAC00}),
         ascii("NI--00NI--AC"), 1},
        {"illegal: hex text", ICV_FLAG_ILLEGAL_REPLACE_HEX, le16({0xDC00, 'z'}),
         ascii("IL--00IL--DCz"), 0},
        {"hex text restored to its byte", ICV_FLAG_ILLEGAL_RESTORE_HEX, le16("IL--8Ez"),
         b({0x8E, 'z'}), 0},
        {"hex text kept without the flag", 0, le16("IL--8E"), ascii("IL--8E"), 0},
    };
    for (const auto &c : cases) {
        const stream_result s = drive(_icv_iconv, c.flags, cat({bom, c.in}), {}, 256);
        EXPECT_EQ(s.out, c.out) << c.what;
        EXPECT_EQ(s.count, c.count) << c.what;
        EXPECT_EQ(s.error, 0) << c.what;
    }
}

// Plane 2 takes three bytes, which go out together at every room.
TEST(EucEncoder, EveryRoomAndSplit) {
    const bytes in = cat({bom, utf16({'a', 0x6F22, 0x5B96, 0xFF71, 0x304B, 0x309A, 0x2A6B2})});
    const bytes want = drive(_icv_iconv, 0, in, {}, 256).out;
    for (size_t split = 0; split <= in.size(); ++split) {
        for (size_t room = 1; room <= 4; ++room) {
            const stream_result r = drive(_icv_iconv, 0, in, {split}, room);
            ASSERT_EQ(r.out, want) << "split " << split << " room " << room;
            ASSERT_EQ(r.error, 0);
            ASSERT_FALSE(r.overrun);
        }
    }
}

TEST(EucEncoder, BaseLettersAtEverySplitAndRoom) {
    expect_base_letters_at_every_split(_icv_iconv);
}

using EucEncoderFastPath = EncoderKernel;

TEST_P(EucEncoderFastPath, AgreesWithThePlainLoop) {
    expect_fast_path_agrees(fast(), qor_module_iconv_reference);
}

// Where the rounds stop, at every lane, cut and room.
TEST_P(EucEncoderFastPath, AgreesWhereTheRoundsStop) {
    expect_round_stops_agree(fast(), false);
}

// The substitutes, as the plain loop writes and counts them.
TEST_P(EucEncoderFastPath, SubstitutesAsThePlainLoop) {
    expect_substitutes_as_the_plain_loop(fast(), qor_module_iconv_reference);
}

QOR_INSTANTIATE_ENCODER_KERNELS(EucEncoderFastPath);
