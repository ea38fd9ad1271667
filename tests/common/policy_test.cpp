// Error policies at the illegal, truncated and unmapped points.
#include <gtest/gtest.h>

#include "module_test_util.h"

using namespace qor_test;

namespace {

// Runs input with illegal, truncated and unmapped points through the converter under different
// policy flags and checks the bytes written, the count returned and errno. Four tests go through a
// convert call, while the last two call the hex and replacement writers directly. No state is
// shared between tests, but within one state the order of calls matters: the mark goes out with
// the first character written, and the non-identical count carries over from a failed call into
// its retry.
constexpr int REPLACE = ICV_FLAG_REPLACE_INVALID;
constexpr int IL_DISCARD = ICV_FLAG_ILLEGAL_DISCARD;
constexpr int IL_HEX = ICV_FLAG_ILLEGAL_REPLACE_HEX;
constexpr int NI_DISCARD = ICV_FLAG_NON_IDENTICAL_DISCARD;
constexpr int NI_HEX = ICV_FLAG_NON_IDENTICAL_REPLACE_HEX;
constexpr int NI_ALT = ICV_FLAG_NON_IDENTICAL_ALTERNATE;

// Builds the expected hex text as UTF-16LE: hex16("IL--", 0x80) formats "IL--80" and widens it to
// 12 bytes. The digits are upper case and zero-padded, as the converter writes them. For a byte up
// to 0xFF the text takes six characters and a NUL, which fits the eight-byte buffer.
bytes hex16(const char *prefix, int byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%s%02X", prefix, byte);
    return le16(text);
}

struct outcome_case {
    const char *what;
    int flags;
    bytes in;
    bytes written;  // after the mark
    // Expected return value of the call, which is the number of non-identical conversions.
    // Discarded or hex-written illegal input counts 0, while input handled by the replace flag
    // counts 1.
    size_t count;
    // True where the call succeeds and still leaves EILSEQ in errno. The rows for illegal points
    // set it; truncated and unmapped points must leave errno at 0.
    bool eilseq_after_success;
};

}  // namespace

// Every row of the policy's outcome table. Each input continues with "z" so
// that where the next character starts shows in the output.
TEST(Policy, OutcomeTable) {
    const bytes z = le16("z");
    const outcome_case cases[] = {
        // illegal point, one byte and lead byte + invalid trail byte
        {"illegal, discard", IL_DISCARD, b({0x80, 'z'}), z, 0, true},
        {"illegal pair, discard", IL_DISCARD, b({0x82, 0x20, 'z'}), cat({le16(" "), z}), 0, true},
        {"illegal, hex", IL_HEX, b({0x80, 'z'}), cat({hex16("IL--", 0x80), z}), 0, true},
        {"illegal pair, hex", IL_HEX, b({0x82, 0x20, 'z'}),
         cat({hex16("IL--", 0x82), le16(" "), z}), 0, true},
        {"illegal pair with illegal trail, hex", IL_HEX, b({0x82, 0xFD, 'z'}),
         cat({hex16("IL--", 0x82), hex16("IL--", 0xFD), z}), 0, true},
        {"illegal, discard wins over hex", IL_DISCARD | IL_HEX, b({0xFF, 'z'}), z, 0, true},
        {"illegal, replace", REPLACE, b({0xA0, 'z'}), cat({le16({0xFFFD}), z}), 1, true},
        {"illegal pair, replace", REPLACE, b({0x82, 0x20, 'z'}),
         cat({le16({0xFFFD}), le16(" "), z}), 1, true},
        {"illegal, replace + NI discard", REPLACE | NI_DISCARD, b({0xFD, 'z'}), z, 1, true},
        {"illegal, replace + NI alternate", REPLACE | NI_ALT, b({0xFD, 'z'}), z, 1, true},
        {"illegal, replace + NI hex", REPLACE | NI_HEX, b({0xFD, 'z'}),
         cat({hex16("NI--", 0xFD), z}), 1, true},
        // The replaced byte of a bad pair is the lead byte; the trail byte
        // is converted again.
        {"illegal pair, replace + NI hex", REPLACE | NI_HEX, b({0x82, 0x20, 'z'}),
         cat({hex16("NI--", 0x82), le16(" "), z}), 1, true},
        {"illegal, hex wins over replace", IL_HEX | REPLACE, b({0x80, 'z'}),
         cat({hex16("IL--", 0x80), z}), 0, true},
        // truncated point
        {"truncated, replace", REPLACE, b({'z', 0x82}), cat({z, le16({0xFFFD})}), 1, false},
        {"truncated, replace + illegal hex", REPLACE | IL_HEX, b({'z', 0x82}),
         cat({z, le16({0xFFFD})}), 1, false},
        {"truncated, replace + NI discard", REPLACE | NI_DISCARD, b({'z', 0xF0}), z, 1, false},
        {"truncated, replace + NI alternate", REPLACE | NI_ALT, b({'z', 0xF0}), z, 1, false},
        {"truncated, replace + NI hex", REPLACE | NI_HEX, b({'z', 0x82}),
         cat({z, hex16("NI--", 0x82)}), 1, false},
        // unmapped point
        {"unmapped, default", 0, b({0x82, 0xFA, 'z'}), cat({le16({0xFFFD}), z}), 1, false},
        {"unmapped, discard", NI_DISCARD, b({0x82, 0xFA, 'z'}), z, 1, false},
        {"unmapped, alternate", NI_ALT, b({0xFC, 0xF5, 'z'}), z, 1, false},
        {"unmapped, hex", NI_HEX, b({0x82, 0xFA, 'z'}),
         cat({hex16("NI--", 0x82), hex16("NI--", 0xFA), z}), 1, false},
        {"unmapped, discard wins over hex", NI_DISCARD | NI_HEX, b({0x82, 0xFA, 'z'}), z, 1, false},
    };
    for (const outcome_case &c : cases) {
        SCOPED_TRACE(c.what);
        call_result r = convert_fresh(c.flags, c.in, 256);
        EXPECT_EQ(r.ret, c.count);
        // Truncated rows must end with nothing left too: under the replace flag the lone lead byte
        // is used up and not kept for a later call.
        EXPECT_EQ(r.inleft, 0u);
        // The rows leave the mark out, so it is put in front here. Where nothing at all is
        // written, no mark is expected either.
        EXPECT_EQ(r.out, c.written.empty() ? bytes{} : cat({bom, c.written}));
        if (c.eilseq_after_success) {
            EXPECT_EQ(r.err, EILSEQ);
        } else {
            EXPECT_EQ(r.err, 0);
        }
    }
}

TEST(Policy, WithoutItsFlagsAPointFails) {
    // Non-identical flags do not handle illegal or truncated input.
    EXPECT_EQ(convert_fresh(NI_HEX | NI_DISCARD, b({0x80})).err, EILSEQ);
    // A lone 0x82 may still be completed by the next call's input, so it is reported as EINVAL and
    // not as EILSEQ, and the illegal-input flags do not apply to it.
    EXPECT_EQ(convert_fresh(IL_HEX | IL_DISCARD, b({0x82})).err, EINVAL);
}

// The unmapped pair is used up and counted although no byte comes out. The mark must stay pending,
// or text converted later on this state would start without it.
TEST(Policy, AlternateAloneWritesNothingNotEvenTheMark) {
    state_ptr st = open_state(NI_ALT);
    call_result r = convert(st.get(), b({0x82, 0xFA}), 64);
    EXPECT_EQ(r.ret, 1u);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.consumed, 2u);
    EXPECT_EQ(st->bom_written, 0u);
}

// Output room that runs out inside a replacement: the caller's cursors and
// the pending mark stay, the non-identical handler's count stays raised, and
// a retry with room succeeds.
TEST(Policy, RoomRunsOutInsideAReplacement) {
    const struct {
        const char *what;
        int flags;
        bytes in;
        // Copied into the state before the first call. With the mark already out, the room has to
        // hold the replacement only.
        bool mark_written;
        // A hex text takes 12 bytes and the mark 2, so a first text needs 14 and both 12 and 13
        // are too small. With the mark out, two texts need 24, so 23 lets the first one fit and
        // fails in the second.
        size_t room;  // too small
        // Read from the state, because the failed call itself returns -1. Only the NI hex rows
        // expect 1 here; the replace rows raise the count only once the replacement has gone out.
        size_t count_after_failure;
        bytes retry_out;
        // Return value of the retry. The NI hex rows expect 2 for a single unmapped pair: 1 left
        // by the failed try plus 1 for the retry.
        size_t count_after_retry;
    } cases[] = {
        {"NI hex, 12 bytes", NI_HEX, b({0x82, 0xFA}), false, 12, 1,
         cat({bom, hex16("NI--", 0x82), hex16("NI--", 0xFA)}), 2},
        {"NI hex, 13 bytes", NI_HEX, b({0x82, 0xFA}), false, 13, 1,
         cat({bom, hex16("NI--", 0x82), hex16("NI--", 0xFA)}), 2},
        {"NI hex, second text", NI_HEX, b({0x82, 0xFA}), true, 23, 1,
         cat({hex16("NI--", 0x82), hex16("NI--", 0xFA)}), 2},
        {"IL hex, 13 bytes", IL_HEX, b({0x80}), false, 13, 0, cat({bom, hex16("IL--", 0x80)}), 0},
        {"IL hex, 11 bytes", IL_HEX, b({0x80}), true, 11, 0, hex16("IL--", 0x80), 0},
        {"replace, 3 bytes", REPLACE, b({0x80}), false, 3, 0, cat({bom, le16({0xFFFD})}), 1},
        {"truncated replace, 1 byte", REPLACE, b({0x82}), true, 1, 0, le16({0xFFFD}), 1},
        {"composed pair, second unit", 0, b({0x82, 0xF5}), true, 3, 0, le16({0x304B, 0x309A}), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        state_ptr st = open_state(c.flags);
        st->bom_written = c.mark_written ? 1 : 0;
        call_result r = convert(st.get(), c.in, c.room);
        EXPECT_EQ(r.ret, static_cast<size_t>(-1));
        EXPECT_EQ(r.err, E2BIG);
        EXPECT_EQ(r.consumed, 0u);
        // Holds for the 23-byte row as well: the first hex text had room, but the caller's output
        // cursor must not move until the whole item is written.
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(r.outleft, c.room);
        EXPECT_EQ(st->bom_written, c.mark_written ? 1u : 0u);
        EXPECT_EQ(st->non_identical_count, c.count_after_failure);
        // Uses the same state on purpose, so the retry starts with the mark and the count exactly
        // as the failed call left them.
        r = convert(st.get(), c.in, 64);
        EXPECT_EQ(r.out, c.retry_out);
        EXPECT_EQ(r.ret, c.count_after_retry);
    }
}

TEST(Policy, HexWriterDigitsAndKinds) {
    const struct {
        int byte;
        // Selects the prefix, IL-- or NI--. Adding the continuation bit must not change the text.
        int kind;
        const char *text;
    } cases[] = {{0x82, ICV_HEX_ILLEGAL, "IL--82"},
                 {0xFC, ICV_HEX_NON_IDENTICAL, "NI--FC"},
                 {0x0A, ICV_HEX_ILLEGAL, "IL--0A"},
                 {0x00, ICV_HEX_ILLEGAL, "IL--00"},
                 {0x1FF, ICV_HEX_ILLEGAL, "IL--FF"},  // low 8 bits only
                 {0xAB, ICV_HEX_ILLEGAL | ICV_HEX_CONTINUATION, "IL--AB"},
                 {0xAB, ICV_HEX_NON_IDENTICAL | ICV_HEX_CONTINUATION, "NI--AB"}};
    for (const auto &c : cases) {
        state_ptr st = open_state();
        // With the mark marked as written, the six UTF-16 units fill the 12-byte buffer exactly.
        // If the writer added a mark, it would need 14 bytes.
        st->bom_written = 1;
        unsigned char buf[12];
        const unsigned char in[1] = {0};
        const unsigned char *ip = in;
        unsigned char *op = buf;
        size_t left = 12;
        EXPECT_EQ(__replace_hex(c.byte, &ip, &op, &left, st.get(), c.kind), 0);
        EXPECT_EQ(bytes(buf, op), le16(c.text));
        EXPECT_EQ(left, 0u);
        // The writer takes its byte from the argument and leaves the input cursor alone, so moving
        // past the input is up to the caller.
        EXPECT_EQ(ip, in);
    }
}

TEST(Policy, ReplacementWriterWritesReplacementChar) {
    state_ptr st = open_state();
    // Lies above U+FFFF, so it must come out as a surrogate pair: 0x20089 - 0x10000 = 0x10089,
    // whose upper ten bits 0x40 give D840 and lower ten bits 0x89 give DC89.
    st->replacement_char = 0x20089;  // a module may choose another character
    const unsigned char in[1] = {0x82};
    const unsigned char *ip = in + 1;
    unsigned char buf[8];
    unsigned char *op = buf;
    size_t left = sizeof buf;
    EXPECT_EQ(__replace_invalid(&ip, &op, &left, st.get()), 0);
    EXPECT_EQ(bytes(buf, op), cat({bom, le16({0xD840, 0xDC89})}));
    // The writer itself does not count. The 1 that a conversion returns under the replace flag is
    // added outside it.
    EXPECT_EQ(st->non_identical_count, 0u);
}
