// Control requests and the one-shot string conversion.
#include <gtest/gtest.h>

#include "module_test_util.h"

using namespace qor_test;

// Each row runs one request on a fresh state and checks the return value, the argument and the
// flag word. Getting the flags returns the word as well as storing it; the other requests here
// return 0.
TEST(Control, Requests) {
    const struct {
        const char *what;
        int flags_before;
        int request;
        int arg_in;
        int ret;
        // The get rows pass in 7, which is no possible answer, so a request that stored nothing
        // would show. Setting discard with 5 leaves 5 in place: any nonzero value means on and is
        // not normalized.
        int arg_out;
        // Discard covers the bits 0x0100 and 0x0800, and either one alone reads as set. Turning it
        // on replaces the other policy bits, 0x0302 becoming 0x0900; turning it off clears just
        // these two, 0x0B02 becoming 0x0202.
        int flags_after;
    } cases[] = {
        {"get flags", 0x0302, ICV_CTL_GET_FLAGS, 0, 0x0302, 0x0302, 0x0302},
        {"get discard, set", 0x0302, ICV_CTL_GET_DISCARD, 7, 0, 1, 0x0302},
        {"get discard, NI bit", 0x0800, ICV_CTL_GET_DISCARD, 7, 0, 1, 0x0800},
        {"get discard, clear", 0x0002, ICV_CTL_GET_DISCARD, 7, 0, 0, 0x0002},
        {"get alternate, clear", 0x0302, ICV_CTL_GET_ALTERNATE, 7, 0, 0, 0x0302},
        {"get alternate, set", 0x4000, ICV_CTL_GET_ALTERNATE, 7, 0, 1, 0x4000},
        {"set flags", 0x0302, ICV_CTL_SET_FLAGS, 0x1234, 0, 0x1234, 0x1234},
        {"set flags, every bit", 0, ICV_CTL_SET_FLAGS, -1, 0, -1, -1},
        {"set discard on", 0x0302, ICV_CTL_SET_DISCARD, 5, 0, 5, 0x0900},
        {"set discard off", 0x0B02, ICV_CTL_SET_DISCARD, 0, 0, 0, 0x0202},
        {"query word", 0x0302, ICV_CTL_GET_QUERY_WORD, 7, 0, 0, 0x0302},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        state_ptr st = open_state(c.flags_before);
        // A copy, because the request may write through the pointer and the table is const.
        int arg = c.arg_in;
        EXPECT_EQ(_icv_iconvctl(st.get(), c.request, &arg), c.ret);
        EXPECT_EQ(arg, c.arg_out);
        EXPECT_EQ(st->flags, c.flags_after);
    }
}

// The refusal leaves both the flags and the caller's argument as they were.
TEST(Control, SetAlternateIsRefused) {
    state_ptr st = open_state(0x0302);
    int arg = 1;
    errno = 0;
    EXPECT_EQ(_icv_iconvctl(st.get(), ICV_CTL_SET_ALTERNATE, &arg), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(st->flags, 0x0302);
    EXPECT_EQ(arg, 1);
}

// An unknown number succeeds without looking at the argument, so null is harmless here, unlike
// with the known requests below.
TEST(Control, UnknownRequestsDoNothingAndTakeNull) {
    for (int request : {0, 8, -1, 1000}) {
        state_ptr st = open_state(0x0302);
        EXPECT_EQ(_icv_iconvctl(st.get(), request, nullptr), 0);
        EXPECT_EQ(st->flags, 0x0302);
    }
}

// A null argument to a request that reads or stores it, or a null state,
// is refused, changing nothing.
TEST(Control, NullArgumentsAreRefused) {
    // The loop relies on the request numbers being consecutive: a gap would return 0 like an
    // unknown request and fail the test.
    for (int request = ICV_CTL_GET_FLAGS; request <= ICV_CTL_GET_QUERY_WORD; ++request) {
        SCOPED_TRACE(request);
        state_ptr st = open_state(0x0302);
        errno = 0;
        EXPECT_EQ(_icv_iconvctl(st.get(), request, nullptr), -1);
        // Setting alternate is refused before the argument is checked, so it reports ENOTSUP even
        // for null.
        EXPECT_EQ(errno, request == ICV_CTL_SET_ALTERNATE ? ENOTSUP : EINVAL);
        EXPECT_EQ(st->flags, 0x0302);
        int arg = 0;
        errno = 0;
        // The state is checked ahead of the request, so this gives EBADF for every number,
        // including the unsupported one.
        EXPECT_EQ(_icv_iconvctl(nullptr, request, &arg), -1);
        EXPECT_EQ(errno, EBADF);
    }
}

TEST(Control, NewFlagWordTakesEffectOnTheNextCall) {
    state_ptr st = open_state();
    // This failure writes nothing, so the mark is still pending and opens the output of the second
    // call.
    EXPECT_EQ(convert(st.get(), b({0x80}), 64).err, EILSEQ);
    int discard = 1;
    _icv_iconvctl(st.get(), ICV_CTL_SET_DISCARD, &discard);
    call_result r = convert(st.get(), b({0x80, 0x41}), 64);
    // A discarded byte is not added to the non-identical count.
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.out, cat({bom, le16("A")}));
}

namespace {

// After the call inlen and outlen hold what is left over, not what was used.
struct str_result {
    size_t ret;
    int err;
    size_t inlen;
    size_t outlen;
    bytes out;
};

str_result iconvstr(const bytes &in, size_t room, int flags) {
    bytes buf(room + 1, 0xEE);
    size_t inlen = in.size();
    size_t outlen = room;
    errno = 0;
    size_t ret = _icv_iconvstr(in.data(), &inlen, buf.data(), &outlen, flags);
    // The output pointer is passed by value and does not advance, so the bytes written are counted
    // as room - outlen.
    str_result r{ret, errno, inlen, outlen, bytes(buf.begin(), buf.begin() + (room - outlen))};
    EXPECT_EQ(buf[room], 0xEE) << "wrote past the output length";
    return r;
}

}  // namespace

// A NUL ends the string and is itself left unread: of the seven bytes in the first row, three are
// used and four remain. In 5 bytes of room the mark and one letter take 4, so the second letter
// fails. The hex text for a cut character needs 12 bytes after those 4, one more than the 15
// offered. Restored input comes out as the raw byte, without mark or widening.
TEST(OneShot, Conversions) {
    const size_t fail = static_cast<size_t>(-1);
    const struct {
        const char *what;
        bytes in;
        size_t room;
        int flags;
        size_t ret;
        int err;  // checked when ret fails
        size_t inlen_after;
        bytes out;
    } cases[] = {
        {"stops at NUL", b({0x61, 0x62, 0x63, 0, 0x64, 0x65, 0x66}), 64, 0, 0, 0, 4,
         cat({bom, le16("abc")})},
        {"NUL is data", b({0x61, 0x62, 0x63, 0, 0x64, 0x65, 0x66}), 64, ICV_FLAG_NUL_IS_DATA, 0, 0,
         0, cat({bom, le16({'a', 'b', 'c', 0, 'd', 'e', 'f'})})},
        {"begins with NUL", b({0, 0x41}), 64, 0, 0, 0, 2, {}},
        {"empty", {}, 64, 0, 0, 0, 0, {}},
        {"no room", ascii("abc"), 5, 0, fail, E2BIG, 2, cat({bom, le16("a")})},
        {"illegal", b({0x41, 0x80, 0x42}), 64, 0, fail, EILSEQ, 2, cat({bom, le16("A")})},
        {"illegal, replace", b({0x41, 0x80, 0x42}), 64, ICV_FLAG_REPLACE_INVALID, 1, 0, 0,
         cat({bom, le16({0x41, 0xFFFD, 0x42})})},
        {"truncated", b({0x41, 0x82}), 64, 0, fail, EINVAL, 1, cat({bom, le16("A")})},
        {"truncated, replace", b({0x41, 0x82}), 64, ICV_FLAG_REPLACE_INVALID, 1, 0, 0,
         cat({bom, le16({0x41, 0xFFFD})})},
        // Of the policies, the replacement character and the hex text of
        // illegal input (a character cut by the end of the string among it)
        // with its restoring reach the private state.
        {"illegal, hex", b({0x80, 0x41}), 64, ICV_FLAG_ILLEGAL_REPLACE_HEX, 0, 0, 0,
         cat({bom, le16("IL--80A")})},
        {"truncated, hex", b({0x41, 0x82}), 64, ICV_FLAG_ILLEGAL_REPLACE_HEX, 0, 0, 0,
         cat({bom, le16("AIL--82")})},
        {"truncated, hex, no room", b({0x41, 0x82}), 15, ICV_FLAG_ILLEGAL_REPLACE_HEX, fail, E2BIG,
         1, cat({bom, le16("A")})},
        {"NI hex bit ignored", b({0x82, 0xFA}), 64, ICV_FLAG_NON_IDENTICAL_REPLACE_HEX, 1, 0, 0,
         cat({bom, le16({0xFFFD})})},
        {"restore", ascii("IL--41"), 64, ICV_FLAG_ILLEGAL_RESTORE_HEX, 0, 0, 0, ascii("A")},
        {"NUL after illegal, replace", b({0x80, 0, 0x41}), 64, ICV_FLAG_REPLACE_INVALID, 1, 0, 2,
         cat({bom, le16({0xFFFD})})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        str_result r = iconvstr(c.in, c.room, c.flags);
        EXPECT_EQ(r.ret, c.ret);
        if (c.ret == fail) {
            // errno has a meaning only after a failure, so it is not compared otherwise.
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(r.inlen, c.inlen_after);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.outlen, c.room - c.out.size());
    }
}

TEST(OneShot, EachCallStartsAfresh) {
    // Continuing after E2BIG starts a new conversion, with its own mark.
    str_result first = iconvstr(ascii("ab"), 4, 0);
    // Four bytes hold the mark and the first letter only.
    EXPECT_EQ(first.err, E2BIG);
    EXPECT_EQ(first.inlen, 1u);
    // Nothing is carried over between calls, so a caller who joins the two outputs gets a second
    // mark in the middle of the text.
    str_result second = iconvstr(ascii("b"), 64, 0);
    EXPECT_EQ(second.out, cat({bom, le16("b")}));
}
