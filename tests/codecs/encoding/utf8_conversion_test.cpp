// The UTF-8 to Shift_JIS-2004 convert call: the mark at the start, ill-formed
// input as maximal subparts under each policy, input cut inside a sequence,
// base letters and their marks, hex restore, and the one-shot conversion.
#include <gtest/gtest.h>

#include "composed_pairs.h"
#include "encoder_module.h"
#include "encoder_test_util.h"
#include "fastpath_check.h"

using namespace qor_test;

namespace {

const bytes mark = {0xEF, 0xBB, 0xBF};

std::string hex_of(const bytes &unit) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : unit) {
        s += std::string("IL--") + digits[c >> 4] + digits[c & 15];
    }
    return s;
}

}  // namespace

TEST(Utf8Encoder, MappingRoutes) {
    struct mapping_case {
        const char *what;
        bytes in;
        bytes out;
        size_t count;
    };
    const mapping_case cases[] = {
        {"ASCII, NUL, backslash and tilde", utf8({'A', 0, 0x5C, 0x7E}), b({'A', 0, 0x5C, 0x7E}), 0},
        {"two bytes: Latin and a mark that forms nothing with it", utf8({0xE6, 0x301}),
         b({0x85, 0x7B, 0x86, 0x79}), 0},
        {"three bytes: halfwidth, kana, kanji", utf8({0xFF61, 0x3042, 0x7E6B}),
         b({0xA1, 0x82, 0xA0, 0xEF, 0xFC}), 0},
        {"four bytes: plane 1 and 2", utf8({0x2000B, 0x2A6B2}), b({0x87, 0xA0, 0xFC, 0xF4}), 0},
        {"the largest of each length", utf8({0x7F, 0x7FF, 0xFFFF, 0x10FFFF}),
         b({0x7F, '?', '?', '?'}), 3},
        {"the smallest of each length", utf8({0x80, 0x800, 0x10000}), b({'?', '?', '?'}), 3},
        {"the last before the surrogates, the first after", utf8({0xD7FF, 0xE000}), b({'?', '?'}),
         2},
        {"codes of the same meaning, counted", utf8({0x2014, 0xA5, 0x203E}),
         b({0x81, 0x5C, 0x81, 0x8F, 0x81, 0x50}), 3},
        {"a mark after the start is no mark", cat({b({'A'}), mark}), b({'A', '?'}), 1},
    };
    for (const auto &c : cases) {
        for (iconv_fn fn : {&_icv_iconv, &qor_module_iconv_reference}) {
            const stream_result s = drive(fn, 0, c.in, {}, 256);
            EXPECT_EQ(s.out, c.out) << c.what;
            EXPECT_EQ(s.count, c.count) << c.what;
            EXPECT_EQ(s.error, 0) << c.what;
        }
    }
}

TEST(Utf8Encoder, MarkAtTheStartOnly) {
    EXPECT_EQ(convert_fresh(0, cat({mark, utf8({'A', 0x3000})})).out, b({'A', 0x81, 0x40}));
    // The mark over three calls, then again after a reset.
    state_ptr st = open_state();
    EXPECT_EQ(convert(st.get(), b({0xEF}), 16).err, EINVAL);
    EXPECT_EQ(convert(st.get(), b({0xEF, 0xBB}), 16).err, EINVAL);
    EXPECT_EQ(convert(st.get(), mark, 16).out, bytes{});
    EXPECT_EQ(convert(st.get(), cat({mark, b({'B'})}), 16).out, b({'?', 'B'}));
    EXPECT_EQ(_icv_iconv(st.get(), nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(convert(st.get(), cat({mark, b({'C'})}), 16).out, b({'C'}));
    // An illegal first byte ends the start too.
    EXPECT_EQ(convert_fresh(REPLACE, cat({b({0xBB}), mark})).out, b({'?', '?'}));
}

// Each maximal subpart of an ill-formed sequence is one illegal unit: one
// '?', one "IL--XX" per byte of it, or nothing; without a policy the call
// fails at its first byte.
TEST(Utf8Encoder, MaximalSubpartsUnderEachPolicy) {
    struct subpart_case {
        bytes in;
        std::vector<bytes> units;  // then "z"
    };
    const subpart_case cases[] = {
        {b({0xF0, 0x80, 0x80, 0x41}), {{0xF0}, {0x80}, {0x80}, {0x41}}},
        {b({0xED, 0xA0, 0x80}), {{0xED}, {0xA0}, {0x80}}},
        {b({0xC0, 0xAF}), {{0xC0}, {0xAF}}},
        {b({0xE0, 0x80, 0xAF}), {{0xE0}, {0x80}, {0xAF}}},
        {b({0xF4, 0x90, 0x80, 0x80}), {{0xF4}, {0x90}, {0x80}, {0x80}}},
        {b({0xE3, 0x81, 0x41}), {{0xE3, 0x81}, {0x41}}},
        {b({0xF0, 0x9F, 0x98, 0x41}), {{0xF0, 0x9F, 0x98}, {0x41}}},
        {b({0xF1, 0x80, 0xE3, 0x81, 0x82}), {{0xF1, 0x80}, {0xE3, 0x81, 0x82}}},
        {b({0xC2, 0xC2, 0xA9}), {{0xC2}, {0xC2, 0xA9}}},
        {b({0xC1, 0xBF}), {{0xC1}, {0xBF}}},
        {b({0xF5, 0x80}), {{0xF5}, {0x80}}},
        {b({0xF8, 0x88, 0x80, 0x80, 0x80}), {{0xF8}, {0x88}, {0x80}, {0x80}, {0x80}}},
        {b({0xFE, 0xFF}), {{0xFE}, {0xFF}}},
    };
    for (const auto &c : cases) {
        const bytes in = cat({b({'A'}), c.in, b({'z'})});
        std::string what;
        bytes replaced = b({'A'}), hexed = b({'A'}), dropped = b({'A'});
        size_t bad = 0;
        for (const bytes &u : c.units) {
            char buf[8];
            std::snprintf(buf, sizeof buf, " %02X", u[0]);
            what += buf;
            // A well-formed unit: the only ones in the table are 'A', U+00A9 and U+3042.
            const bytes well = u == b({0x41})               ? ascii("A")
                               : u == b({0xC2, 0xA9})       ? b({0x85, 0x45})
                               : u == b({0xE3, 0x81, 0x82}) ? b({0x82, 0xA0})
                                                            : bytes{};
            if (!well.empty()) {
                replaced = cat({replaced, well});
                hexed = cat({hexed, well});
                dropped = cat({dropped, well});
                continue;
            }
            ++bad;
            replaced.push_back('?');
            hexed = cat({hexed, ascii(hex_of(u))});
        }
        replaced.push_back('z');
        hexed.push_back('z');
        dropped.push_back('z');
        for (iconv_fn fn : {&_icv_iconv, &qor_module_iconv_reference}) {
            stream_result r = drive(fn, REPLACE, in, {}, 256);
            EXPECT_EQ(r.out, replaced) << what;
            EXPECT_EQ(r.count, bad) << what;
            EXPECT_EQ(drive(fn, IL_HEX, in, {}, 256).out, hexed) << what;
            EXPECT_EQ(drive(fn, IL_DISCARD, in, {}, 256).out, dropped) << what;
            r = drive(fn, 0, in, {}, 256);
            EXPECT_EQ(r.error, EILSEQ) << what;
            EXPECT_EQ(r.consumed, 1u) << what;
            EXPECT_EQ(r.out, b({'A'})) << what;
        }
    }
}

// Input that ends inside a sequence that more input could complete: EINVAL
// with nothing of it consumed, or one '?' for the rest of the input under
// the replacement flag; split across calls, the sequence is whole again.
TEST(Utf8Encoder, SequencesCutByTheEndOfTheInput) {
    const bytes sequences[] = {utf8({0xE6}), utf8({0x3042}), utf8({0x2000B}), mark};
    for (const bytes &seq : sequences) {
        const bytes whole = cat({b({'A'}), seq, b({'B'})});
        const stream_result want = drive(_icv_iconv, 0, whole, {}, 64);
        ASSERT_EQ(want.error, 0);
        for (size_t cut = 1; cut < seq.size(); ++cut) {
            const bytes part(whole.begin(), whole.begin() + 1 + static_cast<long>(cut));
            for (iconv_fn fn : {&_icv_iconv, &qor_module_iconv_reference}) {
                state_ptr st = open_state(IL_HEX | IL_DISCARD);
                const unsigned char *ip = part.data();
                size_t il = part.size();
                unsigned char out[16];
                unsigned char *op = out;
                size_t ol = sizeof out;
                errno = 0;
                EXPECT_EQ(fn(st.get(), &ip, &il, &op, &ol), static_cast<size_t>(-1));
                EXPECT_EQ(errno, EINVAL);
                EXPECT_EQ(il, cut);
                EXPECT_EQ(bytes(out, op), b({'A'}));
                const stream_result r = drive(fn, REPLACE, part, {}, 64);
                EXPECT_EQ(r.out, b({'A', '?'}));
                EXPECT_EQ(r.count, 1u);
                // Every split of the whole input, at every room.
                for (size_t room : {1u, 2u, 64u}) {
                    const stream_result s = drive(fn, 0, whole, {1 + cut}, room);
                    EXPECT_EQ(s.out, want.out) << "cut " << cut << " room " << room;
                    EXPECT_EQ(s.error, 0);
                }
            }
        }
    }
}

TEST(Utf8Encoder, ComposedPairsAtEverySplitAndRoom) {
    expect_composed_pairs_at_every_split([](std::initializer_list<uint32_t> cps) {
        return cat({mark, utf8(cps)});
    });
}

TEST(Utf8Encoder, PendingLetterAcrossCalls) {
    // The mark in the next call, cut inside it first.
    state_ptr st = open_state();
    EXPECT_EQ(convert(st.get(), utf8({'A', 0x304B}), 16).out, b({'A'}));
    call_result r = convert(st.get(), b({0xE3, 0x82}), 16);
    EXPECT_EQ(r.err, EINVAL);
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_EQ(convert(st.get(), utf8({0x309A, 'B'}), 16).out, b({0x82, 0xF5, 'B'}));
    // Before an ill-formed sequence the letter goes out, then the call fails.
    EXPECT_EQ(convert(st.get(), utf8({0x304B}), 16).out, bytes{});
    r = convert(st.get(), b({0xE3, 0x41}), 16);
    EXPECT_EQ(r.out, b({0x82, 0xA9}));
    EXPECT_EQ(r.err, EILSEQ);
    EXPECT_EQ(r.consumed, 0u);
    // A letter before a cut sequence under the replacement flag: both out.
    state_ptr st2 = open_state(REPLACE);
    EXPECT_EQ(convert(st2.get(), cat({utf8({0x304B}), b({0xE3, 0x82})}), 16).out,
              b({0x82, 0xA9, '?'}));
}

TEST(Utf8Encoder, RestoreForms) {
    struct restore_case {
        const char *what;
        int flags;
        bytes in;
        bytes out;
    };
    const restore_case cases[] = {
        {"IL under its flag", IL_RESTORE, ascii("IL--82z"), b({0x82, 'z'})},
        {"NI not under the IL flag", IL_RESTORE, ascii("NI--82"), ascii("NI--82")},
        {"NI under its flag, after a mark", NI_RESTORE, cat({mark, ascii("NI--FA")}), b({0xFA})},
        {"both, next to kanji", IL_RESTORE | NI_RESTORE,
         utf8({0x4E00, 'I', 'L', '-', '-', '0', '0', 'N', 'I', '-', '-', 'F', 'F', 0x4E00}),
         b({0x88, 0xEA, 0x00, 0xFF, 0x88, 0xEA})},
        {"a lower-case digit", IL_RESTORE, ascii("IL--8a"), ascii("IL--8a")},
        {"five bytes only", IL_RESTORE, ascii("IL--8"), ascii("IL--8")},
        {"a form at the next byte", IL_RESTORE, ascii("NIL--41"), ascii("NA")},
        {"no restore flag", IL_HEX, ascii("IL--41"), ascii("IL--41")},
    };
    for (const auto &c : cases) {
        for (iconv_fn fn : {&_icv_iconv, &qor_module_iconv_reference}) {
            const stream_result r = drive(fn, c.flags, c.in, {}, 64);
            EXPECT_EQ(r.out, c.out) << c.what;
            EXPECT_EQ(r.error, 0) << c.what;
            EXPECT_EQ(r.count, 0u) << c.what;
        }
    }
    // No room for the byte: E2BIG at the "I", restored on the retry.
    state_ptr st = open_state(IL_RESTORE);
    call_result r = convert(st.get(), ascii("IL--41"), 0);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_EQ(convert(st.get(), ascii("IL--41"), 1).out, b({0x41}));
}

// Every output room from 1 byte on gives the same output as one large room.
TEST(Utf8Encoder, EveryOutputRoom) {
    const bytes in = cat(
        {mark,
         utf8({'A', 0xFF61, 0x3042, 0x20089, 0x304B, 0x309A, 0x2014, 0x1F600, 0x0254, 'B', 0x0254}),
         b({0xF0, 0x80, 0xE3, 0x81}), ascii("IL--8"), utf8({0x02E9})});
    for (int flags : {0, IL_HEX | NI_HEX, IL_DISCARD}) {
        expect_every_room_as_one(in, flags | REPLACE);
    }
}

// The one-shot conversion ends at the first NUL byte.
TEST(Utf8Encoder, OneShotEndsAtTheFirstNulByte) {
    const bytes in = cat({utf8({'A', 0x3042, 0, 'C'})});
    unsigned char out[8];
    size_t inlen = in.size();
    size_t outlen = sizeof out;
    EXPECT_EQ(_icv_iconvstr(in.data(), &inlen, out, &outlen, 0), 0u);
    EXPECT_EQ(bytes(out, out + sizeof out - outlen), b({'A', 0x82, 0xA0}));
    EXPECT_EQ(inlen, 2u);
    inlen = in.size();
    outlen = sizeof out;
    const bytes cut = cat({in, b({0xE3})});
    inlen = cut.size();
    EXPECT_EQ(_icv_iconvstr(cut.data(), &inlen, out, &outlen,
                            ICV_FLAG_NUL_IS_DATA | ICV_FLAG_REPLACE_INVALID),
              1u);
    EXPECT_EQ(bytes(out, out + sizeof out - outlen), b({'A', 0x82, 0xA0, 0, 'C', '?'}));
}
