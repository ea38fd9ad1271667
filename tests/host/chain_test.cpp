// A pair without a module of its own, converted by two modules through
// UTF-8: the same output as the two conversions one after the other, the
// input consumed only up to the output written, faults placed in the input,
// and counts and reset across both.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include "qor/qoriconv.h"

namespace {

using bytes = std::string;
constexpr size_t failed = static_cast<size_t>(-1);
const qor_iconv_t failed_open = reinterpret_cast<qor_iconv_t>(-1);

struct call {
    size_t result;
    int error;
    size_t consumed;
    bytes output;
    qor_iconv_report report;
};

call convert(qor_iconv_t cd, const bytes &input, size_t room = 4096) {
    bytes in_copy = input;
    char *in = in_copy.data();
    size_t inleft = in_copy.size();
    bytes out(room, '\0');
    char *outp = out.data();
    size_t outleft = room;
    errno = 0;
    const size_t result = qor_iconv(cd, &in, &inleft, &outp, &outleft);
    const int error = result == failed ? errno : 0;
    call c{result, error, input.size() - inleft, out.substr(0, room - outleft), {}};
    EXPECT_EQ(qor_iconv_get_report(cd, &c.report), 0);
    return c;
}

// The whole text through one open conversion, with a flag word: output and
// the errno at which it stopped (0 when it did not).
std::pair<bytes, int> whole(const char *to, const char *from, const bytes &input, int flags = 0) {
    const qor_iconv_t cd = qor_iconv_open_flags(to, from, flags);
    EXPECT_NE(cd, failed_open) << qor_iconv_last_error();
    const call c = convert(cd, input, 1 << 16);
    bytes out = c.output;
    if (c.error == 0) {
        char buf[64];
        char *p = buf;
        size_t left = sizeof buf;
        qor_iconv(cd, nullptr, nullptr, &p, &left);
        out.append(buf, sizeof buf - left);
    }
    qor_iconv_close(cd);
    return {out, c.error};
}

// The two conversions one after the other.
bytes through_utf8(const char *to, const char *from, const bytes &input) {
    const auto [middle, e1] = whole("UTF-8", from, input);
    EXPECT_EQ(e1, 0);
    const auto [out, e2] = whole(to, "UTF-8", middle);
    EXPECT_EQ(e2, 0);
    return out;
}

// A text with ASCII, kana, kanji, a character of two code points (か゚),
// a letter that takes a mark, and a plane-2 kanji.
const bytes sjis_text = "ab\n\x82\xa0\x82\xf5\x88\x9f\x82\xa9 \x86\x7b\xf0\x40z\n";

TEST(Chain, SameOutputAsTwoConversionsForEveryPairWithoutAModule) {
    const char *forms[] = {"Shift_JIS-2004", "EUC-JIS-2004", "ISO-2022-JP-2004"};
    for (const char *from : forms) {
        const bytes input = std::string(from) == "Shift_JIS-2004"
                                ? sjis_text
                                : through_utf8(from, "Shift_JIS-2004", sjis_text);
        for (const char *to : forms) {
            SCOPED_TRACE(std::string(from) + " -> " + to);
            const auto [out, error] = whole(to, from, input);
            EXPECT_EQ(error, 0);
            EXPECT_EQ(out, through_utf8(to, from, input));
        }
    }
}

// At every output room, each call's output is that of the input it consumed:
// glibc's E2BIG pattern, for a caller that keeps the output of consumed input.
TEST(Chain, OutputOfEveryCallMatchesTheInputItConsumed) {
    const bytes expected = through_utf8("ISO-2022-JP-2004", "Shift_JIS-2004", sjis_text);
    // From the longest unit of ISO-2022-JP-2004 output on: ESC $ ( Q and a code.
    for (size_t room = 6; room <= 20; ++room) {
        SCOPED_TRACE(room);
        const qor_iconv_t cd = qor_iconv_open("ISO-2022-JP-2004", "Shift_JIS-2004");
        ASSERT_NE(cd, failed_open);
        bytes out;
        size_t at = 0;
        for (int calls = 0; at < sjis_text.size() && calls < 1000; ++calls) {
            const call c = convert(cd, sjis_text.substr(at), room);
            ASSERT_TRUE(c.error == 0 || c.error == E2BIG) << c.error;
            ASSERT_TRUE(c.consumed > 0 || c.error == 0) << "no progress at " << at;
            at += c.consumed;
            out += c.output;
        }
        char buf[16];
        char *p = buf;
        size_t left = sizeof buf;
        ASSERT_EQ(qor_iconv(cd, nullptr, nullptr, &p, &left), 0u);
        out.append(buf, sizeof buf - left);
        EXPECT_EQ(out, expected);
        qor_iconv_close(cd);
    }
}

TEST(Chain, FaultsArePlacedInTheInput) {
    // Halfwidth katakana has no code in ISO-2022-JP-2004: the second half's
    // fault, at the kana's byte of the input.
    const qor_iconv_t cd = qor_iconv_open_flags("ISO-2022-JP-2004", "Shift_JIS-2004",
                                                QOR_ICONV_FLAG_NON_IDENTICAL_FAIL);
    ASSERT_NE(cd, failed_open);
    call c = convert(cd, "ab\x82\xa0\xb1z");
    EXPECT_EQ(c.error, EILSEQ);
    EXPECT_EQ(c.consumed, 4u);
    EXPECT_EQ(c.output, "ab\x1b$B$\"");
    EXPECT_EQ(c.report.first.kind, QOR_ICONV_FAULT_UNMAPPED);
    EXPECT_EQ(c.report.first.offset, 4u);
    EXPECT_EQ(c.report.first.length, 1u);
    EXPECT_EQ(c.report.first_unmapped.offset, 4u);
    // The first half's: an illegal byte, and a character cut by the end.
    c = convert(cd, "a\x82\xa0\xff");
    EXPECT_EQ(c.error, EILSEQ);
    EXPECT_EQ(c.consumed, 3u);
    EXPECT_EQ(c.report.first.kind, QOR_ICONV_FAULT_ILLEGAL);
    EXPECT_EQ(c.report.first.offset, 3u);
    c = convert(cd, "a\x82");
    EXPECT_EQ(c.error, EINVAL);
    EXPECT_EQ(c.consumed, 1u);
    EXPECT_EQ(c.report.first.kind, QOR_ICONV_FAULT_TRUNCATED);
    EXPECT_EQ(c.report.first.offset, 1u);
    qor_iconv_close(cd);
}

TEST(Chain, PoliciesAndCountsAcrossBothHalves) {
    // Dropped where either half meets it: the illegal byte in the first, the
    // kana in the second. The result counts the character without a code,
    // as a module's does (a dropped illegal byte is not a conversion).
    const int drop = QOR_ICONV_FLAG_ILLEGAL_DISCARD | QOR_ICONV_FLAG_NON_IDENTICAL_DISCARD;
    qor_iconv_t cd = qor_iconv_open_flags("ISO-2022-JP-2004", "Shift_JIS-2004", drop);
    ASSERT_NE(cd, failed_open);
    call c = convert(cd,
                     "a\xff"
                     "b\xb1"
                     "c");
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.output, "abc");
    EXPECT_EQ(c.result, 1u);
    EXPECT_EQ(c.report.illegal, 1u);
    EXPECT_EQ(c.report.unmapped, 1u);
    EXPECT_EQ(c.report.first.offset, 1u);
    EXPECT_EQ(c.report.first_unmapped.offset, 3u);
    EXPECT_EQ(convert(cd, "\xb1").result, 1u);
    EXPECT_EQ(qor_iconv_non_identical_total(cd), 2u);
    qor_iconv_close(cd);
    // A replaced illegal byte is the output's own replacement, under a strict
    // policy for characters without a code too, and counted once.
    cd = qor_iconv_open_flags("EUC-JIS-2004", "Shift_JIS-2004",
                              QOR_ICONV_FLAG_REPLACE_INVALID | QOR_ICONV_FLAG_NON_IDENTICAL_FAIL);
    ASSERT_NE(cd, failed_open);
    c = convert(cd,
                "a\xff"
                "b");
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.output, "a?b");
    EXPECT_EQ(c.result, 1u);
    EXPECT_EQ(c.report.illegal, 1u);
    EXPECT_EQ(c.report.unmapped, 0u);
    qor_iconv_close(cd);
    // Hex text of an illegal byte comes through as text, and back to the byte.
    EXPECT_EQ(
        whole("EUC-JIS-2004", "Shift_JIS-2004", "a\xff", QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX).first,
        "aIL--FF");
    EXPECT_EQ(whole("EUC-JIS-2004", "Shift_JIS-2004", "aIL--FF", QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX)
                  .first,
              "a\xff");
}

TEST(Chain, ResetFlushesTheOutputAndStartsAfresh) {
    const qor_iconv_t cd = qor_iconv_open("ISO-2022-JP-2004", "EUC-JIS-2004");
    ASSERT_NE(cd, failed_open);
    EXPECT_EQ(convert(cd, "\xa4\xa2").output, "\x1b$B$\"");
    char buf[8];
    char *p = buf;
    size_t left = 2;  // too little for ESC ( B: nothing written, nothing changed
    EXPECT_EQ(qor_iconv(cd, nullptr, nullptr, &p, &left), failed);
    EXPECT_EQ(errno, E2BIG);
    left = sizeof buf;
    EXPECT_EQ(qor_iconv(cd, nullptr, nullptr, &p, &left), 0u);
    EXPECT_EQ(bytes(buf, sizeof buf - left), "\x1b(B");
    EXPECT_EQ(convert(cd, "\xa4\xa2").output, "\x1b$B$\"");
    int flags = 0;
    EXPECT_EQ(qor_iconvctl(cd, QOR_ICONV_CTL_GET_FLAGS, &flags), 0);
    qor_iconv_close(cd);
    // Names no module chain reaches fail as before.
    EXPECT_EQ(qor_iconv_open("EUC-JIS-2004", "NO-SUCH"), failed_open);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(std::string(qor_iconv_last_error()).rfind("no conversion ", 0), 0u);
}

// Hex text is restored wherever the chain's own steps cut its middle bytes.
TEST(Chain, HexTextAcrossTheStepsIsRestored) {
    for (size_t at = 16370; at <= 16390; ++at) {
        SCOPED_TRACE(at);
        const bytes input = bytes(at, 'a') + "IL--FF" + bytes(20, 'b');
        const auto [out, error] =
            whole("EUC-JIS-2004", "Shift_JIS-2004", input, QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(out, bytes(at, 'a') + "\xff" + bytes(20, 'b'));
    }
}

// The state calls read and set the input's state: the first half's.
TEST(Chain, StateIsTheInputsState) {
    const qor_iconv_t cd = qor_iconv_open("EUC-JIS-2004", "ISO-2022-JP-2004");
    ASSERT_NE(cd, failed_open);
    EXPECT_EQ(convert(cd, "\x1b$B$\"").output, "\xa4\xa2");
    qor_iconv_state kanji{};
    ASSERT_EQ(qor_iconv_get_state(cd, &kanji), 0);
    EXPECT_NE(kanji.shift_state, 0u);
    const qor_iconv_state ascii{};
    ASSERT_EQ(qor_iconv_set_state(cd, &ascii), 0);
    EXPECT_EQ(convert(cd, "$\"").output, "$\"");
    ASSERT_EQ(qor_iconv_set_state(cd, &kanji), 0);
    EXPECT_EQ(convert(cd, "$\"").output, "\xa4\xa2");
    qor_iconv_close(cd);
}

// The one-shot conversion chains too, with its own rules: a character cut by
// the end becomes hex text under the hex flag, and comes back as bytes.
TEST(Chain, OneShotConversion) {
    const auto oneshot = [](const char *to, const char *from, const bytes &in, int flags,
                            size_t room = 256) {
        bytes out(room, '\0');
        size_t inlen = in.size();
        size_t outlen = room;
        errno = 0;
        const size_t r = qor_iconvstr(to, from, in.data(), &inlen, out.data(), &outlen, flags);
        return std::tuple{r, r == failed ? errno : 0, in.size() - inlen,
                          out.substr(0, room - outlen)};
    };
    const int nul = QOR_ICONV_FLAG_NUL_IS_DATA;
    EXPECT_EQ(std::get<3>(oneshot("EUC-JIS-2004", "Shift_JIS-2004", sjis_text, nul)),
              through_utf8("EUC-JIS-2004", "Shift_JIS-2004", sjis_text));
    const auto [r, error, consumed, out] = oneshot("EUC-JIS-2004", "Shift_JIS-2004", "a\x82",
                                                   nul | QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(out, "aIL--82");
    EXPECT_EQ(std::get<3>(oneshot("Shift_JIS-2004", "EUC-JIS-2004", out,
                                  nul | QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX)),
              "a\x82");
    // A replaced illegal byte counts once; a cut character fails after the
    // output of what came before it.
    const auto replaced =
        oneshot("EUC-JIS-2004", "Shift_JIS-2004", "a\xff", nul | QOR_ICONV_FLAG_REPLACE_INVALID);
    EXPECT_EQ(std::get<0>(replaced), 1u);
    EXPECT_EQ(std::get<3>(replaced), "a?");
    const auto cut = oneshot("EUC-JIS-2004", "Shift_JIS-2004", "a\x82\xa0\x82", nul);
    EXPECT_EQ(std::get<1>(cut), EINVAL);
    EXPECT_EQ(std::get<2>(cut), 3u);
    EXPECT_EQ(std::get<3>(cut), "a\xa4\xa2");
    // Too little room: the input consumed is that of the output written.
    const auto small = oneshot("EUC-JIS-2004", "Shift_JIS-2004", "ab\x82\xa0\x82\xa2", nul, 4);
    EXPECT_EQ(std::get<1>(small), E2BIG);
    EXPECT_EQ(std::get<2>(small), 4u);
    EXPECT_EQ(std::get<3>(small), "ab\xa4\xa2");
}

}  // namespace
