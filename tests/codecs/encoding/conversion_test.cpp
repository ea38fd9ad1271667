// The UTF-16 to Shift_JIS-2004 convert call: mapping routes, the byte-order
// mark, surrogates, base letters and their marks, and the reset request.
#include <gtest/gtest.h>

#include "composed_pairs.h"
#include "encoder_module.h"
#include "encoder_test_util.h"

using namespace qor_test;

namespace {

struct mapping_case {
    const char *what;
    bytes in;
    bytes out;
    size_t count;
};

}  // namespace

TEST(Encoder, MappingRoutes) {
    const mapping_case cases[] = {
        {"ASCII, NUL, backslash and tilde are their bytes", utf16({'A', 0, 0x5C, 0x7E}),
         b({'A', 0, 0x5C, 0x7E}), 0},
        {"the three code points with two codes take the ASCII byte", utf16({0x22, 0x27, 0x2D}),
         b({0x22, 0x27, 0x2D}), 0},
        {"fullwidth backslash and tilde", utf16({0xFF3C, 0xFF5E}), b({0x81, 0x5F, 0x81, 0xB0}), 0},
        {"halfwidth katakana", utf16({0xFF61, 0xFF9F}), b({0xA1, 0xDF}), 0},
        {"plane 1 and plane 2", utf16({0x3000, 0x7E6B, 0x5B96}),
         b({0x81, 0x40, 0xEF, 0xFC, 0xF0, 0x9F}), 0},
        {"above U+FFFF, plane 1 and 2", utf16({0x2000B, 0x20089, 0x2A6B2}),
         b({0x87, 0xA0, 0xF0, 0x40, 0xFC, 0xF4}), 0},
        {"the module's own values", utf16({0xFF5F, 0x729E, 0x25CB4, 0x9B1D}),
         b({0x81, 0xD4, 0xEC, 0x88, 0xF7, 0x7C, 0xFC, 0x5A}), 0},
        {"base letter and mark are one code", utf16({0x304B, 0x309A}), b({0x82, 0xF5}), 0},
        {"a base letter alone is its own code", utf16({0x304B, 'A'}), b({0x82, 0xA9, 'A'}), 0},
        {"tone bars pair left to right", utf16({0x2E9, 0x2E5, 0x2E9}), b({0x86, 0x85, 0x86, 0x84}),
         0},
        {"a base letter before another base letter", utf16({0x254, 0x254, 0x301}),
         b({0x86, 0x57, 0x86, 0x68}), 0},
        {"a mark that forms nothing is its own code", utf16({0x304B, 0x300}),
         b({0x82, 0xA9, 0x86, 0x7B}), 0},
        {"codes of the same meaning, counted", utf16({0x2014, 0xA5, 0x203E}),
         b({0x81, 0x5C, 0x81, 0x8F, 0x81, 0x50}), 3},
        {"other converters' codes of the fullwidth quote and hyphen, counted",
         utf16({0xFF07, 0xFF02, 0xFF0D}), b({0x81, 0xAD, 0x81, 0xAE, 0x81, 0xAF}), 3},
        {"other converters' codes of the kanji the table reads otherwise, counted",
         utf16({0x729B, 0x25C4B}), b({0xEC, 0x88, 0xF7, 0x7C}), 2},
        {"no code: '?' and counted", utf16({0x1F600, 0xAC00, 0x0E01, 0x309A}),
         b({'?', '?', '?', '?'}), 4},
        {"a mark after the start is no mark", utf16({0xFEFF}), b({'?'}), 1},
    };
    for (const auto &c : cases) {
        const stream_result s = drive(_icv_iconv, 0, cat({bom, c.in}), {}, 256);
        EXPECT_EQ(s.out, c.out) << c.what;
        EXPECT_EQ(s.count, c.count) << c.what;
        EXPECT_EQ(s.error, 0) << c.what;
    }
}

TEST(Encoder, ByteOrderMarkAtTheStartOnly) {
    // Little-endian without a mark; a mark sets the order and is not output.
    EXPECT_EQ(convert_fresh(0, utf16({'A', 0x3000})).out, b({'A', 0x81, 0x40}));
    EXPECT_EQ(convert_fresh(0, b({0xFE, 0xFF, 0x30, 0x00, 0x00, 'A'})).out, b({0x81, 0x40, 'A'}));
    // After a reset the next unit may be a mark again.
    state_ptr st = open_state();
    EXPECT_EQ(convert(st.get(), b({0xFE, 0xFF, 0x00, 'A'}), 16).out, b({'A'}));
    EXPECT_EQ(convert(st.get(), b({0xFE, 0xFF}), 16).out, b({'?'}));  // U+FFFE, big-endian
    EXPECT_EQ(_icv_iconv(st.get(), nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(convert(st.get(), b({0xFF, 0xFE, 'B', 0}), 16).out, b({'B'}));
    // A mark alone writes nothing; an empty call leaves the start to come.
    state_ptr st2 = open_state();
    EXPECT_EQ(convert(st2.get(), bytes{}, 16).out, bytes{});
    EXPECT_EQ(convert(st2.get(), b({0xFE, 0xFF}), 16).out, bytes{});
    EXPECT_EQ(convert(st2.get(), b({0x00, 'C'}), 16).out, b({'C'}));
}

TEST(Encoder, FailuresLeaveTheCursorsAtTheItem) {
    struct fail_case {
        const char *what;
        bytes in;
        int err;
        size_t consumed;
        bytes out;
    };
    const fail_case cases[] = {
        {"lone low surrogate", utf16({'A', 0xDC00, 'B'}), EILSEQ, 2, b({'A'})},
        {"high surrogate before a non-low unit", le16({'A', 0xD800, 'B'}), EILSEQ, 2, b({'A'})},
        {"two high surrogates", le16({0xD83D, 0xD83D, 0xDE00}), EILSEQ, 0, bytes{}},
        {"odd byte at the end", cat({utf16({'A'}), b({0x42})}), EINVAL, 2, b({'A'})},
        {"high surrogate at the end", le16({'A', 0xD800}), EINVAL, 2, b({'A'})},
        {"high surrogate and one byte at the end", cat({le16({'A', 0xD800}), b({0xDC})}), EINVAL, 2,
         b({'A'})},
    };
    for (const auto &c : cases) {
        const call_result r = convert_fresh(0, c.in);
        EXPECT_EQ(r.ret, static_cast<size_t>(-1)) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.consumed, c.consumed) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

// The 25 composed characters, and their letters without the mark, give the
// same bytes at every split of the input and every output room.
TEST(Encoder, ComposedPairsAtEverySplitAndRoom) {
    expect_composed_pairs_at_every_split([](std::initializer_list<uint32_t> cps) {
        return cat({bom, utf16(cps)});
    });
}

// A base letter at the end of a call's input waits in the state for its
// mark; a reset request with output writes it, one without drops it.
TEST(Encoder, PendingLetterAndTheResetRequest) {
    const bytes ka = utf16({0x304B});
    state_ptr st = open_state();
    call_result r = convert(st.get(), utf16({'A', 0x304B}), 16);
    EXPECT_EQ(r.out, b({'A'}));
    EXPECT_EQ(r.inleft, 0u);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(convert(st.get(), bytes{}, 16).out, bytes{});
    r = reset(st.get(), 1);
    EXPECT_EQ(r.ret, static_cast<size_t>(-1));
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.outleft, 1u);
    r = reset(st.get(), 2);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.out, b({0x82, 0xA9}));
    EXPECT_EQ(reset(st.get(), 2).out, bytes{});  // written once

    // Without output arguments the letter is dropped.
    EXPECT_EQ(convert(st.get(), ka, 16).out, bytes{});
    EXPECT_EQ(_icv_iconv(st.get(), nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(convert(st.get(), utf16({'B'}), 16).out, b({'B'}));

    // The mark in the next call; half of it first.
    EXPECT_EQ(convert(st.get(), ka, 16).out, bytes{});
    r = convert(st.get(), b({0x9A}), 16);
    EXPECT_EQ(r.err, EINVAL);
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_EQ(convert(st.get(), b({0x9A, 0x30}), 16).out, b({0x82, 0xF5}));
}

TEST(Encoder, PendingLetterBeforeOtherItems) {
    struct pending_case {
        const char *what;
        int flags;
        bytes next;  // the next call's input, after a pending U+304B
        size_t room;
        bytes out;
        int err;  // 0: success
        size_t consumed;
    };
    const bytes letter = b({0x82, 0xA9});
    const pending_case cases[] = {
        {"no room for the letter", 0, utf16({'B'}), 1, bytes{}, E2BIG, 0},
        {"the letter goes out, then no room", 0, utf16({'B'}), 2, letter, E2BIG, 0},
        {"the letter, then the character", 0, utf16({'B'}), 3, cat({letter, b({'B'})}), 0, 2},
        {"before an illegal unit", 0, le16({0xDC00}), 8, letter, EILSEQ, 0},
        {"before a replaced illegal unit", ICV_FLAG_ILLEGAL_REPLACE_HEX, le16({0xDC00}), 16,
         cat({letter, ascii("IL--00IL--DC")}), 0, 2},
        {"before a restored byte", ICV_FLAG_ILLEGAL_RESTORE_HEX, le16("IL--41"), 8,
         cat({letter, b({0x41})}), 0, 12},
        {"before replaced truncated input", ICV_FLAG_REPLACE_INVALID, b({0x42}), 8,
         cat({letter, b({'?'})}), 0, 1},
        {"before a character above U+FFFF", 0, utf16({0x20089}), 8, cat({letter, b({0xF0, 0x40})}),
         0, 4},
        {"before another base letter", 0, utf16({0x304B, 0x309A}), 8,
         cat({letter, b({0x82, 0xF5})}), 0, 4},
    };
    for (const auto &c : cases) {
        state_ptr st = open_state(c.flags);
        ASSERT_EQ(convert(st.get(), utf16({0x304B}), 16).out, bytes{});
        const call_result r = convert(st.get(), c.next, c.room);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.ret == static_cast<size_t>(-1) ? r.err : 0, c.err) << c.what;
        EXPECT_EQ(r.consumed, c.consumed) << c.what;
    }
}

// The one-shot conversion has no next call: a letter at its end is written
// by the conversion itself, so that a lack of room leaves it unconsumed.
TEST(Encoder, OneShotEndsAtANulCharacter) {
    // 41 00 holds a zero byte but is no NUL character.
    const bytes in = cat({utf16({'A', 'B', 0, 'C'}), b({0x00})});
    unsigned char out[8];
    size_t inlen = in.size();
    size_t outlen = sizeof out;
    EXPECT_EQ(_icv_iconvstr(in.data(), &inlen, out, &outlen, 0), 0u);
    EXPECT_EQ(bytes(out, out + sizeof out - outlen), b({'A', 'B'}));
    EXPECT_EQ(inlen, 5u);
    inlen = in.size();
    outlen = sizeof out;
    EXPECT_EQ(_icv_iconvstr(in.data(), &inlen, out, &outlen,
                            ICV_FLAG_NUL_IS_DATA | ICV_FLAG_REPLACE_INVALID),
              1u);
    EXPECT_EQ(bytes(out, out + sizeof out - outlen), b({'A', 'B', 0, 'C', '?'}));
}

TEST(Encoder, OneShotWritesTheLastLetter) {
    const bytes in = utf16({'A', 0x304B});
    unsigned char out[8];
    size_t inlen = in.size();
    size_t outlen = 3;
    EXPECT_EQ(_icv_iconvstr(in.data(), &inlen, out, &outlen, 0), 0u);
    EXPECT_EQ(bytes(out, out + 3 - outlen), b({'A', 0x82, 0xA9}));
    EXPECT_EQ(inlen, 0u);
    inlen = in.size();
    outlen = 2;
    errno = 0;
    EXPECT_EQ(_icv_iconvstr(in.data(), &inlen, out, &outlen, 0), static_cast<size_t>(-1));
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(inlen, 2u);  // the letter is not consumed
    EXPECT_EQ(outlen, 1u);
}
