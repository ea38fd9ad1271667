// One convert call on a fresh state and everything it leaves, for comparing
// a fast path of an encoder module with its plain loop; and the same output
// at every output room.
#ifndef QOR_TESTS_ENCODER_FASTPATH_CHECK_H
#define QOR_TESTS_ENCODER_FASTPATH_CHECK_H

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "encoder_module.h"
#include "encoder_test_util.h"
#include "x0213_reverse.h"

namespace qor_test {

struct one_call {
    size_t ret;
    int err;
    size_t consumed;
    bytes out;
    uint32_t shift_state, bom_written;
    int32_t byte_order;
    uint64_t count;
    bool overrun;  // a byte past the room was written
};

// The input is copied to a block of exactly its size, so that a sanitizer
// sees any read past it; the output buffer has bytes past the room, which
// must stay as they were.
inline one_call call(iconv_fn fn, int flags, const bytes &in, size_t room, const bytes &prefix) {
    constexpr unsigned char untouched = 0xA5;
    constexpr size_t past_room = 64;
    state_ptr st = open_state(flags);
    std::vector<unsigned char> buf(room + prefix.size() + past_room, untouched);
    const std::unique_ptr<unsigned char[]> input(
        new unsigned char[in.size() + (in.empty() ? 1 : 0)]);
    std::copy(in.begin(), in.end(), input.get());
    // A first call puts the state past the start (or not, for an empty prefix).
    const unsigned char *ip = prefix.data();
    size_t il = prefix.size();
    unsigned char *op = buf.data();
    size_t ol = buf.size();
    if (!prefix.empty()) {
        fn(st.get(), &ip, &il, &op, &ol);
        std::fill(buf.begin(), buf.end(), untouched);
    }
    ip = input.get();
    il = in.size();
    op = buf.data();
    ol = room;
    errno = 0;
    const size_t ret = fn(st.get(), &ip, &il, &op, &ol);
    const int err = ret == static_cast<size_t>(-1) || errno == EILSEQ ? errno : 0;
    return {ret,
            err,
            static_cast<size_t>(ip - input.get()),
            bytes(buf.data(), op),
            st->shift_state,
            st->bom_written,
            st->byte_order,
            st->non_identical_count,
            std::any_of(buf.begin() + static_cast<long>(room), buf.end(),
                        [](unsigned char c) { return c != untouched; })};
}

inline void expect_same(const one_call &a, const one_call &b, const std::string &what) {
    EXPECT_EQ(a.ret, b.ret) << what;
    EXPECT_EQ(a.err, b.err) << what;
    EXPECT_EQ(a.consumed, b.consumed) << what;
    EXPECT_EQ(a.out, b.out) << what;
    EXPECT_EQ(a.shift_state, b.shift_state) << what;
    EXPECT_EQ(a.bom_written, b.bom_written) << what;
    EXPECT_EQ(a.byte_order, b.byte_order) << what;
    EXPECT_EQ(a.count, b.count) << what;
    EXPECT_FALSE(a.overrun) << what;
    EXPECT_FALSE(b.overrun) << what;
}

// A fast path (a kernel's convert call) against the plain loop, each on a
// fresh state after the prefix; false when they differ.
inline bool fast_path_agrees(iconv_fn fast, int flags, const bytes &in, size_t room,
                             const bytes &prefix, const std::string &what) {
    const one_call ref = call(qor_module_iconv_reference, flags, in, room, prefix);
    expect_same(call(fast, flags, in, room, prefix), ref, what);
    return !::testing::Test::HasFailure();
}

// Every output room from 1 byte on, on the fast path and the plain loop,
// gives the output of one large room, the failing item retried whole on the
// next call.
inline void expect_every_room_as_one(const bytes &in, int flags) {
    const stream_result whole = drive(_icv_iconv, flags, in, {}, 4096);
    ASSERT_EQ(whole.error, 0);
    for (iconv_fn fn : {&_icv_iconv, &qor_module_iconv_reference}) {
        for (size_t room = 1; room <= 30; ++room) {
            const stream_result r = drive(fn, flags, in, {}, room);
            ASSERT_EQ(r.out, whole.out) << "flags " << flags << " room " << room;
            ASSERT_EQ(r.consumed, in.size());
            ASSERT_FALSE(r.overrun);
        }
    }
}

// A base letter (kana and Latin) followed by the start of a sequence that
// the input cuts, at the end of a call, after short and long text: the
// plain loop holds the letter while what follows may still be its mark (a
// cut four-byte sequence never is, but the reader cannot tell before it is
// whole), and the fast path must do the same. For UTF-8 input.
inline void expect_cut_sequences_after_base_letters(iconv_fn fast) {
    const bytes cuts[] = {b({0xF0, 0x9F, 0x8D}),
                          b({0xF0, 0x9F}),
                          b({0xF0}),
                          b({0xE3, 0x82}),
                          b({0xE3}),
                          b({0xCC}),
                          b({0xCB}),
                          b({0xC3})};
    for (uint32_t base : {0x304Bu, 0x30BBu, 0x00E6u, 0x02E9u}) {
        for (const bytes &cut : cuts) {
            for (size_t before : {0u, 1u, 40u}) {
                const bytes in =
                    cat({ascii(std::string(before, 'x')), b({0x00, 'Y'}), utf8({base}), cut});
                const std::string what = "base " + std::to_string(base) + " before " +
                                         std::to_string(before) + " cut of " +
                                         std::to_string(cut.size());
                for (int flags : {0, 0x9FF0}) {
                    for (size_t room : {4 * in.size() + 64, in.size()}) {
                        if (!fast_path_agrees(fast, flags, in, room, b({'a'}), what)) {
                            return;
                        }
                    }
                }
                // The letter is held: EINVAL, with the letter pending.
                const one_call held = call(fast, 0, in, 4 * in.size(), b({'a'}));
                EXPECT_EQ(held.err, EINVAL) << what;
                EXPECT_EQ(held.consumed, in.size() - cut.size()) << what;
                EXPECT_NE(held.shift_state >> 8, 0u) << what;
            }
        }
    }
}

// The places where the vector rounds stop, each at every offset of a text
// long enough for two rounds and more (so at every lane, at a round's last
// lane and at the first after it), with the input cut at and just after it,
// under flag words of every policy, at rooms around a round's stores: a
// base letter and its mark (kana; Latin; U+02E5 and U+02E9, each a base
// letter and a mark, in chains), base letters and marks alone, the
// substitutes (which are not identical), characters without a code,
// surrogates, the mark U+FEFF, NUL, halfwidth katakana, plane 2, a hex form
// under the restore flags. utf8: the text as UTF-8 (else UTF-16LE).
inline void expect_round_stops_agree(iconv_fn fast, bool utf8) {
    std::vector<std::vector<uint32_t>> cases = {
        {0x304B, 0x309A},
        {0x31F7, 0x309A},
        {0x00E6, 0x0300},
        {0x0254, 0x0301},
        {0x02E9, 0x02E5},
        {0x02E5, 0x02E9},
        {0x02E9, 0x02E5, 0x02E9},
        {0x02E5, 0x02E5},
        {0x304B},
        {0x00E6},
        {0x02E5},
        {0x309A},
        {0x0300, 0x309A},
        {0x0E01},
        {0x1F600},
        {0xFEFF},
        {0x0000},
        {0xFF61, 0xFF9F},
        {0x4E02, 0x20B9F},
        {'I', 'L', '-', '-', '4', '1'},
        {'N', 'I', '-', '-', 'e', '9'},
    };
    for (const x0213_rev_substitute &sub : _qor_x0213_rev_substitutes) {
        cases.push_back({sub.cp});
    }
    // Kanji, kana, ASCII and halfwidth katakana around the case.
    const uint32_t filler[] = {0x6F22, 0x5B57, 0x3042, 'a', 0x30C6, ' ', 0x611B, 0xFF71};
    const int flags_list[] = {0, 0x0002, 0x0100, 0x2400, 0x1202, 0x3600, 0x7F03};
    auto encode = [utf8](const std::vector<uint32_t> &cps) {
        bytes out;
        for (uint32_t cp : cps) {
            out = cat({out, utf8 ? qor_test::utf8({cp}) : utf16({cp})});
        }
        return out;
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        for (size_t at = 0; at < 40; ++at) {
            std::vector<uint32_t> cps;
            for (size_t i = 0; i < at; ++i) {
                cps.push_back(filler[i % 8]);
            }
            cps.insert(cps.end(), cases[c].begin(), cases[c].end());
            const size_t case_end = cps.size();
            for (size_t i = 0; i < 50; ++i) {
                cps.push_back(filler[(i + 3) % 8]);
            }
            for (size_t cut : {case_end, case_end + 1, cps.size()}) {
                const bytes in = encode(std::vector<uint32_t>(cps.begin(), cps.begin() + cut));
                for (int flags : flags_list) {
                    for (size_t room : {31u, 32u, 47u, 48u, 49u, 64u, 65u, 4096u}) {
                        const std::string what =
                            "case " + std::to_string(c) + " at " + std::to_string(at) + " cut " +
                            std::to_string(cut) + " flags " + std::to_string(flags) + " room " +
                            std::to_string(room);
                        if (!fast_path_agrees(fast, flags, in, room, utf8 ? b({'a'}) : bom, what)) {
                            return;
                        }
                    }
                }
            }
        }
    }
}

// Ill-formed UTF-8 where the rounds read their windows (runs of 8 and 16
// three-byte characters, windows of 32 bytes), at every offset (so at every
// byte of a window, and where a character runs into the lead byte that ends
// one), after three-byte text and after text mixed with ASCII, under each
// policy and room: a lead byte whose continuation bytes are another lead (a
// kanji's lead at 13 before another at 14 reads as a kanji of its own when
// the check of the window's structure stops short of that lead), missing and
// stray continuation bytes, overlong forms of two and three bytes, encoded
// surrogates, four-byte sequences, bytes that start nothing.
inline void expect_ill_formed_windows_agree(iconv_fn fast) {
    const bytes cases[] = {
        b({0xE3, 0xE3, 0x81, 0x82}),
        b({0xE3, 0x81, 0xE3, 0x81, 0x82}),
        b({0xC3, 0xE3, 0x81, 0x82}),
        b({0xE3, 0x81, 0x41}),
        b({0xE3, 0x41}),
        b({0xC3, 0x41}),
        b({0xE0, 0x80, 0x80}),
        b({0xE0, 0x9F, 0xBF}),
        b({0xC0, 0x80}),
        b({0xC1, 0xBF}),
        b({0xED, 0xA0, 0x80}),
        b({0xF0, 0x9F, 0x98, 0x80}),
        b({0x80}),
        b({0xBF, 0x80}),
        b({0xFF}),
        b({0xF8, 0x88, 0x80, 0x80}),
    };
    const bytes kanji = utf8({0x6F22});
    for (bool mixed : {false, true}) {
        for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
            for (size_t at = 0; at < 72; ++at) {
                // Kanji (with ASCII between them when mixed) up to the
                // offset, then the case, then kanji: the case's bytes fall
                // at every place of a window.
                bytes in;
                while (in.size() + 3 <= at) {
                    in = cat({in, kanji});
                    if (mixed && in.size() < at) {
                        in.push_back('a');
                    }
                }
                in = cat({in, ascii(std::string(at - in.size(), 'x')), cases[c]});
                for (int i = 0; i < 30; ++i) {
                    in = cat({in, kanji});
                }
                for (int flags : {0, 0x0002, 0x0100, 0x2400, 0x3600}) {
                    for (size_t room : {48u, 64u, 4096u}) {
                        const std::string what = std::string(mixed ? "mixed" : "kanji") + " case " +
                                                 std::to_string(c) + " at " + std::to_string(at) +
                                                 " flags " + std::to_string(flags) + " room " +
                                                 std::to_string(room);
                        if (!fast_path_agrees(fast, flags, in, room, b({'a'}), what)) {
                            return;
                        }
                    }
                }
            }
        }
    }
}

// Runs of three-byte characters (the UTF-8 rounds' runs of 8 and 16), with
// a case at every character of the first runs: a kana base letter and its
// mark (the letter at a run's last lane, the mark the first character after
// it), the mark cut by the end of the call, a special entry, ASCII, a
// character of two and of four bytes; the input cut after the case and
// whole; each policy and rooms around a round's stores.
inline void expect_utf8_three_byte_runs_agree(iconv_fn fast) {
    const std::vector<bytes> cases = {
        utf8({0x304B, 0x309A}),
        utf8({0x31F7, 0x309A}),
        utf8({0x304B}),
        utf8({0x304B, 0x304B, 0x309A}),
        cat({utf8({0x304B}), b({0xE3, 0x82})}),
        utf8({0xFF3C}),
        utf8({'a'}),
        utf8({0x00E9}),
        utf8({0x00E6, 0x0300}),
        utf8({0x2000B}),
        b({0xE3, 0x81}),
    };
    const uint32_t filler[] = {0x6F22, 0x5B57, 0x3042, 0x30C6, 0x611B, 0x3001, 0x304B, 0x7F85};
    for (size_t c = 0; c < cases.size(); ++c) {
        for (size_t at = 0; at < 52; ++at) {
            bytes in;
            for (size_t i = 0; i < at; ++i) {
                in = cat({in, utf8({filler[i % 8]})});
            }
            in = cat({in, cases[c]});
            const size_t case_end = in.size();
            for (size_t i = 0; i < 40; ++i) {
                in = cat({in, utf8({filler[(i + 5) % 8]})});
            }
            for (size_t cut : {case_end, in.size()}) {
                const bytes part(in.begin(), in.begin() + static_cast<long>(cut));
                for (int flags : {0, 0x0002, 0x2400, 0x3600}) {
                    for (size_t room : {47u, 48u, 49u, 64u, 4096u}) {
                        const std::string what =
                            "case " + std::to_string(c) + " at " + std::to_string(at) + " cut " +
                            std::to_string(cut) + " flags " + std::to_string(flags) + " room " +
                            std::to_string(room);
                        if (!fast_path_agrees(fast, flags, part, room, b({'a'}), what)) {
                            return;
                        }
                    }
                }
            }
        }
    }
}

inline constexpr int flag_words[] = {0,      0x0002, 0x0100, 0x0200, 0x0400, 0x0800, 0x1000,
                                     0x2000, 0x2400, 0x1202, 0x3600, 0x4000, 0x0902, 0x7F03};

}  // namespace qor_test

#endif
