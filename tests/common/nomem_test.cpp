// No memory for a state: this program is linked with -Wl,--wrap=malloc and
// --wrap=free, so every allocation of the module code (and of the test
// itself) goes through the wrappers below, which can be told to fail and
// which count the blocks still held.
#include <gtest/gtest.h>
#include <qor/icv.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" {
void *__real_malloc(size_t size);
void __real_free(void *p);

namespace {
bool malloc_fails = false;
long blocks_held = 0;
}  // namespace

void *__wrap_malloc(size_t size) {
    if (malloc_fails) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = __real_malloc(size);
    if (p != nullptr) {
        ++blocks_held;
    }
    return p;
}

void __wrap_free(void *p) {
    if (p != nullptr) {
        --blocks_held;
    }
    __real_free(p);
}
}

namespace {

class NoMemory : public testing::Test {
  protected:
    void SetUp() override { held_before_ = blocks_held; }
    void TearDown() override {
        malloc_fails = false;
        EXPECT_EQ(blocks_held, held_before_) << "blocks leaked or freed twice";
    }
    long held_before_ = 0;
};

TEST_F(NoMemory, EveryOpenReturnsTheFailurePointerWithEnomem) {
    malloc_fails = true;
    errno = 0;
    EXPECT_EQ(_icv_open(), ICV_OPEN_FAILED);
    EXPECT_EQ(errno, ENOMEM);
    errno = 0;
    EXPECT_EQ(_icv_open_attr(0x0302, nullptr), ICV_OPEN_FAILED);
    EXPECT_EQ(errno, ENOMEM);
    errno = 0;
    EXPECT_EQ(__icv_open_attr(0x0302), ICV_OPEN_FAILED);
    EXPECT_EQ(errno, ENOMEM);
}

TEST_F(NoMemory, OneShotConversionFailsWithEnomemAndChangesNothing) {
    const unsigned char in[] = {'a', 0x82, 0xA0};
    unsigned char out[16];
    std::memset(out, 0xA5, sizeof out);
    for (int flags : {0, ICV_FLAG_NUL_IS_DATA | ICV_FLAG_REPLACE_INVALID}) {
        size_t inlen = sizeof in;
        size_t outlen = sizeof out;
        malloc_fails = true;
        errno = 0;
        EXPECT_EQ(_icv_iconvstr(in, &inlen, out, &outlen, flags), static_cast<size_t>(-1));
        EXPECT_EQ(errno, ENOMEM);
        malloc_fails = false;
        EXPECT_EQ(inlen, sizeof in);
        EXPECT_EQ(outlen, sizeof out);
        for (unsigned char b : out) {
            ASSERT_EQ(b, 0xA5);
        }
    }
}

// Once memory is back, the same calls work and give back what they took.
TEST_F(NoMemory, OpenAndCloseHoldNothingAfterwards) {
    malloc_fails = true;
    ASSERT_EQ(_icv_open(), ICV_OPEN_FAILED);
    malloc_fails = false;
    icv_state *st = _icv_open();
    ASSERT_NE(st, ICV_OPEN_FAILED);
    EXPECT_EQ(blocks_held, held_before_ + 1);
    _icv_close(st);
    const unsigned char in[] = {'a'};
    unsigned char out[8];
    size_t inlen = 1;
    size_t outlen = sizeof out;
    EXPECT_EQ(_icv_iconvstr(in, &inlen, out, &outlen, 0), 0u);
    EXPECT_EQ(sizeof out - outlen, 4u);  // FF FE 61 00
}

}  // namespace
