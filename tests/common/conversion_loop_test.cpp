// The convert call with every policy flag clear.
#include <gtest/gtest.h>

#include <algorithm>

#include "module_test_util.h"

using namespace qor_test;

namespace {

// A mixed sample: ASCII, kana, plane 1, a composed pair, plane 1 and plane 2
// above U+FFFF, a position without a character.
const bytes mixed =
    cat({ascii("A\n"), b({0xB1, 0x82, 0xA0, 0x82, 0xF5, 0x87, 0xA0}),
         b({0xF0, 0x40, 0x88, 0x9F, 0x82, 0xFA, 0xFC, 0xF4, 0x86, 0x85}), ascii("z")});
// 17 units and the mark, 36 bytes. Some characters take two units: 82 F5 becomes 304B 309A, a base
// and a combining mark, while F0 40 becomes the surrogates D840 DC89 for U+20089. 82 FA has no
// character and gives FFFD.
const bytes mixed_utf16 =
    cat({bom, le16({0x41, 0x0A, 0xFF71, 0x3042, 0x304B, 0x309A, 0xD840, 0xDC0B, 0xD840, 0xDC89,
                    0x4E9C, 0xFFFD, 0xD869, 0xDEB2, 0x02E9, 0x02E5, 0x7A})});

}  // namespace

TEST(ConversionLoop, TypicalCall) {
    call_result r = convert_fresh(0, b({0x41, 0x82, 0xA0, 0x82, 0xF5}), 64);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.out, b({0xFF, 0xFE, 0x41, 0x00, 0x42, 0x30, 0x4B, 0x30, 0x9A, 0x30}));
    EXPECT_EQ(r.consumed, 5u);
    EXPECT_EQ(r.inleft, 0u);
    // The mark and four units take 10 of the 64 bytes.
    EXPECT_EQ(r.outleft, 54u);
}

TEST(ConversionLoop, MixedSample) {
    call_result r = convert_fresh(0, mixed, 256);
    EXPECT_EQ(r.out, mixed_utf16);
    EXPECT_EQ(r.ret, 1u);  // the one U+FFFD
}

// The bytes A1 to DF are half-width katakana, 0xFEC0 below their code points: A1 gives FF61 and DF
// gives FF9F. 5C and 7E stay backslash and tilde.
TEST(ConversionLoop, SingleBytes) {
    const struct {
        bytes in;
        uint16_t cp;
    } cases[] = {{b({0x00}), 0x0000}, {b({0x5C}), 0x005C}, {b({0x7E}), 0x007E},
                 {b({0xA1}), 0xFF61}, {b({0xDF}), 0xFF9F}, {b({0x7F}), 0x007F}};
    for (const auto &c : cases) {
        EXPECT_EQ(convert_fresh(0, c.in).out, cat({bom, le16({c.cp})})) << int(c.in[0]);
    }
}

// The mark is written along with the first character, so an empty call leaves it pending. The 7
// shows that the return value is the running count of the state, not of this call.
TEST(ConversionLoop, ZeroInputWritesNothingNotEvenTheMark) {
    state_ptr st = open_state();
    st->non_identical_count = 7;
    call_result r = convert(st.get(), {}, 64);
    EXPECT_EQ(r.ret, 7u);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(st->bom_written, 0u);
}

// A null input pointer asks for a reset, whether the pointer itself is null or what it points to.
// The other arguments are then left alone, which is why il can hold a meaningless 99.
TEST(ConversionLoop, ResetRequestTouchesNoCursor) {
    state_ptr st = open_state();
    convert(st.get(), ascii("ab"), 64);
    const unsigned char *null_in = nullptr;
    size_t il = 99;
    unsigned char buf[4];
    unsigned char *op = buf;
    size_t ol = 4;
    EXPECT_EQ(_icv_iconv(st.get(), &null_in, &il, &op, &ol), 0u);
    EXPECT_EQ(il, 99u);
    EXPECT_EQ(op, buf);
    EXPECT_EQ(ol, 4u);
    EXPECT_EQ(st->bom_written, 0u);
    EXPECT_EQ(_icv_iconv(st.get(), nullptr, nullptr, nullptr, nullptr), 0u);
}

struct failure_case {
    const char *what;
    bytes in;
    size_t room;
    int err;
    size_t consumed;  // where the caller's input cursor stays
    bytes delivered;
};

// A character is taken and stored whole or not at all, and the mark belongs to the first one: 41
// needs 4 bytes and 82 F5 needs 6. A lead byte at the end of the input is EINVAL, since more input
// may complete it; a lead byte with a bad trail byte is EILSEQ, and neither byte is consumed.
TEST(ConversionLoop, FailuresLeaveCursorsAtTheFailingCharacter) {
    const failure_case cases[] = {
        {"illegal 0x80", b({0x80}), 64, EILSEQ, 0, {}},
        {"illegal 0xA0", b({0xA0}), 64, EILSEQ, 0, {}},
        {"illegal 0xFD", b({0xFD}), 64, EILSEQ, 0, {}},
        {"illegal 0xFE", b({0xFE}), 64, EILSEQ, 0, {}},
        {"illegal 0xFF after A", b({0x41, 0xFF}), 64, EILSEQ, 1, cat({bom, le16("A")})},
        {"trail 0x3F", b({0x82, 0x3F}), 64, EILSEQ, 0, {}},
        {"trail 0x7F", b({0x41, 0x82, 0x7F}), 64, EILSEQ, 1, cat({bom, le16("A")})},
        {"trail 0xFD", b({0xFC, 0xFD}), 64, EILSEQ, 0, {}},
        {"trail 0x0A", b({0xE0, 0x0A}), 64, EILSEQ, 0, {}},
        {"truncated lead", b({0x82}), 64, EINVAL, 0, {}},
        {"truncated after A", b({0x41, 0x82}), 64, EINVAL, 1, cat({bom, le16("A")})},
        {"truncated plane 2", b({0x41, 0xF0}), 64, EINVAL, 1, cat({bom, le16("A")})},
        {"no room for mark", b({0x41}), 3, E2BIG, 0, {}},
        {"no room at all", b({0x41}), 0, E2BIG, 0, {}},
        {"composed pair, 5 of 6", b({0x82, 0xF5}), 5, E2BIG, 0, {}},
        {"composed pair, 4 of 6", b({0x82, 0xF5}), 4, E2BIG, 0, {}},
        {"non-BMP, 5 of 6", b({0xF0, 0x40}), 5, E2BIG, 0, {}},
        {"second char", b({0x41, 0x42}), 5, E2BIG, 1, cat({bom, le16("A")})},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.what);
        state_ptr st = open_state();
        call_result r = convert(st.get(), c.in, c.room);
        EXPECT_EQ(r.ret, static_cast<size_t>(-1));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(r.inleft, c.in.size() - c.consumed);
        EXPECT_EQ(r.out, c.delivered);
        EXPECT_EQ(r.outleft, c.room - c.delivered.size());
        // If the first character fails, the mark counts as not written, so a retry will write it.
        EXPECT_EQ(st->bom_written, c.delivered.empty() ? 0u : 1u);
        EXPECT_EQ(st->non_identical_count, 0u);
    }
}

TEST(ConversionLoop, RetryAfterE2bigWritesTheMarkAgain) {
    state_ptr st = open_state();
    EXPECT_EQ(convert(st.get(), b({0x82, 0xF5}), 5).err, E2BIG);
    call_result r = convert(st.get(), b({0x82, 0xF5}), 6);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.out, b({0xFF, 0xFE, 0x4B, 0x30, 0x9A, 0x30}));
}

// A well-formed code without a character is no error even with all policies off: it is replaced
// and counted. The second call returns 2 because the count carries on across calls.
TEST(ConversionLoop, UnmappedPositionsBecomeReplacementAndCount) {
    state_ptr st = open_state();
    call_result r = convert(st.get(), b({0x82, 0xFA}), 64);
    EXPECT_EQ(r.out, cat({bom, le16({0xFFFD})}));
    EXPECT_EQ(r.ret, 1u);
    r = convert(st.get(), b({0xFC, 0xF5}), 64);
    EXPECT_EQ(r.out, le16({0xFFFD}));
    EXPECT_EQ(r.ret, 2u);
}

TEST(ConversionLoop, HexTextIsPlainTextWithoutRestoreFlags) {
    EXPECT_EQ(convert_fresh(0, ascii("IL--41")).out, cat({bom, le16("IL--41")}));
}

// Converting with every output room and resuming after each E2BIG on the
// same state gives the bytes of one call.
TEST(Resumption, EveryOutputRoom) {
    for (size_t room = 0; room <= mixed_utf16.size(); ++room) {
        SCOPED_TRACE(room);
        state_ptr st = open_state();
        bytes out;
        bytes rest = mixed;
        for (int calls = 0;; ++calls) {
            // Stops a converter that makes no progress from looping forever.
            ASSERT_LT(calls, 100);
            call_result r = convert(st.get(), rest, room);
            if (r.ret == static_cast<size_t>(-1) && r.consumed == 0) {
                // The next character does not fit this room at all: give that
                // one call the most any character needs (mark + two units).
                ASSERT_EQ(r.err, E2BIG);
                r = convert(st.get(), rest, std::max<size_t>(room, 6));
            }
            out.insert(out.end(), r.out.begin(), r.out.end());
            // Only the consumed bytes are dropped, so the character that did not fit comes first
            // in the next call.
            rest.erase(rest.begin(), rest.begin() + static_cast<long>(r.consumed));
            if (r.ret != static_cast<size_t>(-1)) {
                // The last call reports 1 even if the replacement was written by an earlier one,
                // as the state keeps the total.
                EXPECT_EQ(r.ret, 1u);
                break;
            }
            ASSERT_EQ(r.err, E2BIG);
        }
        EXPECT_EQ(out, mixed_utf16);
    }
}

// Splitting the input at every position, carrying an unconsumed lead byte
// into the next call, gives the bytes of one call.
TEST(Resumption, EverySplitOfTheInput) {
    for (size_t split = 0; split <= mixed.size(); ++split) {
        SCOPED_TRACE(split);
        state_ptr st = open_state();
        bytes first(mixed.begin(), mixed.begin() + static_cast<long>(split));
        call_result r1 = convert(st.get(), first, 256);
        // The first part can fail only when the split falls between a lead and its trail byte,
        // which leaves that one lead byte.
        if (r1.ret == static_cast<size_t>(-1)) {
            EXPECT_EQ(r1.err, EINVAL);
            EXPECT_EQ(r1.inleft, 1u);
        }
        // Starts at the first unconsumed byte, not at split. With split 4 the first call sees 41
        // 0A B1 82 and consumes three, so the second begins with 82 A0.
        bytes second(mixed.begin() + static_cast<long>(r1.consumed), mixed.end());
        call_result r2 = convert(st.get(), second, 256);
        EXPECT_EQ(r2.ret, 1u);
        EXPECT_EQ(cat({r1.out, r2.out}), mixed_utf16);
    }
}
