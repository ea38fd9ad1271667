// The escape-sequence history's memory: this program is linked with
// -Wl,--wrap=malloc and --wrap=free, so the allocations of the
// ISO-2022-JP-2004 module's code go through the wrappers below, which count
// the blocks held and can fail the n-th allocation from now.
#include <gtest/gtest.h>
#include <qor/icv.h>

#include <cerrno>
#include <cstddef>

extern "C" {
void *__real_malloc(size_t size);
void __real_free(void *p);

namespace {
long fail_in = 0;  // fail the allocation this many from now (1: the next); 0: none
long blocks_held = 0;
}  // namespace

void *__wrap_malloc(size_t size) {
    if (fail_in > 0 && --fail_in == 0) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = __real_malloc(size);
    blocks_held += p != nullptr ? 1 : 0;
    return p;
}

void __wrap_free(void *p) {
    blocks_held -= p != nullptr ? 1 : 0;
    __real_free(p);
}
}

namespace {

TEST(HistoryMemory, MadeAtOpenReleasedAtClose) {
    const long before = blocks_held;
    icv_state *st = _icv_open_attr(0, nullptr);
    ASSERT_NE(st, ICV_OPEN_FAILED);
    ASSERT_NE(st->esc_history, nullptr);
    EXPECT_EQ(st->esc_history->fill, 0);
    EXPECT_EQ(blocks_held, before + 2);  // the state and its history
    _icv_close(st);
    EXPECT_EQ(blocks_held, before);
}

TEST(HistoryMemory, NoMemoryForEitherFailsTheOpenAndHoldsNothing) {
    for (long n : {1L, 2L}) {
        const long before = blocks_held;
        fail_in = n;
        errno = 0;
        EXPECT_EQ(_icv_open_attr(0, nullptr), ICV_OPEN_FAILED) << n;
        EXPECT_EQ(errno, ENOMEM) << n;
        EXPECT_EQ(blocks_held, before) << n;
        fail_in = 0;
    }
}

TEST(HistoryMemory, OneShotConversionHoldsNothingAfter) {
    const long before = blocks_held;
    const unsigned char in[] = "a\x1b$B0!";
    unsigned char out[64];
    size_t inlen = sizeof in - 1;
    size_t outlen = sizeof out;
    EXPECT_NE(_icv_iconvstr(in, &inlen, out, &outlen, 0), static_cast<size_t>(-1));
    EXPECT_EQ(blocks_held, before);
}

}  // namespace
