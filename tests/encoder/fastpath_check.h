// One convert call on a fresh state and everything it leaves, for comparing
// a fast path of an encoder module with its plain loop; and the same output
// at every output room.
#ifndef QOR_TESTS_ENCODER_FASTPATH_CHECK_H
#define QOR_TESTS_ENCODER_FASTPATH_CHECK_H

#include <gtest/gtest.h>

#include <string>

#include "encoder_module.h"
#include "encoder_test_util.h"

namespace qor_test {

struct one_call {
    size_t ret;
    int err;
    size_t consumed;
    bytes out;
    uint32_t shift_state, bom_written;
    int32_t byte_order;
    uint64_t count;
};

inline one_call call(iconv_fn fn, int flags, const bytes &in, size_t room, const bytes &prefix) {
    state_ptr st = open_state(flags);
    std::vector<unsigned char> buf(room + prefix.size() + 64);
    // A first call puts the state past the start (or not, for an empty prefix).
    const unsigned char *ip = prefix.data();
    size_t il = prefix.size();
    unsigned char *op = buf.data();
    size_t ol = buf.size();
    if (!prefix.empty()) {
        fn(st.get(), &ip, &il, &op, &ol);
    }
    ip = in.data();
    il = in.size();
    op = buf.data();
    ol = room;
    errno = 0;
    const size_t ret = fn(st.get(), &ip, &il, &op, &ol);
    const int err = ret == static_cast<size_t>(-1) || errno == EILSEQ ? errno : 0;
    return {ret,
            err,
            static_cast<size_t>(ip - in.data()),
            bytes(buf.data(), op),
            st->shift_state,
            st->bom_written,
            st->byte_order,
            st->non_identical_count};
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

inline constexpr int flag_words[] = {0,      0x0002, 0x0100, 0x0200, 0x0400, 0x0800, 0x1000,
                                     0x2000, 0x2400, 0x1202, 0x3600, 0x4000, 0x0902, 0x7F03};

}  // namespace qor_test

#endif
