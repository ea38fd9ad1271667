// The common library's escape-sequence history and its writers for byte
// output, which other modules of the family use.
#include <gtest/gtest.h>

#include "module_test_util.h"

using namespace qor_test;

namespace {

// Builds a history the way a converter does, by putting the bytes in one at a time, oldest first.
// With more than eight bytes the earlier ones fall out, so a case may pass a longer run than the
// buffer holds.
esc_buffer history_of(const bytes &stored) {
    esc_buffer h;
    // Clearing comes first because __putbuf works from fill, which has to start at 0.
    __clearbuf(&h);
    for (unsigned char c : stored) {
        __putbuf(&h, c);
    }
    return h;
}

// The escape sequence most cases below look for, ESC $ B. It usually needs one more byte stored
// after it before the library sees it.
const bytes esc_dollar_b = b({0x1B, 0x24, 0x42});

}  // namespace

// A put appends while there is room and afterwards shifts: the oldest byte leaves slot 0 and the
// new one takes slot 7, so the slots stay in order of arrival.
TEST(EscHistory, PutKeepsTheLastEight) {
    esc_buffer h;
    // Dirty values in both fields, so that a clear which skipped either of them would show.
    h.fill = 5;
    for (auto &x : h.history) {
        x = 0x99;
    }
    __clearbuf(&h);
    EXPECT_EQ(h.fill, 0);
    EXPECT_EQ(bytes(h.history, h.history + 8), bytes(8, 0));
    h = history_of(b({1, 2, 3}));
    EXPECT_EQ(h.fill, 3);
    EXPECT_EQ(bytes(h.history, h.history + 3), b({1, 2, 3}));
    h = history_of(b({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // After ten puts the bytes 1 and 2 are gone and fill stays at 8.
    EXPECT_EQ(h.fill, 8);
    EXPECT_EQ(bytes(h.history, h.history + 8), b({3, 4, 5, 6, 7, 8, 9, 10}));
    __putbuf(&h, 0x1FF);  // low 8 bits stored
    EXPECT_EQ(h.history[7], 0xFF);
}

// __cmpbuf compares the sequence with the bytes just before the newest one. A converter stores the
// current byte before it handles it, so the escape sequence in force ends one byte earlier. With
// 1B 24 42 41 stored, 1B 24 42 matches.
TEST(EscHistory, CompareLeavesTheNewestByteOut) {
    const bytes esc_paren_b = b({0x1B, 0x28, 0x42});
    const bytes esc_dollar_paren_q = b({0x1B, 0x24, 0x28, 0x51});
    const struct {
        const char *what;
        bytes stored;
        bytes seq;
        int sign;   // -1 negative, 0 equal, 1 nonzero
        // When too few bytes are stored the result is fill - length - 1: an empty history and a
        // length of 3 give -4, and three stored bytes give -1. Seven bytes need a full buffer,
        // where 8 - 7 - 1 = 0 leaves just enough to compare.
        int exact;  // checked when not 1
    } cases[] = {
        {"empty", {}, esc_paren_b, -1, -4},
        {"sequence alone", esc_dollar_b, esc_dollar_b, -1, -1},
        {"sequence and one byte", cat({esc_dollar_b, b({0x41})}), esc_dollar_b, 0, 0},
        {"partly filled, other bytes", cat({b({0x41}), esc_dollar_b, b({0x42})}), esc_paren_b, 1,
         1},
        {"newest byte is not compared", cat({esc_dollar_b, b({0x42})}), b({0x24, 0x42, 0x42}), 1,
         1},
        {"full", b({0x41, 0x42, 0x43, 0x1B, 0x24, 0x28, 0x51, 0x58}), esc_dollar_paren_q, 0, 0},
        {"full, oldest fell out", b({0x1B, 0x24, 0x28, 0x51, 1, 2, 3, 4, 5}), esc_dollar_paren_q, 1,
         1},
        {"full, length 7", b({0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42, 0x58}),
         b({0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42}), 0, 0},
        {"seven stored, length 7", b({0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42}),
         b({0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42}), -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        esc_buffer h = history_of(c.stored);
        int r = __cmpbuf(&h, c.seq.data(), c.seq.size());
        // For a mismatch only a nonzero result is required, not its sign or size.
        if (c.sign == 1) {
            EXPECT_NE(r, 0);
        } else {
            EXPECT_EQ(r, c.exact);
        }
    }
}

namespace {

// What one call returned and wrote; out is filled on failure too, to show text left behind by a
// partial write.
struct esc_run {
    long ret;
    int err;
    bytes out;
};

// __next_of_esc_seq through this module's hex writer (UTF-16 output).
esc_run next_of_esc_seq(const bytes &stored, int kind, size_t room) {
    esc_buffer h = history_of(stored);
    state_ptr st = open_state();
    // The mark counts as written already, so out holds hex text alone and room needs no two extra
    // bytes for it.
    st->bom_written = 1;
    st->esc_history = &h;
    // The byte past room is a guard: it must still be 0xEE after the call.
    bytes buf(room + 1, 0xEE);
    const unsigned char in[1] = {0};
    const unsigned char *ip = in;
    unsigned char *op = buf.data();
    size_t left = room;
    errno = 0;
    long ret = __next_of_esc_seq(&ip, &op, &left, st.get(), kind);
    EXPECT_EQ(buf[room], 0xEE);
    EXPECT_EQ(left, room - static_cast<size_t>(op - buf.data()));
    // The state only points at h, a local of this function, so the link is cut before either of
    // them goes away.
    st->esc_history = nullptr;
    return {ret, errno, bytes(buf.data(), op)};
}

}  // namespace

// Each hex text is six UTF-16 units, 12 bytes, so ESC $ B takes 36. In a room of 20 the first text
// fits, the second does not, and the first one stays written: this function does not undo its
// output. Finding no sequence is a success that writes nothing.
TEST(EscHistory, NextOfEscSeqWritesThePrefixInHex) {
    // The 0x41 stands for the current byte; without it the comparison would not find ESC $ B.
    const bytes tail = cat({esc_dollar_b, b({0x41})});
    const struct {
        const char *what;
        bytes stored;
        int kind;
        size_t room;
        long ret;
        bytes out;
    } cases[] = {
        {"ESC $ B, illegal", tail, ICV_HEX_ILLEGAL, 64, 0, le16("IL--1BIL--24IL--42")},
        {"ESC $ B, non-identical", tail, ICV_HEX_NON_IDENTICAL, 64, 0, le16("NI--1BNI--24NI--42")},
        {"entry 5 before entry 8", b({0x41, 0x1B, 0x26, 0x40, 0x1B, 0x24, 0x42, 0x58}),
         ICV_HEX_ILLEGAL, 64, 0, le16("IL--1BIL--24IL--42")},
        {"ESC $ ( Q", b({0x1B, 0x24, 0x28, 0x51, 0x30}), ICV_HEX_ILLEGAL, 64, 0,
         le16("IL--1BIL--24IL--28IL--51")},
        {"no sequence", ascii("abcdefgh"), ICV_HEX_ILLEGAL, 64, 0, {}},
        {"room runs out in the second byte", tail, ICV_HEX_ILLEGAL, 20, -1, le16("IL--1B")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        esc_run r = next_of_esc_seq(c.stored, c.kind, c.room);
        EXPECT_EQ(r.ret, c.ret);
        if (c.ret == -1) {
            EXPECT_EQ(r.err, E2BIG);
        }
        EXPECT_EQ(r.out, c.out);
    }
}

// Unlike the bare prefix function, __replace_hex takes everything back when room runs out: mark,
// prefix and text are delivered together or not at all.
TEST(EscHistory, UnicodeHexWriterPrefixIsAllOrNothing) {
    esc_buffer h = history_of(cat({esc_dollar_b, b({0x82})}));
    state_ptr st = open_state();
    st->esc_history = &h;
    const unsigned char in[1] = {0x82};
    // The input cursor stands behind the illegal byte, as it does once a converter has read it.
    const unsigned char *ip = in + 1;
    const bytes whole = cat({bom, le16("IL--1BIL--24IL--42IL--82")});
    bytes buf(whole.size());
    // The whole output is 50 bytes: 2 for the mark and four texts of 12. A room of 14 takes
    // exactly the mark and the first prefix text, so a writer that kept partial output would be
    // caught there.
    for (size_t room : {whole.size() - 1, size_t{14}, size_t{0}}) {
        unsigned char *op = buf.data();
        size_t left = room;
        EXPECT_EQ(__replace_hex(0x82, &ip, &op, &left, st.get(), ICV_HEX_ILLEGAL), -1);
        EXPECT_EQ(op, buf.data());
        EXPECT_EQ(left, room);
    }
    // Set by hand so that the mark is due here whatever the failed calls left in the field.
    st->bom_written = 0;
    unsigned char *op = buf.data();
    size_t left = whole.size();
    EXPECT_EQ(__replace_hex(0x82, &ip, &op, &left, st.get(), ICV_HEX_ILLEGAL), 0);
    EXPECT_EQ(bytes(buf.data(), op), whole);
    // A continuation never carries a prefix.
    op = buf.data();
    left = whole.size();
    EXPECT_EQ(__replace_hex(0x82, &ip, &op, &left, st.get(), ICV_HEX_CONTINUATION), 0);
    EXPECT_EQ(bytes(buf.data(), op), le16("IL--82"));
    st->esc_history = nullptr;
}

namespace {

// Selects the function run_writer calls, since the hex and the invalid writers take different
// arguments.
enum class writer { hex_ascii, hex_iso2022jp, invalid_ascii, invalid_iso2022jp };

// One row for any of the four writers. Only the hex writers are handed byte and kind; the invalid
// writers take their character from replacement_char in the state.
struct writer_case {
    const char *what;
    writer w;
    int byte;
    int kind;
    uint32_t shift_state;
    uint32_t replacement_char;
    bytes out;
};

long run_writer(const writer_case &c, icv_state *st, unsigned char **op, size_t *left) {
    const unsigned char in[1] = {0};
    const unsigned char *ip = in;
    switch (c.w) {
        case writer::hex_ascii:
            return __replace_hex_ascii(c.byte, &ip, op, left, st, c.kind);
        case writer::hex_iso2022jp:
            return __replace_hex_iso2022jp(c.byte, &ip, op, left, st, c.kind);
        case writer::invalid_ascii:
            return __replace_invalid_ascii(op, left, st);
        case writer::invalid_iso2022jp:
            return __replace_invalid_iso2022jp(op, left, st);
    }
    // Reached only for a value outside the enum; -2 is neither success nor failure, so the
    // expectations reject it.
    return -2;
}

}  // namespace

// Each writer at its exact room, and one byte short.
TEST(ByteWriters, RoomTable) {
    // Single-byte output in a nonzero shift state has to be preceded by this sequence, so the hex
    // text grows from 6 to 9 bytes.
    const bytes esc_j = b({0x1B, 0x28, 0x4A});
    const writer_case cases[] = {
        {"hex ascii IL", writer::hex_ascii, 0x82, ICV_HEX_ILLEGAL, 0, 0, ascii("IL--82")},
        {"hex ascii NI", writer::hex_ascii, 0xFC, ICV_HEX_NON_IDENTICAL, 0, 0, ascii("NI--FC")},
        {"hex ascii 0x10", writer::hex_ascii, 0x0A, 0x10, 0, 0, ascii("IL--0A")},
        {"hex ascii 0x11", writer::hex_ascii, 0x0A, 0x11, 0, 0, ascii("NI--0A")},
        {"hex 2022 shift 0", writer::hex_iso2022jp, 0x82, 0, 0, 0, ascii("IL--82")},
        {"hex 2022 shift 2", writer::hex_iso2022jp, 0x82, 0, 2, 0, cat({esc_j, ascii("IL--82")})},
        {"hex 2022 kind 1", writer::hex_iso2022jp, 0x82, 1, 1, 0, cat({esc_j, ascii("NI--82")})},
        // The kind's continuation bit does not change the letters.
        {"hex 2022 kind 0x10", writer::hex_iso2022jp, 0x82, 0x10, 0, 0, ascii("IL--82")},
        {"hex 2022 kind 0x11", writer::hex_iso2022jp, 0x82, 0x11, 0, 0, ascii("NI--82")},
        {"invalid ascii 1 byte", writer::invalid_ascii, 0, 0, 0, 0x3F, b({0x3F})},
        {"invalid ascii 2 bytes", writer::invalid_ascii, 0, 0, 0, 0x2222, b({0x22, 0x22})},
        {"invalid ascii 3 bytes", writer::invalid_ascii, 0, 0, 0, 0x20089, b({0x02, 0x00, 0x89})},
        {"invalid 2022 single, shift 0", writer::invalid_iso2022jp, 0, 0, 0, 0x3F, b({0x3F})},
        {"invalid 2022 single, shift 1", writer::invalid_iso2022jp, 0, 0, 1, 0x3F,
         cat({esc_j, b({0x3F})})},
        {"invalid 2022 double, shift 1", writer::invalid_iso2022jp, 0, 0, 1, 0x2222,
         b({0x22, 0x22})},
        {"invalid 2022 double, shift 0", writer::invalid_iso2022jp, 0, 0, 0, 0x2222,
         b({0x1B, 0x24, 0x42, 0x22, 0x22})},
        {"invalid 2022 U+FFFD", writer::invalid_iso2022jp, 0, 0, 0, 0xFFFD,
         b({0x1B, 0x24, 0x42, 0xFF, 0xFD})},
        {"invalid 2022 0x7F dropped", writer::invalid_iso2022jp, 0, 0, 0, 0x7F, {}},
        {"invalid 2022 0xA5 dropped", writer::invalid_iso2022jp, 0, 0, 1, 0xA5, {}},
    };
    for (const writer_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The invalid writers add one to the count even when they fail for lack of room or drop
        // the character; the hex writers do not count.
        const bool counts = c.w == writer::invalid_ascii || c.w == writer::invalid_iso2022jp;
        for (size_t room : {c.out.size(), c.out.size() - 1}) {
            // An empty output makes size() - 1 wrap round to the largest size_t, which this test
            // filters out.
            if (room > c.out.size()) {
                continue;  // nothing to write: no room to take away
            }
            state_ptr st = open_state();
            st->shift_state = c.shift_state;
            st->replacement_char = c.replacement_char;
            bytes buf(room + 1, 0xEE);
            unsigned char *op = buf.data();
            size_t left = room;
            errno = 0;
            long ret = run_writer(c, st.get(), &op, &left);
            EXPECT_EQ(buf[room], 0xEE);
            EXPECT_EQ(st->non_identical_count, counts ? 1u : 0u);
            // The writers read shift_state but do not update it, even after writing an escape
            // sequence.
            EXPECT_EQ(st->shift_state, c.shift_state);
            if (room == c.out.size()) {
                EXPECT_EQ(ret, 0);
                EXPECT_EQ(bytes(buf.data(), op), c.out);
                EXPECT_EQ(left, 0u);
            } else {
                // On failure nothing is delivered, so an escape sequence is not left behind
                // without the character it was meant for.
                EXPECT_EQ(ret, -1);
                EXPECT_EQ(errno, E2BIG);
                EXPECT_EQ(op, buf.data());
                EXPECT_EQ(left, room);
            }
        }
    }
}
