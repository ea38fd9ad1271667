// The C interface driving the real module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "host_test_support.hpp"

namespace {

using namespace qor_test;
using bytes = std::string;

constexpr size_t failed = static_cast<size_t>(-1);

class CApi : public testing::Test {
  protected:
    void SetUp() override {
        cd_ = qor_iconv_open("UTF-16", "Shift_JIS-2004");
        ASSERT_NE(cd_, failed_open) << qor_iconv_last_error();
    }
    void TearDown() override { EXPECT_EQ(qor_iconv_close(cd_), 0); }

    // One call over input with the given room; keeps what was written, the
    // result and errno, and the bytes of input left.
    struct call_result {
        size_t result;
        int error;
        size_t consumed;
        bytes output;
    };
    call_result convert(const bytes &input, size_t room = 64) {
        bytes in_copy = input;
        char *in = in_copy.data();
        size_t inleft = in_copy.size();
        bytes out(room, '\0');
        char *outp = out.data();
        size_t outleft = room;
        errno = 0;
        const size_t result = qor_iconv(cd_, &in, &inleft, &outp, &outleft);
        const int error = errno;
        EXPECT_EQ(static_cast<size_t>(in - in_copy.data()), input.size() - inleft);
        EXPECT_EQ(static_cast<size_t>(outp - out.data()), room - outleft);
        out.resize(room - outleft);
        return {result, error, input.size() - inleft, out};
    }

    qor_iconv_t cd_ = failed_open;
};

TEST_F(CApi, ConvertsAndMovesTheCursors) {
    const auto r = convert("A\x82\xa0\x82\xf5");
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.consumed, 5u);
    EXPECT_EQ(r.output, bytes("\xff\xfe\x41\x00\x42\x30\x4b\x30\x9a\x30", 10));
    // The same conversion goes on: no second byte-order mark.
    EXPECT_EQ(convert("\xf0\x40").output, bytes("\x40\xd8\x89\xdc", 4));
}

TEST_F(CApi, FailuresLeaveTheCursorsAtTheFailingCharacter) {
    auto r = convert(
        "A\x80"
        "B");
    EXPECT_EQ(r.result, failed);
    EXPECT_EQ(r.error, EILSEQ);
    EXPECT_EQ(r.consumed, 1u);
    EXPECT_EQ(r.output, bytes("\xff\xfe\x41\x00", 4));

    r = convert("B\x82");
    EXPECT_EQ(r.result, failed);
    EXPECT_EQ(r.error, EINVAL);
    EXPECT_EQ(r.consumed, 1u);
    EXPECT_EQ(r.output, bytes("\x42\x00", 2));

    // The composed pair needs 4 bytes; with 3 nothing of it is delivered.
    r = convert("\x82\xf5", 3);
    EXPECT_EQ(r.result, failed);
    EXPECT_EQ(r.error, E2BIG);
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_EQ(r.output, "");
}

TEST_F(CApi, ResetStartsTheOutputAgain) {
    EXPECT_EQ(convert("A").output, bytes("\xff\xfe\x41\x00", 4));
    EXPECT_EQ(qor_iconv(cd_, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(convert("A").output, bytes("\xff\xfe\x41\x00", 4));

    // The iconv(3) form with an output buffer writes nothing here.
    char out[8];
    char *outp = out;
    size_t outleft = sizeof out;
    char *no_input = nullptr;
    size_t inleft = 0;
    EXPECT_EQ(qor_iconv(cd_, &no_input, &inleft, &outp, &outleft), 0u);
    EXPECT_EQ(outp, out);
    EXPECT_EQ(outleft, sizeof out);
    EXPECT_EQ(convert("A").output, bytes("\xff\xfe\x41\x00", 4));
}

// As iconv(3): the count of this call; the total since the open by its own
// call, kept by a reset request.
TEST_F(CApi, ReturnsTheNonIdenticalCountOfTheCall) {
    EXPECT_EQ(convert("\x82\xfa").result, 1u);  // no mapping: U+FFFD
    qor_iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(convert("a\x82\xfa\x82\xfa").result, 2u);
    EXPECT_EQ(convert("").result, 0u);
    EXPECT_EQ(convert("a").result, 0u);
    EXPECT_EQ(qor_iconv_non_identical_total(cd_), 3u);
    errno = 0;
    EXPECT_EQ(qor_iconv_non_identical_total(failed_open), failed);
    EXPECT_EQ(errno, EBADF);
}

// A reset request with output room writes what ends the output: a letter
// held back for a mark, ESC ( B; all of it, or E2BIG and nothing.
TEST(CApiReset, WritesWhatEndsTheOutput) {
    struct reset_case {
        const char *to;
        bytes input;
        bytes at_reset;
    };
    for (const reset_case &t : {reset_case{"Shift_JIS-2004", "\xe3\x81\x8b", "\x82\xa9"},
                                reset_case{"ISO-2022-JP-2004", "\xe3\x81\x82", "\x1b(B"},
                                reset_case{"ISO-2022-JP-2004", "\xe3\x81\x8b", "\x1b$B$+\x1b(B"}}) {
        SCOPED_TRACE(t.to + (" " + t.at_reset));
        const qor_iconv_t cd = qor_iconv_open(t.to, "UTF-8");
        ASSERT_NE(cd, failed_open);
        bytes in = t.input;
        char *ip = in.data();
        size_t il = in.size();
        char out[16];
        char *op = out;
        size_t ol = sizeof out;
        ASSERT_EQ(qor_iconv(cd, &ip, &il, &op, &ol), 0u);
        const size_t before = static_cast<size_t>(op - out);
        size_t short_room = t.at_reset.size() - 1;
        char *sp = op;
        EXPECT_EQ(qor_iconv(cd, nullptr, nullptr, &sp, &short_room), failed);
        EXPECT_EQ(errno, E2BIG);
        EXPECT_EQ(sp, op);
        EXPECT_EQ(qor_iconv(cd, nullptr, nullptr, &op, &ol), 0u);
        EXPECT_EQ(bytes(out + before, op), t.at_reset);
        EXPECT_EQ(qor_iconv_close(cd), 0);
    }
}

TEST_F(CApi, ControlRequestsReachTheModule) {
    int flags = -1;
    EXPECT_EQ(qor_iconvctl(cd_, QOR_ICONV_CTL_GET_FLAGS, &flags), 0);
    EXPECT_EQ(flags, 0);
    int replace = QOR_ICONV_FLAG_REPLACE_INVALID;
    EXPECT_EQ(qor_iconvctl(cd_, QOR_ICONV_CTL_SET_FLAGS, &replace), 0);
    const auto r = convert(
        "A\x80"
        "B");
    EXPECT_EQ(r.consumed, 3u);
    EXPECT_EQ(r.output, bytes("\xff\xfe\x41\x00\xfd\xff\x42\x00", 8));
    errno = 0;
    EXPECT_EQ(qor_iconvctl(cd_, QOR_ICONV_CTL_SET_ALTERNATE, &replace), -1);
    EXPECT_EQ(errno, ENOTSUP);
}

TEST_F(CApi, AControlRequestWithoutItsArgumentIsRefused) {
    for (int request :
         {QOR_ICONV_CTL_GET_FLAGS, QOR_ICONV_CTL_GET_DISCARD, QOR_ICONV_CTL_GET_ALTERNATE,
          QOR_ICONV_CTL_SET_FLAGS, QOR_ICONV_CTL_SET_DISCARD, QOR_ICONV_CTL_GET_QUERY_WORD}) {
        errno = 0;
        EXPECT_EQ(qor_iconvctl(cd_, request, nullptr), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST(CApiOpen, FlagsGivenAtOpenReachTheModule) {
    qor_iconv_t cd = qor_iconv_open_flags("UTF-16", "Shift_JIS-2004", 0x302);
    ASSERT_NE(cd, failed_open);
    int flags = 0;
    EXPECT_EQ(qor_iconvctl(cd, QOR_ICONV_CTL_GET_FLAGS, &flags), 0x302);
    EXPECT_EQ(flags, 0x302);
    qor_iconv_close(cd);
}

TEST(CApiHandles, BadHandlesAndArgumentsAreRefused) {
    char text[] = "a";
    char *in = text;
    size_t inleft = 1;
    char out[8];
    char *outp = out;
    size_t outleft = sizeof out;
    for (qor_iconv_t cd : {failed_open, static_cast<qor_iconv_t>(nullptr)}) {
        errno = 0;
        EXPECT_EQ(qor_iconv(cd, &in, &inleft, &outp, &outleft), failed);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(qor_iconvctl(cd, QOR_ICONV_CTL_GET_FLAGS, &inleft), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(qor_iconv_close(cd), -1);
        EXPECT_EQ(errno, EBADF);
    }
    qor_iconv_t cd = qor_iconv_open("UTF-16", "Shift_JIS-2004");
    ASSERT_NE(cd, failed_open);
    errno = 0;
    EXPECT_EQ(qor_iconv(cd, &in, &inleft, nullptr, nullptr), failed);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(in, text);
    qor_iconv_close(cd);
}

// Converts input on cd with ample room; the output without what it began with
// (a mark) when skip says so.
bytes convert_on(qor_iconv_t cd, const bytes &input, size_t skip = 0) {
    bytes in_copy = input;
    char *in = in_copy.data();
    size_t inleft = in_copy.size();
    bytes out(16 * input.size() + 16, '\0');
    char *outp = out.data();
    size_t outleft = out.size();
    qor_iconv(cd, &in, &inleft, &outp, &outleft);
    out.resize(out.size() - outleft);
    return out.substr(std::min(skip, out.size()));
}

TEST(CApiState, AConversionGoesOnWhereAnotherStood) {
    const int hex = QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX;
    qor_iconv_t a = qor_iconv_open_flags("UTF-16", "ISO-2022-JP-2004", hex);
    qor_iconv_t b = qor_iconv_open_flags("UTF-16", "ISO-2022-JP-2004", hex);
    ASSERT_NE(a, failed_open);
    ASSERT_NE(b, failed_open);
    qor_iconv_state state{};
    ASSERT_EQ(qor_iconv_get_state(a, &state), 0);
    EXPECT_EQ(state.shift_state, 0u);
    EXPECT_EQ(state.history_size, 0);

    convert_on(a, "x\x1b$B");
    ASSERT_EQ(qor_iconv_get_state(a, &state), 0);
    EXPECT_NE(state.shift_state, 0u);
    ASSERT_EQ(state.history_size, 4);
    EXPECT_EQ(bytes(reinterpret_cast<char *>(state.history), 4), "x\x1b$B");
    // b reads 30 21 in the set a designated, and writes the hex text of 80
    // after the escape sequence as a would.
    ASSERT_EQ(qor_iconv_set_state(b, &state), 0);
    EXPECT_EQ(convert_on(b, "0!", 2), bytes("\x9c\x4e", 2));
    ASSERT_EQ(qor_iconv_set_state(b, &state), 0);
    EXPECT_EQ(convert_on(b, "\x80"), convert_on(a, "\x80"));
    // A reset request empties it.
    qor_iconv(a, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(qor_iconv_get_state(a, &state), 0);
    EXPECT_EQ(state.shift_state, 0u);
    EXPECT_EQ(state.history_size, 0);
    qor_iconv_close(a);
    qor_iconv_close(b);
}

TEST(CApiState, BadStatesAndHandlesAreRefused) {
    qor_iconv_t iso = qor_iconv_open("UTF-16", "ISO-2022-JP-2004");
    qor_iconv_t sjis = qor_iconv_open("UTF-16", "Shift_JIS-2004");
    ASSERT_NE(iso, failed_open);
    ASSERT_NE(sjis, failed_open);
    qor_iconv_state state{};
    struct refused {
        qor_iconv_t cd;
        int history_size;
        int error;
    };
    for (const refused &r :
         {refused{iso, 9, EINVAL}, refused{iso, -1, EINVAL}, refused{sjis, 1, EINVAL},
          refused{failed_open, 0, EBADF}, refused{nullptr, 0, EBADF}}) {
        state.history_size = r.history_size;
        errno = 0;
        EXPECT_EQ(qor_iconv_set_state(r.cd, &state), -1);
        EXPECT_EQ(errno, r.error);
    }
    errno = 0;
    EXPECT_EQ(qor_iconv_get_state(iso, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qor_iconv_set_state(sjis, nullptr), -1);
    EXPECT_EQ(qor_iconv_get_state(failed_open, &state), -1);
    EXPECT_EQ(errno, EBADF);
    state = qor_iconv_state{};
    EXPECT_EQ(qor_iconv_set_state(sjis, &state), 0);
    qor_iconv_close(iso);
    qor_iconv_close(sjis);
}

// Every shift state is checked by the module: a held letter it does not
// have (0x1600: letter 21 of 21, past the table) or bits it does not use
// (0xFFFFFF00) would send a later step past its tables; a set that no
// designation puts in force would be read as another. Refused, and the
// conversion goes on from the state it had.
TEST(CApiState, ShiftStatesTheModuleNeverReachesAreRefused) {
    struct state_case {
        const char *to;
        const char *from;
        unsigned shift_state;
        bool taken;
    };
    const state_case cases[] = {
        {"Shift_JIS-2004", "UTF-16", 0x1600, false},
        {"Shift_JIS-2004", "UTF-16", 0xFFFFFF00, false},
        {"Shift_JIS-2004", "UTF-16", 0x0001, false},
        {"Shift_JIS-2004", "UTF-16", 0x1500, true},
        {"EUC-JIS-2004", "UTF-16", 0x1600, false},
        {"EUC-JIS-2004", "UTF-8", 0xFFFFFF00, false},
        {"EUC-JIS-2004", "UTF-8", 0x0100, true},
        {"ISO-2022-JP-2004", "UTF-16", 0x1600, false},
        {"ISO-2022-JP-2004", "UTF-16", 0xFFFFFF00, false},
        {"ISO-2022-JP-2004", "UTF-16", 0x0006, false},
        {"ISO-2022-JP-2004", "UTF-8", 0x1505, true},
        {"UTF-16", "ISO-2022-JP-2004", 5, false},
        {"UTF-16", "ISO-2022-JP-2004", 0x0100, false},
        {"UTF-8", "ISO-2022-JP-2004", 4, true},
        {"UTF-16", "Shift_JIS-2004", 1, false},
        {"UTF-8", "EUC-JIS-2004", 0x80000000, false},
    };
    for (const state_case &t : cases) {
        SCOPED_TRACE(std::string(t.from) + " to " + t.to + " " + std::to_string(t.shift_state));
        const qor_iconv_t cd = qor_iconv_open(t.to, t.from);
        ASSERT_NE(cd, failed_open);
        qor_iconv_state state{};
        state.shift_state = t.shift_state;
        errno = 0;
        EXPECT_EQ(qor_iconv_set_state(cd, &state), t.taken ? 0 : -1);
        if (!t.taken) {
            EXPECT_EQ(errno, EINVAL);
            qor_iconv_state now{};
            ASSERT_EQ(qor_iconv_get_state(cd, &now), 0);
            EXPECT_EQ(now.shift_state, 0u);
        }
        // Whatever was taken converts and ends sound.
        char text[] = "\n";  // with its NUL, a line end in UTF-16LE
        char *in = text;
        size_t inleft = std::string(t.from) == "UTF-16" ? 2 : 1;
        char out[64];
        char *op = out;
        size_t ol = sizeof out;
        EXPECT_NE(qor_iconv(cd, &in, &inleft, &op, &ol), failed);
        EXPECT_EQ(qor_iconv(cd, nullptr, nullptr, &op, &ol), 0u);
        EXPECT_EQ(qor_iconv_close(cd), 0);
    }
}

// What get_state gives, set_state takes: a held letter, a set in force.
TEST(CApiState, EveryStateReadIsTakenBack) {
    for (const char *to : {"Shift_JIS-2004", "EUC-JIS-2004", "ISO-2022-JP-2004"}) {
        SCOPED_TRACE(to);
        const qor_iconv_t cd = qor_iconv_open(to, "UTF-8");
        ASSERT_NE(cd, failed_open);
        char text[] = "\xe3\x81\x82\xe3\x81\x8b";  // a letter, then one held back
        char *in = text;
        size_t inleft = sizeof text - 1;
        char out[64];
        char *op = out;
        size_t ol = sizeof out;
        ASSERT_NE(qor_iconv(cd, &in, &inleft, &op, &ol), failed);
        qor_iconv_state state{};
        ASSERT_EQ(qor_iconv_get_state(cd, &state), 0);
        EXPECT_NE(state.shift_state, 0u);
        EXPECT_EQ(qor_iconv_set_state(cd, &state), 0);
        EXPECT_EQ(qor_iconv_close(cd), 0);
    }
}

TEST(CApiString, ConvertsOneStringWithoutAHandle) {
    const char input[] = "abc\0def";
    char out[64];
    size_t inlen = 7;
    size_t outlen = sizeof out;
    EXPECT_EQ(qor_iconvstr("UTF-16", "Shift_JIS-2004", input, &inlen, out, &outlen, 0), 0u);
    EXPECT_EQ(inlen, 4u);
    EXPECT_EQ(bytes(out, sizeof out - outlen), bytes("\xff\xfe\x61\x00\x62\x00\x63\x00", 8));

    inlen = 7;
    outlen = sizeof out;
    EXPECT_EQ(qor_iconvstr("UTF-16", "Shift_JIS-2004", input, &inlen, out, &outlen,
                           QOR_ICONV_FLAG_NUL_IS_DATA),
              0u);
    EXPECT_EQ(inlen, 0u);
    EXPECT_EQ(sizeof out - outlen, 16u);

    inlen = 3;
    outlen = sizeof out;
    errno = 0;
    EXPECT_EQ(qor_iconvstr("UTF-16",
                           "A\x80"
                           "B",
                           "A\x80"
                           "B",
                           &inlen, out, &outlen, 0),
              failed);
    EXPECT_EQ(errno, EINVAL);  // the name, not the input
    errno = 0;
    EXPECT_EQ(qor_iconvstr("UTF-16", "Shift_JIS-2004",
                           "A\x80"
                           "B",
                           &inlen, out, &outlen, 0),
              failed);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(inlen, 2u);
    errno = 0;
    EXPECT_EQ(qor_iconvstr("UTF-32", "Shift_JIS-2004", "a", &inlen, out, &outlen, 0), failed);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
