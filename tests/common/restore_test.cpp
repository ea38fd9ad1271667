// Turning hex text in the input back into the byte it stands for.
#include <gtest/gtest.h>

#include "module_test_util.h"

using namespace qor_test;

namespace {
// Feeds the converter six-character texts such as IL--41 and NI--8A and checks that each comes out
// as the single raw byte it names, if the flag for its prefix is set. The first two tests go
// through whole convert calls, the others call the UTF-16 matcher directly with the cursor already
// past the first unit. Text that is not an exact form must convert as ordinary characters.
constexpr int IL = ICV_FLAG_ILLEGAL_RESTORE_HEX;
constexpr int NI = ICV_FLAG_NON_IDENTICAL_RESTORE_HEX;
}  // namespace

TEST(RestoreHex, InTheConversionLoop) {
    const struct {
        const char *what;
        int flags;
        bytes in;
        // Complete output, with the mark written out where it is due. For "aIL--0Ab" that is FF FE
        // 61 00 0A 62 00: the restored byte stands alone between two-byte units.
        bytes out;
    } cases[] = {
        // The raw byte comes before the mark, which goes with the first code point.
        {"IL form, then B", IL, ascii("IL--41B"), cat({b({0x41}), bom, le16("B")})},
        {"NI form under IL flag", IL, ascii("NI--41"), cat({bom, le16("NI--41")})},
        {"NI form", NI, ascii("NI--8A"), b({0x8A})},
        {"both forms", IL | NI, ascii("NI--8AIL--82"), b({0x8A, 0x82})},
        {"FF", IL, ascii("IL--FF"), b({0xFF})},
        {"00", IL, ascii("IL--00"), b({0x00})},
        {"lower-case digit", IL, ascii("IL--4a"), cat({bom, le16("IL--4a")})},
        {"non-digit", IL, ascii("IL--G1"), cat({bom, le16("IL--G1")})},
        {"top-bit byte as digit", IL, b({'I', 'L', '-', '-', '4', 0xB1}),
         cat({bom, le16("IL--4"), le16({0xFF71})})},
        {"form after a failed try", IL, ascii("NIL--41"), cat({bom, le16("N"), b({0x41})})},
        {"five bytes left", IL, ascii("IL--4"), cat({bom, le16("IL--4")})},
        {"form between text", IL, ascii("aIL--0Ab"), cat({bom, le16("a"), b({0x0A}), le16("b")})},
        {"no restore flag", ICV_FLAG_ILLEGAL_REPLACE_HEX, ascii("IL--41"),
         cat({bom, le16("IL--41")})},
        // Replacing and restoring are inverse: a discarded byte comes back.
        {"hex text of a bad pair", IL | ICV_FLAG_ILLEGAL_REPLACE_HEX, ascii("IL--82IL--FD"),
         b({0x82, 0xFD})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        state_ptr st = open_state(c.flags);
        call_result r = convert(st.get(), c.in, 64);
        EXPECT_EQ(r.ret, 0u);
        EXPECT_EQ(r.inleft, 0u);
        EXPECT_EQ(r.out, c.out);
        // A restored byte is not a non-identical conversion, so neither the return value nor the
        // state's count goes up.
        EXPECT_EQ(st->non_identical_count, 0u);
    }
}

TEST(RestoreHex, NoRoomFailsAtTheForm) {
    state_ptr st = open_state(IL);
    // The mark and "a" use up all four bytes, so the restored byte finds no room. The call stops
    // with the cursor on the "I", and the form can be given again whole.
    call_result r = convert(st.get(), ascii("aIL--41"), 4);
    EXPECT_EQ(r.ret, static_cast<size_t>(-1));
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 1u);
    EXPECT_EQ(r.out, cat({bom, le16("a")}));
    // One byte of room is enough, as the form yields a single raw byte.
    r = convert(st.get(), ascii("IL--41"), 1);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.out, b({0x41}));
}

TEST(RestoreHex, Utf16InputEitherByteOrder) {
    const bytes little = le16("IL--41");
    bytes big;
    for (size_t i = 0; i < little.size(); i += 2) {
        big.push_back(little[i + 1]);
        big.push_back(little[i]);
    }
    // Value 1 reads the units as little-endian; 0 and 2 must both read them as big-endian.
    for (int byte_order : {1, 0, 2}) {
        const bytes &in = byte_order == 1 ? little : big;
        for (int flags : {0, IL | NI}) {  // the flag word is the caller's business
            state_ptr st = open_state(flags);
            st->byte_order = byte_order;
            // The matcher is called after the first unit has been read, so it has to look back two
            // bytes for the "I". Ten bytes, five units, remain, and a match uses them all.
            const unsigned char *ip = in.data() + 2;
            size_t il = in.size() - 2;
            unsigned char buf[2];
            unsigned char *op = buf;
            size_t ol = 2;
            EXPECT_EQ(__restore_hex_ucs(&ip, &il, &op, &ol, st.get()), 1);
            EXPECT_EQ(ip, in.data() + 12);
            EXPECT_EQ(il, 0u);
            EXPECT_EQ(op, buf + 1);
            EXPECT_EQ(buf[0], 0x41);
        }
    }
}

// The first row is a real form: it shows that a fresh state reads these little-endian units, so
// the zeros after it are due to the text. In the last two rows 0x0134 and 0x0149 have the low
// bytes of "4" and "I", which a comparison of low bytes alone would accept.
TEST(RestoreHex, Utf16NonForms) {
    const struct {
        bytes in;
        long ret;
    } cases[] = {
        {le16("NI--FC"), 1},
        {le16("IL--4a"), 0},
        {le16("IL-+41"), 0},
        {le16({'I', 'L', '-', '-', 0x0134, '1'}), 0},  // whole 16-bit values compared
        {le16({0x0149, 'L', '-', '-', '4', '1'}), 0},
    };
    for (const auto &c : cases) {
        state_ptr st = open_state();
        const unsigned char *ip = c.in.data() + 2;
        size_t il = c.in.size() - 2;
        unsigned char buf[1];
        unsigned char *op = buf;
        size_t ol = 1;
        EXPECT_EQ(__restore_hex_ucs(&ip, &il, &op, &ol, st.get()), c.ret);
        // On 0 the cursor and the room stay as they were, so the caller can go on to convert the
        // first unit as plain text.
        if (c.ret == 0) {
            EXPECT_EQ(ip, c.in.data() + 2);
            EXPECT_EQ(ol, 1u);
        }
    }
    state_ptr st = open_state();
    bytes form = le16("IL--41");
    const unsigned char *ip = form.data() + 2;
    size_t il = 10;
    // A null output pointer with no room: the matcher must test the room before it writes. It
    // returns -1 with E2BIG and leaves the input cursor in place for a retry.
    unsigned char *op = nullptr;
    size_t ol = 0;
    errno = 0;
    EXPECT_EQ(__restore_hex_ucs(&ip, &il, &op, &ol, st.get()), -1);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(ip, form.data() + 2);
}
