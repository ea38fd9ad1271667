// Error policies of the UTF-16 to Shift_JIS-2004 module at the illegal,
// truncated and non-identical points, hex restore, and resumption after
// E2BIG at every output room.
#include <gtest/gtest.h>

#include "encoder_module.h"
#include "encoder_test_util.h"
#include "fastpath_check.h"

using namespace qor_test;

namespace {

struct outcome_case {
    const char *what;
    int flags;
    bytes in;   // UTF-16LE, without a mark
    bytes out;  // or, with err set, what is delivered before the failure
    size_t count;
    int err;  // errno after the call: the failure, or EILSEQ after a handled illegal unit
    bool fails;
};

}  // namespace

// Every row of the policy table, each input followed by "z" where the next
// item starts.
TEST(EncoderPolicy, OutcomeTable) {
    const bytes low = le16({0xDC00, 'z'});      // a lone low surrogate
    const bytes high = le16({0xD83D, 'z'});     // a high surrogate before a non-low unit
    const bytes emoji = utf16({0x1F600, 'z'});  // no code
    const bytes dash = utf16({0x2014, 'z'});    // a code of the same meaning
    const bytes odd = cat({utf16({'A'}), b({0x42})});
    const bytes cut = cat({le16({'A', 0xD83D}), b({0xDE})});
    const outcome_case cases[] = {
        {"illegal, no policy", 0, low, bytes{}, 0, EILSEQ, true},
        {"illegal, discard", IL_DISCARD, low, ascii("z"), 0, EILSEQ, false},
        {"illegal, hex: both bytes, in input order", IL_HEX, low, ascii("IL--00IL--DCz"), 0, EILSEQ,
         false},
        {"illegal high surrogate, hex; the next unit read again", IL_HEX, high,
         ascii("IL--3DIL--D8z"), 0, EILSEQ, false},
        {"illegal, discard wins over hex", IL_DISCARD | IL_HEX, low, ascii("z"), 0, EILSEQ, false},
        {"illegal, replace", REPLACE, low, ascii("?z"), 1, EILSEQ, false},
        {"illegal, hex wins over replace", IL_HEX | REPLACE, low, ascii("IL--00IL--DCz"), 0, EILSEQ,
         false},
        {"illegal, replace ignores the non-identical policy", REPLACE | NI_HEX, low, ascii("?z"), 1,
         EILSEQ, false},
        {"odd byte at the end, no policy", IL_HEX | IL_DISCARD, odd, ascii("A"), 0, EINVAL, true},
        {"odd byte at the end, replace", REPLACE, odd, ascii("A?"), 1, 0, false},
        {"high surrogate cut at the end, replace", REPLACE, cut, ascii("A?"), 1, 0, false},
        {"no code, no policy", 0, emoji, ascii("?z"), 1, 0, false},
        {"no code, discard", NI_DISCARD, emoji, ascii("z"), 1, 0, false},
        {"no code, alternate alone drops", NI_ALT, emoji, ascii("z"), 1, 0, false},
        {"no code, hex: every byte in input order", NI_HEX, emoji,
         ascii("NI--3DNI--D8NI--00NI--DEz"), 1, 0, false},
        {"no code, discard wins over hex", NI_DISCARD | NI_HEX, emoji, ascii("z"), 1, 0, false},
        {"same meaning, no policy: that code", 0, dash, b({0x81, 0x5C, 'z'}), 1, 0, false},
        {"same meaning, discard", NI_DISCARD, dash, ascii("z"), 1, 0, false},
        {"same meaning, hex", NI_HEX, dash, ascii("NI--14NI--20z"), 1, 0, false},
        {"same meaning, alternate", NI_ALT, utf16({0xA5, 0x203E, 'z'}), ascii("z"), 2, 0, false},
    };
    for (const auto &c : cases) {
        for (iconv_fn fn : {&_icv_iconv, &qor_module_iconv_reference}) {
            state_ptr st = open_state(c.flags);
            std::vector<unsigned char> buf(64);
            const unsigned char *ip = c.in.data();
            size_t il = c.in.size();
            unsigned char *op = buf.data();
            size_t ol = buf.size();
            errno = 0;
            const size_t ret = fn(st.get(), &ip, &il, &op, &ol);
            EXPECT_EQ(bytes(buf.data(), op), c.out) << c.what;
            EXPECT_EQ(errno, c.err) << c.what;
            EXPECT_EQ(ret == static_cast<size_t>(-1), c.fails) << c.what;
            if (!c.fails) {
                EXPECT_EQ(ret, c.count) << c.what;
                EXPECT_EQ(il, 0u) << c.what;
            }
        }
    }
}

// A big-endian input names its bytes in its own order.
TEST(EncoderPolicy, HexTextFollowsTheInputByteOrder) {
    const bytes in = b({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00, 0xDC, 0x00});
    const call_result r = convert_fresh(NI_HEX | IL_HEX, in);
    EXPECT_EQ(r.out, ascii("NI--D8NI--3DNI--DENI--00IL--DCIL--00"));
}

TEST(EncoderRestore, FormsAndFlags) {
    struct restore_case {
        const char *what;
        int flags;
        bytes in;
        bytes out;
    };
    const restore_case cases[] = {
        {"IL under its flag", IL_RESTORE, le16("IL--82z"), b({0x82, 'z'})},
        {"NI not under the IL flag", IL_RESTORE, le16("NI--82"), ascii("NI--82")},
        {"NI under its flag", NI_RESTORE, le16("NI--FA"), b({0xFA})},
        {"IL not under the NI flag", NI_RESTORE, le16("IL--FA"), ascii("IL--FA")},
        {"both", IL_RESTORE | NI_RESTORE, le16("IL--00NI--FF"), b({0x00, 0xFF})},
        {"a lower-case digit", IL_RESTORE, le16("IL--8a"), ascii("IL--8a")},
        {"a fullwidth digit", IL_RESTORE, le16({'I', 'L', '-', '-', '8', 0xFF11}),
         cat({ascii("IL--8"), b({0x82, 0x50})})},
        {"five units only", IL_RESTORE, le16("IL--8"), ascii("IL--8")},
        {"a form at the next unit", IL_RESTORE, le16("NIL--41"), ascii("NA")},
        {"no restore flag", IL_HEX | NI_HEX, le16("IL--41"), ascii("IL--41")},
        {"big-endian", IL_RESTORE, b({0xFE, 0xFF, 0, 'I', 0, 'L', 0, '-', 0, '-', 0, '4', 0, '1'}),
         b({0x41})},
    };
    for (const auto &c : cases) {
        const stream_result r = drive(_icv_iconv, c.flags, c.in, {}, 64);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.error, 0) << c.what;
        EXPECT_EQ(r.count, 0u) << c.what;
    }
    // No room for the byte: E2BIG at the "I", restored on the retry.
    state_ptr st = open_state(IL_RESTORE);
    const bytes form = le16("IL--41");
    call_result r = convert(st.get(), form, 0);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 0u);
    r = convert(st.get(), form, 1);
    EXPECT_EQ(r.out, b({0x41}));
}

// Every output room from 1 byte on gives the same output as one large room,
// the failing item retried whole on the next call.
TEST(EncoderResume, EveryOutputRoom) {
    const bytes in = cat({bom,
                          utf16({'A', 0xFF61, 0x3042, 0x20089, 0x304B, 0x309A, 0x2014, 0x1F600,
                                 0x0254, 'B', 0x0254}),
                          le16({0xDC00}), le16("IL--8"), utf16({0x02E9})});
    for (int flags : {0, IL_HEX | NI_HEX, IL_DISCARD | NI_DISCARD, REPLACE, IL_HEX | NI_ALT}) {
        expect_every_room_as_one(in, flags | REPLACE);
    }
}
