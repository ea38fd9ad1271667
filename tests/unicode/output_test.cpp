// What the UTF-8 output has of its own: no byte-order mark ever, each code
// point whole or not at all in every room, a restored byte raw.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "module_pair.h"

namespace {

using qor_test::bytes;
using qor_test::hex;
using qor_test::utf8;

// "A" followed by the bytes b (built byte by byte: GCC 12 at -O3 warns
// wrongly about inserting a range into a one-byte vector).
bytes after_a(const bytes &b) {
    bytes r;
    r.reserve(b.size() + 41);
    r.push_back('A');
    for (unsigned char x : b) {
        r.push_back(x);
    }
    return r;
}

struct result {
    size_t ret;
    int err;
    size_t consumed;
    bytes out;
};

result convert(icv_state *st, const bytes &in, size_t room) {
    bytes buf(room + 16, 0xEE);
    const unsigned char *ip = in.data();
    size_t il = in.size();
    unsigned char *op = buf.data();
    size_t ol = room;
    errno = 0;
    const size_t ret = utf8().iconv(st, &ip, &il, &op, &ol);
    result r{ret, errno, static_cast<size_t>(ip - in.data()), bytes(buf.data(), op)};
    EXPECT_EQ(buf[room], 0xEE) << "wrote past the room";
    return r;
}

bytes text(const std::string &s) {
    return bytes(s.begin(), s.end());
}

TEST(Utf8Output, NoByteOrderMarkAfterOpenOrReset) {
    icv_state *st = utf8().open_attr(0, nullptr);
    const bytes in = {'A', 0x82, 0xA0};
    const bytes want = {'A', 0xE3, 0x81, 0x82};
    EXPECT_EQ(convert(st, in, 16).out, want);
    EXPECT_EQ(utf8().iconv(st, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(convert(st, in, 16).out, want);
    EXPECT_EQ(st->bom_written, 0u);
    utf8().close(st);
}

// The longest characters at every room: 'A' first, then the character, then
// ASCII for the fast path to take. Nothing of the character is written
// until all of it fits; U+FFFD counts only once written.
TEST(Utf8Output, EveryRoomForTheLongestCharacters) {
    struct character {
        const char *what;
        bytes in;
        int flags;
        bytes utf8;
        bool counts;
        bool counted_when_tried = false;  // the non-identical handler counts first
    };
    const character cases[] = {
        {"halfwidth katakana", {0xB1}, 0, {0xEF, 0xBD, 0xB1}, false},
        {"above U+FFFF", {0xF0, 0x40}, 0, {0xF0, 0xA0, 0x82, 0x89}, false},
        {"last above U+FFFF", {0xFC, 0xF4}, 0, {0xF0, 0xAA, 0x9A, 0xB2}, false},
        {"composed pair", {0x82, 0xF5}, 0, {0xE3, 0x81, 0x8B, 0xE3, 0x82, 0x9A}, false},
        {"composed pair of two-byte code points", {0x86, 0x63}, 0, {0xC3, 0xA6, 0xCC, 0x80}, false},
        {"no character", {0x82, 0xFA}, 0, {0xEF, 0xBF, 0xBD}, true},
        {"illegal byte as hex text", {0x80}, ICV_FLAG_ILLEGAL_REPLACE_HEX, text("IL--80"), false},
        {"no character as hex text",
         {0x82, 0xFA},
         ICV_FLAG_NON_IDENTICAL_REPLACE_HEX,
         text("NI--82NI--FA"),
         true,
         true},
        {"truncated as U+FFFD", {0x88}, ICV_FLAG_REPLACE_INVALID, {0xEF, 0xBF, 0xBD}, true},
    };
    for (const character &c : cases) {
        // A truncated character must end the input.
        const bool can_have_tail = c.flags != ICV_FLAG_REPLACE_INVALID;
        for (bool tail : {false, can_have_tail}) {
            bytes in = after_a(c.in);
            if (tail) {
                in.insert(in.end(), 40, 'a');
            }
            const bytes whole = after_a(c.utf8);
            for (size_t room = 0; room <= whole.size(); ++room) {
                SCOPED_TRACE(std::string(c.what) + ", room " + std::to_string(room));
                icv_state *st = utf8().open_attr(c.flags, nullptr);
                const result r = convert(st, in, room);
                const bool fits = room == whole.size();
                // With all of it in, only a following 'a' can fail.
                EXPECT_EQ(r.ret, fits && !tail ? 1u * c.counts : static_cast<size_t>(-1));
                if (!fits || tail) {
                    EXPECT_EQ(r.err, E2BIG);
                }
                EXPECT_EQ(hex(r.out), fits ? hex(whole) : room == 0 ? "" : "41 ");
                EXPECT_EQ(r.consumed, fits ? 1 + c.in.size() : room == 0 ? 0u : 1u);
                const bool tried = room >= 1 && c.counted_when_tried;
                EXPECT_EQ(st->non_identical_count, c.counts && (fits || tried) ? 1u : 0u);
                utf8().close(st);
            }
        }
    }
}

// Hex text restored to the raw byte it names, whatever lies around it and
// wherever the call starts; under ILLEGAL_RESTORE_HEX only "IL--" forms.
TEST(Utf8Output, RestoredBytesAreRaw) {
    struct restore_case {
        const char *input;
        int flags;
        bytes want;
    };
    const int il = ICV_FLAG_ILLEGAL_RESTORE_HEX;
    const int both = ICV_RESTORE_HEX_MASK;
    const restore_case cases[] = {
        {"IL--82\x82\xA0", il, {0x82, 0xE3, 0x81, 0x82}},
        {"aIL--FFNI--41", il, bytes{'a', 0xFF, 'N', 'I', '-', '-', '4', '1'}},
        {"aIL--FFNI--41", both, {'a', 0xFF, 0x41}},
        {"IL--8", both, text("IL--8")},
        {"IL--8g\xB1", both, {'I', 'L', '-', '-', '8', 'g', 0xEF, 0xBD, 0xB1}},
        {"IL--82IL--A0", both, {0x82, 0xA0}},
    };
    for (const restore_case &c : cases) {
        SCOPED_TRACE(c.input);
        icv_state *st = utf8().open_attr(c.flags, nullptr);
        const result r = convert(st, text(c.input), 64);
        EXPECT_NE(r.ret, static_cast<size_t>(-1));
        EXPECT_EQ(hex(r.out), hex(c.want));
        EXPECT_EQ(st->non_identical_count, 0u);
        // No room: nothing restored, nothing consumed.
        const result none = convert(st, text(c.input), 0);
        EXPECT_EQ(none.err, E2BIG);
        EXPECT_EQ(none.consumed, 0u);
        utf8().close(st);
    }
}

}  // namespace
