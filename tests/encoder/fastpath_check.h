// One convert call on a fresh state and everything it leaves, for comparing
// the fast path of a module with Shift_JIS-2004 output with its plain loop.
#ifndef QOR_TESTS_ENCODER_FASTPATH_CHECK_H
#define QOR_TESTS_ENCODER_FASTPATH_CHECK_H

#include <gtest/gtest.h>

#include <string>

#include "encoder_test_util.h"
#include "sjis_module.h"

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

inline constexpr int flag_words[] = {0,      0x0002, 0x0100, 0x0200, 0x0400, 0x0800, 0x1000,
                                     0x2000, 0x2400, 0x1202, 0x3600, 0x4000, 0x0902, 0x7F03};

}  // namespace qor_test

#endif
