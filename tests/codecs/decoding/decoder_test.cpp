// The EUC-JIS-2004 and ISO-2022-JP-2004 decoders through their modules: each
// kind of bad input under each policy, input cut across calls at every byte,
// little output room, the set in force across calls, the escape-sequence
// history in the hex text, and hex restore.
#include <string>
#include <vector>

#include "decoder_module.h"

namespace {

using namespace qor_decoders;

constexpr int FAIL = 0;
constexpr int REPLACE = ICV_FLAG_REPLACE_INVALID;
constexpr int HEX = ICV_FLAG_ILLEGAL_REPLACE_HEX;
constexpr int DROP = ICV_FLAG_ILLEGAL_DISCARD;
constexpr int NI_HEX = ICV_FLAG_NON_IDENTICAL_REPLACE_HEX;

// Illegal input: the offset at which it fails with no flag, and the text
// under U+FFFD, hex text and dropping.
struct illegal_case {
    const decoder_module &(*module)();
    std::string in;
    size_t at;
    std::u16string replaced, hex, dropped;
    const char *what;
};

const illegal_case illegal_cases[] = {
    {euc, "a\x80z", 1, u"a\uFFFDz", u"aIL--80z", u"az", "a byte that starts nothing"},
    {euc, "x\xff", 1, u"x\uFFFD", u"xIL--FF", u"x", "0xFF"},
    {euc,
     "\xa1"
     "Az",
     0, u"\uFFFDAz", u"IL--A1Az", u"Az", "a pair byte before ASCII"},
    {euc, "\xa4\xa2\xfe\x41", 2, u"\u3042\uFFFDA", u"\u3042IL--FEA", u"\u3042A",
     "the last pair byte before ASCII"},
    {euc,
     "\x8e"
     "Az",
     0, u"\uFFFDAz", u"IL--8EAz", u"Az", "SS2 before no katakana byte"},
    {euc, "\x8e\xe0\xa1", 0, u"\uFFFD\u71F9", u"IL--8E\u71F9", u"\u71F9",
     "SS2 before a pair: the pair is read"},
    {euc, "\x8f\xa2\xa1z", 0, u"\uFFFDz", u"IL--8FIL--A2IL--A1z", u"z",
     "SS3 and a pair of a row plane 2 lacks: one sequence"},
    {euc, "z\x8f\x41", 1, u"z\uFFFDA", u"zIL--8FA", u"zA", "SS3 before ASCII, last"},
    {euc,
     "\x8f\xa1"
     "Az",
     0, u"\uFFFD\uFFFDAz", u"IL--8FIL--A1Az", u"Az", "SS3 and a pair byte before ASCII"},
    {iso, "\x1b$B\x80", 3, u"\uFFFD", u"IL--1BIL--24IL--42IL--80", u"",
     "a byte after ESC $ B: the prefix"},
    {iso, "\x1b$B-!0!", 3, u"\uFFFD\u4E9C", u"IL--1BIL--24IL--42IL--2DIL--21\u4E9C", u"\u4E9C",
     "a plane-1 pair outside JIS X 0208 under ESC $ B: both bytes"},
    {iso, "\x1b$(P\"!!!", 4, u"\uFFFD\U00020089", u"IL--1BIL--24IL--28IL--50IL--22IL--21\U00020089",
     u"\U00020089", "a pair of a row plane 2 lacks"},
    {iso, "\x1b$B!\t!!", 3, u"\uFFFD\uFFFD\u3000", u"IL--1BIL--24IL--42IL--21IL--09\u3000",
     u"\u3000", "a control byte after a first byte"},
    {iso, "\x1b$B!\n!!", 3, u"\uFFFD\n\u3000", u"IL--1BIL--24IL--42IL--21\n\u3000", u"\n\u3000",
     "a line end after a first byte is kept"},
    {iso, "\x1b$B \x80", 3, u"\uFFFD\uFFFD", u"IL--1BIL--24IL--42IL--20IL--80", u"",
     "a space in a two-byte set"},
    {iso, "\x1bXa", 0, u"\uFFFDXa", u"IL--1BXa", u"Xa", "an ESC that designates nothing"},
    {iso, "a\x1b(I!", 1, u"a\uFFFD(I!", u"aIL--1B(I!", u"a(I!", "ESC ( I is not read"},
    {iso, "\x1b(J\\\x80", 4, u"\u00A5\uFFFD", u"\u00A5IL--80", u"\u00A5",
     "a byte not right after the sequence has no prefix"},
    {iso, "\xa4\xa2", 0, u"\uFFFD\uFFFD", u"IL--A4IL--A2", u"", "bytes above 0x7F"},
};

TEST(DecoderPolicies, EachIllegalCaseUnderEachPolicy) {
    for (const illegal_case &c : illegal_cases) {
        const decoder_module &m = c.module();
        SCOPED_TRACE(std::string(m.name) + ": " + c.what);
        const result failed = convert(m, c.in, FAIL);
        EXPECT_TRUE(failed.failed());
        EXPECT_EQ(failed.err, EILSEQ);
        EXPECT_EQ(failed.consumed, c.at);
        // Everything before the failing byte is delivered.
        EXPECT_EQ(failed.text, convert(m, c.in.substr(0, c.at)).text);
        for (const auto &[flags, want] :
             {std::pair{REPLACE, c.replaced}, std::pair{HEX, c.hex}, std::pair{DROP, c.dropped}}) {
            const result r = convert(m, c.in, flags);
            EXPECT_FALSE(r.failed()) << "flags " << flags;
            EXPECT_EQ(r.err, EILSEQ) << "flags " << flags;
            EXPECT_EQ(r.consumed, c.in.size()) << "flags " << flags;
            EXPECT_EQ(r.text, want) << "flags " << flags;
        }
    }
}

// Input that ends inside a character or an escape sequence.
struct cut_case {
    const decoder_module &(*module)();
    std::string in;
    size_t at;
};

const cut_case cut_cases[] = {
    {euc, "a\xa4", 1},     {euc, "a\x8e", 1},  {euc, "a\x8f", 1},
    {euc, "a\x8f\xa1", 1}, {iso, "a\x1b", 1},  {iso, "a\x1b$", 1},
    {iso, "a\x1b$(", 1},   {iso, "a\x1b(", 1}, {iso, "\x1b$B!!!", 5},
};

TEST(DecoderPolicies, CutInputIsTruncated) {
    for (const cut_case &c : cut_cases) {
        const decoder_module &m = c.module();
        SCOPED_TRACE(std::string(m.name) + ": " + c.in);
        for (int flags : {FAIL, HEX, DROP}) {
            const result r = convert(m, c.in, flags);
            EXPECT_TRUE(r.failed());
            EXPECT_EQ(r.err, EINVAL);
            EXPECT_EQ(r.consumed, c.at);
        }
        const result r = convert(m, c.in, REPLACE);
        EXPECT_FALSE(r.failed());
        EXPECT_EQ(r.consumed, c.in.size());
        EXPECT_EQ(r.text, convert(m, c.in.substr(0, c.at)).text + u"\uFFFD");
    }
}

TEST(DecoderMapping, EachSetAndFormReadsItsCharacters) {
    struct good_case {
        const decoder_module &(*module)();
        std::string in;
        std::u16string text;
    };
    const good_case cases[] = {
        {euc, "a\\~\x8e\xb1\xa4\xa2\xa4\xf7\x8f\xa1\xa1\x8f\xfe\xf6",
         u"a\\~\uFF71\u3042\u304B\u309A\U00020089\U0002A6B2"},
        {euc, "\xa4\xfc", u"\uFFFD"},  // a position without a character
        {iso, "a\\~\x1b(J\\~a\x1b(B\\~", u"a\\~\u00A5\u203Ea\\~"},
        {iso, "\x1b$B0!\x1b$@0!\x1b$(Q-!\x1b$(O-!\x1b$(P!!\x1b(Bz",
         u"\u4E9C\u4E9C\u2460\u2460\U00020089z"},
        {iso, "\x1b$(Q$w\r\n$w", u"\u304B\u309A\r\n\u304B\u309A"},
        {iso, "\x1b$(Q$|", u"\uFFFD"},
    };
    for (const good_case &c : cases) {
        const result r = convert(c.module(), c.in);
        EXPECT_FALSE(r.failed()) << c.in;
        EXPECT_EQ(r.text, c.text) << c.in;
    }
}

// Texts that hold every kind of step, with the flags they are read under.
struct text_case {
    const decoder_module &(*module)();
    std::string in;
    int flags;
};

const text_case texts[] = {
    {euc,
     "a\xa4\xa2\x8e\xb1\x8f\xa1\xa1\xa4\xf7\x80\x8f\xa2\xa1\xa1"
     "Az\xa4\xfc",
     HEX | NI_HEX},
    {iso, "a\x1b$B0!\x1b(J\\\x1b$(Q-!$w\x1b$(P!!\x1b(Bz", FAIL},
    {iso, "\x1b$B\x80\x80!!\x1b&@\x1b$B\x80\x1b$(Q$|\x1b(B\x1bX", HEX | NI_HEX},
    {iso, "\x1b$(P\"!!\n!!\x1b$B-!", HEX},
};

// The output does not depend on where the input is cut into calls: a
// designation, an escape sequence or a pair cut at the end of a call is read
// whole from the next.
TEST(DecoderStreaming, CutAtEveryByte) {
    for (const text_case &t : texts) {
        const decoder_module &m = t.module();
        const result whole = convert(m, t.in, t.flags);
        ASSERT_FALSE(whole.failed()) << t.in;
        for (size_t k = 1; k < t.in.size(); ++k) {
            const result r = convert(m, t.in, t.flags, {k});
            EXPECT_FALSE(r.failed()) << m.name << " cut at " << k;
            EXPECT_EQ(r.text, whole.text) << m.name << " cut at " << k;
        }
        // Every byte a call of its own.
        std::vector<size_t> every;
        for (size_t k = 1; k < t.in.size(); ++k) {
            every.push_back(k);
        }
        EXPECT_EQ(convert(m, t.in, t.flags, every).text, whole.text) << m.name;
    }
}

// Nor on the output room: a character, a hex text or an escape-sequence
// prefix that does not fit is retried whole, its bytes stored in the history
// once (a byte stored twice would hide the prefix of the retried text).
TEST(DecoderStreaming, EveryOutputRoom) {
    for (const text_case &t : texts) {
        const decoder_module &m = t.module();
        const result whole = convert(m, t.in, t.flags);
        for (size_t room = 1; room <= 64; ++room) {
            const result r = convert(m, t.in, t.flags, {}, room);
            EXPECT_FALSE(r.failed()) << m.name << " room " << room;
            EXPECT_EQ(r.text, whole.text) << m.name << " room " << room;
        }
    }
    EXPECT_EQ(convert(iso(), "\x1b$B\x80\x80", HEX, {}, 30).text,
              u"IL--1BIL--24IL--42IL--80IL--80");
}

TEST(DecoderHistory, PrefixOfTheSequenceRightBefore) {
    // The prefix and the byte's own text: 4 texts of 6 units.
    const result r = convert(iso(), "\x1b$B\x80", HEX);
    EXPECT_EQ(r.text, u"IL--1BIL--24IL--42IL--80");
    EXPECT_EQ(r.text.size(), 24u);
    EXPECT_EQ(r.raw.size(), 2u + 48u);
    // A history ending 1B 26 40 1B 24 42 gives the first match of the list,
    // ESC $ B, not the longer sequence.
    EXPECT_EQ(convert(iso(), "\x1b&@\x1b$B\x80", HEX).text, u"IL--1B&@IL--1BIL--24IL--42IL--80");
    // A pair without a character right after a sequence: the prefix comes
    // before the first byte's text, in the letters of its kind.
    EXPECT_EQ(convert(iso(), "\x1b$(Q$|", NI_HEX).text, u"NI--1BNI--24NI--28NI--51NI--24NI--7C");
    // Only right after: a second bad byte, or one after a character, has none.
    EXPECT_EQ(convert(iso(), "\x1b$(P!!\x80", HEX).text, u"\U00020089IL--80");
}

TEST(DecoderHistory, SetInForceLastsUntilReset) {
    const decoder_module &m = iso();
    icv_state *st = m.open_attr(HEX, nullptr);
    ASSERT_NE(st, ICV_OPEN_FAILED);
    std::string raw;
    EXPECT_FALSE(stream(m, st, "\x1b$B", {}, 64, raw).failed());
    EXPECT_FALSE(stream(m, st, "!!", {}, 64, raw).failed());
    EXPECT_EQ(units_of(raw), u"\u3000");
    EXPECT_EQ(m.iconv(st, nullptr, nullptr, nullptr, nullptr), 0u);
    // After the reset: ASCII, the mark again, and no sequence in the history.
    raw.clear();
    EXPECT_FALSE(stream(m, st, "!!", {}, 64, raw).failed());
    EXPECT_EQ(raw.substr(0, 2), "\xff\xfe");
    EXPECT_EQ(units_of(raw), u"!!");
    EXPECT_FALSE(stream(m, st, "\x1b$B", {}, 64, raw).failed());
    EXPECT_EQ(m.iconv(st, nullptr, nullptr, nullptr, nullptr), 0u);
    raw.clear();
    EXPECT_FALSE(stream(m, st, "\x80", {}, 64, raw).failed());
    EXPECT_EQ(units_of(raw), u"IL--80");
    m.close(st);
}

// Hex text in the input becomes the byte it stands for: in EUC-JIS-2004 as
// ASCII, in ISO-2022-JP-2004 in the single-byte sets only.
TEST(DecoderRestore, HexTextBecomesItsByte) {
    const int restore = ICV_FLAG_ILLEGAL_RESTORE_HEX | ICV_FLAG_NON_IDENTICAL_RESTORE_HEX;
    EXPECT_EQ(convert(euc(), "aIL--80NI--A4z", restore).raw, std::string("\xff\xfe"
                                                                         "a\x00\x80\xa4z\x00",
                                                                         8));
    EXPECT_EQ(convert(iso(), "a\x1b(JIL--8F", restore).raw, std::string("\xff\xfe"
                                                                        "a\x00\x8f",
                                                                        5));
    // In a two-byte set the letters are pairs like any other.
    EXPECT_EQ(convert(iso(), "\x1b$BIL--80", restore).text, convert(iso(), "\x1b$BIL--80").text);
    // A form cut by the end of the call's input is not restored.
    EXPECT_EQ(convert(euc(), "IL--8", restore).text, u"IL--8");
}

}  // namespace
