// The UTF-16 to ISO-2022-JP-2004 module: which designation goes before a
// character, line ends and the end of the output in ASCII, the set after a
// replacement or a restored byte, the reset request, and every policy. The
// mapping of each code point is checked against Python's and glibc's
// encoders by the oracle scripts beside this file.
#include <gtest/gtest.h>

#include "../encoding/encoder_kernels.h"
#include "../encoding/encoder_test_util.h"
#include "../encoding/fastpath_check.h"
#include "../encoding/substitute_check.h"
#include "encoder_module.h"
#include "shared_checks.h"

using namespace qor_test;

namespace {

const bytes to_ascii = b({0x1B, '(', 'B'});
const bytes to_roman = b({0x1B, '(', 'J'});
const bytes to_jisx0208 = b({0x1B, '$', 'B'});
const bytes to_plane1 = b({0x1B, '$', '(', 'Q'});
const bytes to_plane2 = b({0x1B, '$', '(', 'P'});

// Characters and their two bytes: of the JIS X 0208 subset, of plane 1
// outside it, of plane 2; and one of the ten that changed glyphs in 2004.
constexpr uint32_t kan = 0x6F22;  // 34 41
constexpr uint32_t ji = 0x5B57;   // 3B 7A
constexpr uint32_t q1 = 0x3402;   // 2E 23, plane 1 only
constexpr uint32_t p2 = 0x5B96;   // 28 21, plane 2
constexpr uint32_t uso = 0x5618;  // 31 33, glyph changed in 2004
const bytes kan_b = b({0x34, 0x41});
const bytes ji_b = b({0x3B, 0x7A});
const bytes q1_b = b({0x2E, 0x23});
const bytes p2_b = b({0x28, 0x21});

struct iso_case {
    const char *what;
    int flags;
    bytes in;  // UTF-16LE
    bytes out;
    size_t count;
};

stream_result whole(int flags, const bytes &in) {
    return drive(_icv_iconv, flags, in, {}, 256);
}

}  // namespace

TEST(Iso2022jpEncoder, Designations) {
    const iso_case cases[] = {
        {"ASCII alone needs none", 0, utf16({'a', '\n'}), ascii("a\n"), 0},
        {"a run of the subset: ESC $ B once, ASCII at the end", 0, utf16({kan, ji}),
         cat({to_jisx0208, kan_b, ji_b, to_ascii}), 0},
        {"outside the subset: ESC $ ( Q", 0, utf16({kan, q1}),
         cat({to_jisx0208, kan_b, to_plane1, q1_b, to_ascii}), 0},
        {"the subset while ESC $ ( Q is in force: no designation", 0, utf16({q1, kan}),
         cat({to_plane1, q1_b, kan_b, to_ascii}), 0},
        {"plane 2, then plane 1", 0, utf16({p2, kan}),
         cat({to_plane2, p2_b, to_jisx0208, kan_b, to_ascii}), 0},
        {"a changed glyph is not written after ESC $ B", 0, utf16({kan, uso}),
         cat({to_jisx0208, kan_b, to_plane1, b({0x31, 0x33}), to_ascii}), 0},
        {"line ends go out in ASCII", 0, utf16({kan, '\r', '\n', kan}),
         cat({to_jisx0208, kan_b, to_ascii, ascii("\r\n"), to_jisx0208, kan_b, to_ascii}), 0},
        {"so does every control and space", 0, utf16({kan, ' ', kan}),
         cat({to_jisx0208, kan_b, to_ascii, ascii(" "), to_jisx0208, kan_b, to_ascii}), 0},
        {"a letter and its mark: one code of plane 1", 0, utf16({kan, 0x304B, 0x309A}),
         cat({to_jisx0208, kan_b, to_plane1, b({0x24, 0x77}), to_ascii}), 0},
        {"halfwidth katakana have no set: '?', counted", 0, utf16({kan, 0xFF71}),
         cat({to_jisx0208, kan_b, to_roman, ascii("?"), to_ascii}), 1},
        {"'?' in a single-byte set needs no designation", 0, utf16({'a', 0xFF71, 0xFF71, 'b'}),
         ascii("a??b"), 2},
        {"after '?' in Roman, ASCII is designated again", 0, utf16({kan, 0xFF71, 0xFF71, 'b'}),
         cat({to_jisx0208, kan_b, to_roman, ascii("??"), to_ascii, ascii("b")}), 2},
        {"hex text in JIS X 0208: ESC ( J once, ASCII again before 'b'",
         ICV_FLAG_NON_IDENTICAL_REPLACE_HEX, utf16({kan, 0xFF71, 'b'}),
         cat({to_jisx0208, kan_b, to_roman, ascii("NI--71NI--FF"), to_ascii, ascii("b")}), 1},
        {"hex text and then the subset", ICV_FLAG_ILLEGAL_REPLACE_HEX, le16({kan, 0xDC00, kan}),
         cat({to_jisx0208, kan_b, to_roman, ascii("IL--00IL--DC"), to_jisx0208, kan_b, to_ascii}),
         0},
        {"a code of the same meaning, counted", 0, utf16({0xA5}),
         cat({to_jisx0208, b({0x21, 0x6F}), to_ascii}), 1},
    };
    for (const auto &c : cases) {
        const stream_result s = whole(c.flags, cat({bom, c.in}));
        EXPECT_EQ(s.out, c.out) << c.what;
        EXPECT_EQ(s.count, c.count) << c.what;
        EXPECT_EQ(s.error, 0) << c.what;
    }
}

// Restored bytes may hold anything, escape sequences too: after them the
// set in force is unknown, and the next character designates its set even
// when the module's record held it before.
TEST(Iso2022jpEncoder, RestoredBytesForgetTheSet) {
    const bytes in = cat({bom, utf16({kan}), le16("IL--1B"), utf16({kan, 'a'})});
    const stream_result s = whole(ICV_FLAG_ILLEGAL_RESTORE_HEX, in);
    EXPECT_EQ(s.out,
              cat({to_jisx0208, kan_b, b({0x1B}), to_jisx0208, kan_b, to_ascii, ascii("a")}));
    EXPECT_EQ(s.error, 0);
}

// The reset request brings the output back to ASCII: ESC ( B when another
// set is in force, with a pending letter before it, all or nothing.
TEST(Iso2022jpEncoder, ResetRequest) {
    state_ptr st = open_state();
    EXPECT_EQ(convert(st.get(), utf16({kan}), 16).out, cat({to_jisx0208, kan_b}));
    call_result r = reset(st.get(), 2);
    EXPECT_EQ(r.ret, static_cast<size_t>(-1));
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.outleft, 2u);
    EXPECT_EQ(reset(st.get(), 3).out, to_ascii);
    EXPECT_EQ(reset(st.get(), 3).out, bytes{});  // already in ASCII

    // A pending letter: its code in the set in force, then ESC ( B.
    EXPECT_EQ(convert(st.get(), utf16({kan, 0x304B}), 16).out, cat({to_jisx0208, kan_b}));
    r = reset(st.get(), 4);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, bytes{});
    EXPECT_EQ(reset(st.get(), 5).out, cat({b({0x24, 0x2B}), to_ascii}));

    // Without output arguments both are dropped: the next call starts in
    // ASCII, and designates again.
    EXPECT_EQ(convert(st.get(), utf16({kan, 0x304B}), 16).out, cat({to_jisx0208, kan_b}));
    EXPECT_EQ(_icv_iconv(st.get(), nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(convert(st.get(), utf16({'a', kan}), 16).out, cat({ascii("a"), to_jisx0208, kan_b}));
}

// A character and its designation go out together: at every output room
// and every split, the bytes are those of one call with room to spare.
TEST(Iso2022jpEncoder, EveryRoomAndSplit) {
    const bytes in = cat({bom, utf16({'a', kan, q1, kan, p2, 0x304B, 0x309A, '\n', 0xFF71, kan,
                                      0x304B, 0x20089, 'z'})});
    const bytes want = whole(0, in).out;
    for (size_t split = 0; split <= in.size(); ++split) {
        for (size_t room = 1; room <= 8; ++room) {
            const stream_result r = drive(_icv_iconv, 0, in, {split}, room);
            ASSERT_EQ(r.out, want) << "split " << split << " room " << room;
            ASSERT_EQ(r.error, 0);
            ASSERT_FALSE(r.overrun);
        }
    }
}

// A hex replacement of several bytes that does not fit leaves no trace:
// not in the output, and not in the set recorded for it, so that the call
// that repeats it designates Roman again.
TEST(Iso2022jpEncoder, FailedReplacementKeepsTheSet) {
    state_ptr st = open_state(ICV_FLAG_NON_IDENTICAL_REPLACE_HEX);
    EXPECT_EQ(convert(st.get(), utf16({kan}), 16).out, cat({to_jisx0208, kan_b}));
    const bytes emoji = utf16({0x1F600});  // four bytes, four hex texts
    call_result r = convert(st.get(), emoji, 15);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, bytes{});
    r = convert(st.get(), emoji, 64);
    EXPECT_EQ(r.out, cat({to_roman, ascii("NI--3DNI--D8NI--00NI--DE")}));
    EXPECT_EQ(reset(st.get(), 3).out, to_ascii);
}

// Every policy at the illegal, truncated and non-identical points, with
// JIS X 0208 in force before the item.
TEST(Iso2022jpEncoder, Policies) {
    const bytes before = utf16({kan});
    const bytes lead = cat({to_jisx0208, kan_b});
    struct policy_case {
        const char *what;
        int flags;
        bytes item;
        bytes out;  // after lead, with what the closing reset request writes
        int err;    // of a failure, 0 when the whole input converts
    };
    const policy_case cases[] = {
        {"illegal: fails", 0, le16({0xDC00}), to_ascii, EILSEQ},
        {"illegal: dropped", ICV_FLAG_ILLEGAL_DISCARD, le16({0xDC00}), to_ascii, 0},
        {"illegal: '?'", ICV_FLAG_REPLACE_INVALID, le16({0xDC00}),
         cat({to_roman, ascii("?"), to_ascii}), 0},
        {"truncated: fails", 0, b({0x41}), to_ascii, EINVAL},
        {"truncated: '?'", ICV_FLAG_REPLACE_INVALID, b({0x41}),
         cat({to_roman, ascii("?"), to_ascii}), 0},
        {"no code: '?'", 0, utf16({0x1F600}), cat({to_roman, ascii("?"), to_ascii}), 0},
        {"no code: dropped", ICV_FLAG_NON_IDENTICAL_DISCARD, utf16({0x1F600}), to_ascii, 0},
    };
    for (const auto &c : cases) {
        const stream_result s = drive(_icv_iconv, c.flags, cat({bom, before, c.item}), {}, 256);
        EXPECT_EQ(s.out, cat({lead, c.out})) << c.what;
        EXPECT_EQ(s.error, c.err) << c.what;
    }
}

TEST(Iso2022jpEncoder, BaseLettersAtEverySplitAndRoom) {
    expect_base_letters_at_every_split(_icv_iconv);
}

using Iso2022jpEncoderFastPath = EncoderKernel;

TEST_P(Iso2022jpEncoderFastPath, AgreesWithThePlainLoop) {
    expect_fast_path_agrees(fast(), qor_module_iconv_reference);
}

// Where the rounds stop, at every lane, cut and room.
TEST_P(Iso2022jpEncoderFastPath, AgreesWhereTheRoundsStop) {
    expect_round_stops_agree(fast(), false);
}

// The substitutes, as the plain loop writes and counts them.
TEST_P(Iso2022jpEncoderFastPath, SubstitutesAsThePlainLoop) {
    expect_substitutes_as_the_plain_loop(fast(), qor_module_iconv_reference);
}

// Where the set in force changes, at every lane, room and split.
TEST_P(Iso2022jpEncoderFastPath, AgreesWhereTheSetChanges) {
    expect_set_changes_agree(fast(), false);
}

// Every position of plane 1 in each set, as the plain loop writes it.
TEST_P(Iso2022jpEncoderFastPath, AgreesOnEveryPosition) {
    expect_every_plane1_position_agrees(fast(), false);
}

QOR_INSTANTIATE_ENCODER_KERNELS(Iso2022jpEncoderFastPath);
