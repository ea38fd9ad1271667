// iconv(3) of glibc converting Shift_JIS-2004 through the gconv module; the
// test runs with GCONV_PATH naming the build's gconv folder.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

struct Call {
    size_t result;
    int error;        // errno when result is (size_t)-1, else 0
    size_t consumed;  // input bytes consumed
    size_t inleft;    // input bytes left
    Bytes out;        // bytes written
};

class Conversion {
  public:
    Conversion(const char *to, const char *from = "SHIFT_JIS-2004") : cd_(iconv_open(to, from)) {}
    ~Conversion() {
        if (ok())
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != (iconv_t)-1; }

    Call convert(const Bytes &in, size_t room = 4096) {
        std::vector<char> input(in.begin(), in.end()), out(room);
        char *ip = input.data(), *op = out.data();
        size_t il = input.size(), ol = room;
        errno = 0;
        const size_t r = iconv(cd_, &ip, &il, &op, &ol);
        return {r, r == (size_t)-1 ? errno : 0, static_cast<size_t>(ip - input.data()), il,
                Bytes(out.data(), op)};
    }
    // The reset request; room 0 makes it the form without an output buffer.
    Call reset(size_t room = 64) {
        std::vector<char> out(room + 1);
        char *op = out.data();
        size_t ol = room;
        errno = 0;
        const size_t r = room == 0 ? iconv(cd_, nullptr, nullptr, nullptr, nullptr)
                                   : iconv(cd_, nullptr, nullptr, &op, &ol);
        return {r, r == (size_t)-1 ? errno : 0, 0, 0, Bytes(out.data(), op)};
    }

  private:
    iconv_t cd_;
};

const Bytes kText = "A\x82\xa0\x82\xf5";  // A, U+3042, U+304B U+309A
const Bytes kTextUtf16 = Bytes("\xff\xfe\x41\x00\x42\x30\x4b\x30\x9a\x30", 10);
const Bytes kTextUtf8 = "A\xe3\x81\x82\xe3\x81\x8b\xe3\x82\x9a";

TEST(Iconv3, ConvertsToUtf16WithTheModulesMarkAndThroughInternalToUtf8) {
    for (const char *name : {"SHIFT_JIS-2004", "SJIS-2004", "shift_jis-2004"}) {
        Conversion utf16("UTF-16", name), utf8("UTF-8", name);
        ASSERT_TRUE(utf16.ok() && utf8.ok()) << name;
        const Call a = utf16.convert(kText), b = utf8.convert(kText);
        EXPECT_EQ(a.result, 0u);
        EXPECT_EQ(a.out, kTextUtf16);
        EXPECT_EQ(b.result, 0u);
        EXPECT_EQ(b.out, kTextUtf8);
    }
    // the mark comes once: later calls go on without it
    Conversion utf16("UTF-16");
    EXPECT_EQ(utf16.convert("A").out, Bytes("\xff\xfe\x41\x00", 4));
    EXPECT_EQ(utf16.convert("B").out, Bytes("\x42\x00", 2));
}

TEST(Iconv3, IllegalInputStopsAtTheBadByte) {
    struct Case {
        Bytes in;
        size_t at;
        Bytes before;  // UTF-8 written before it
    } cases[] = {
        {"AB\x80"
         "C",
         2, "AB"},
        {"\xa0", 0, ""},
        {"\x82\xa0\xfd", 2, "\xe3\x81\x82"},
        {"A\x82\x20", 1, "A"},  // lead byte with a bad trail byte
        {"\xff\x41", 0, ""},
    };
    for (const char *to : {"UTF-8", "UTF-16"}) {
        for (const Case &c : cases) {
            Conversion cv(to);
            const Call r = cv.convert(c.in);
            EXPECT_EQ(r.result, (size_t)-1) << to << " " << c.at;
            EXPECT_EQ(r.error, EILSEQ);
            EXPECT_EQ(r.consumed, c.at);
            if (Bytes(to) == "UTF-8") {
                EXPECT_EQ(r.out, c.before);
            }
        }
    }
}

TEST(Iconv3, InputEndingInsideACharacterLeavesTheLeadByteForTheNextCall) {
    for (const char *to : {"UTF-8", "UTF-16"}) {
        Conversion cv(to);
        const Call a = cv.convert("A\x82");
        EXPECT_EQ(a.result, (size_t)-1);
        EXPECT_EQ(a.error, EINVAL);
        EXPECT_EQ(a.consumed, 1u);
        EXPECT_EQ(a.inleft, 1u);
        const Call b = cv.convert("\x82\xa0");
        EXPECT_EQ(b.result, 0u);
        EXPECT_EQ(b.consumed, 2u);
        const Bytes expected =
            Bytes(to) == "UTF-8" ? Bytes("A\xe3\x81\x82") : Bytes("\xff\xfe\x41\x00\x42\x30", 6);
        EXPECT_EQ(a.out + b.out, expected);
    }
}

TEST(Iconv3, IgnoreDropsIllegalBytesAndFailsWithEilseqAtTheEnd) {
    // the lead byte alone is dropped; its bad trail byte is read again
    const Bytes in =
        "A\x80"
        "B\x82 C\xfd";
    for (const char *to : {"UTF-8//IGNORE", "UTF-16//IGNORE"}) {
        Conversion cv(to);
        const Call r = cv.convert(in);
        EXPECT_EQ(r.result, (size_t)-1) << to;
        EXPECT_EQ(r.error, EILSEQ);
        EXPECT_EQ(r.inleft, 0u);
        Conversion plain(Bytes(to).substr(0, Bytes(to).find('/')).c_str());
        EXPECT_EQ(r.out, plain.convert("AB C").out);
        // nothing more is reported once the drop has been
        EXPECT_EQ(cv.convert("D").result, 0u);
    }
    // a drop made in a call that then ran out of room is reported when the
    // conversion completes
    Conversion cv("UTF-8//IGNORE");
    const Call a = cv.convert(
        "\x80"
        "ABCD",
        2);
    EXPECT_EQ(a.error, E2BIG);
    EXPECT_EQ(a.out, "AB");
    const Call b = cv.convert("CD");
    EXPECT_EQ(b.error, EILSEQ);
    EXPECT_EQ(b.out, "CD");
    // a truncated last character is not dropped
    Conversion t("UTF-8//IGNORE");
    EXPECT_EQ(t.convert("A\x82").error, EINVAL);
}

// A code without a character: glibc's rules, with glibc's own SHIFT_JISX0213
// converter as the oracle: EILSEQ at its start, everything before written,
// also under //TRANSLIT (which concerns the encoding written). Under
// //IGNORE it is dropped whole and counted; glibc's own converter drops its
// first byte only and reads the second with the byte after it as a
// character (FA 42 here), which this bridge does not copy.
TEST(Iconv3, CodesWithoutACharacterFailUnlessSkipped) {
    const Bytes in =
        "A\x82\xfa"
        "B\xfc\xf5";  // two positions without a character
    for (const Bytes to : {"UTF-8", "UTF-16", "UTF-8//TRANSLIT"}) {
        Conversion cv(to.c_str()), glibc(to.c_str(), "SHIFT_JISX0213");
        const Call r = cv.convert(in), g = glibc.convert(in);
        EXPECT_EQ(r.result, (size_t)-1) << to;
        EXPECT_EQ(r.error, EILSEQ) << to;
        EXPECT_EQ(r.consumed, 1u) << to;
        EXPECT_EQ(r.consumed, g.consumed) << to;
        EXPECT_EQ(r.error, g.error) << to;
        if (to != "UTF-16") {  // glibc writes its own mark
            EXPECT_EQ(r.out, g.out) << to;
        }
    }
    for (const char *to : {"UTF-8//IGNORE", "UTF-16//IGNORE"}) {
        Conversion cv(to);
        const Call r = cv.convert(in);
        EXPECT_EQ(r.error, EILSEQ) << to;
        EXPECT_EQ(r.inleft, 0u) << to;
        Conversion plain(Bytes(to).substr(0, Bytes(to).find('/')).c_str());
        EXPECT_EQ(r.out, plain.convert("AB").out) << to;
        EXPECT_EQ(cv.convert("C").result, 0u);
    }
}

TEST(Iconv3, ResetStartsTheOutputAfresh) {
    for (size_t room : {64, 0}) {
        Conversion cv("UTF-16");
        EXPECT_EQ(cv.convert("A").out, Bytes("\xff\xfe\x41\x00", 4));
        const Call r = cv.reset(room);
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(cv.convert("A").out, Bytes("\xff\xfe\x41\x00", 4));
    }
    Conversion utf8("UTF-8");
    EXPECT_EQ(utf8.convert("A").out, "A");
    EXPECT_EQ(utf8.reset().out, "");
    EXPECT_EQ(utf8.convert("\x82\xa0").out, "\xe3\x81\x82");
}

// A composed character whose second code point finds no room: as glibc's own
// converters do, the character is consumed, its first code point written
// and its second kept in the conversion's state, written first by the next
// call or by the flush with output; the reset without output drops it.
TEST(Iconv3, SecondCodePointOfACharacterIsKeptInTheState) {
    const struct {
        const char *to;
        size_t room;
        Bytes first, rest;  // rest: the second code point, then "A"
    } cases[] = {
        {"UTF-8", 4, "\xe3\x81\x8b",
         "\xe3\x82\x9a"
         "A"},
        {"UTF-8", 5, "\xe3\x81\x8b",
         "\xe3\x82\x9a"
         "A"},
        {"UTF-16", 4, Bytes("\xff\xfe\x4b\x30", 4), Bytes("\x9a\x30\x41\0", 4)},
        {"UTF-16", 5, Bytes("\xff\xfe\x4b\x30", 4), Bytes("\x9a\x30\x41\0", 4)},
        {"UCS-4LE", 7, Bytes("\x4b\x30\0\0", 4), Bytes("\x9a\x30\0\0\x41\0\0\0", 8)},
    };
    for (const auto &c : cases) {
        Conversion cv(c.to);
        const Call a = cv.convert(
            "\x82\xf5"
            "A",
            c.room);
        EXPECT_EQ(a.error, E2BIG) << c.to << " " << c.room;
        EXPECT_EQ(a.out, c.first) << c.to << " " << c.room;
        EXPECT_EQ(a.consumed, 2u) << c.to << " " << c.room;
        const Call b = cv.convert("A");
        EXPECT_EQ(b.result, 0u);
        EXPECT_EQ(b.out, c.rest) << c.to << " " << c.room;
    }
    // glibc's step to EUC-JISX0213 composes the two again
    Conversion euc("EUC-JISX0213");
    const Bytes ka_with_mark_a =
        "\x82\xf5"
        "A";
    const Call a = euc.convert(ka_with_mark_a, 1);
    EXPECT_EQ(a.error, E2BIG);
    EXPECT_EQ(a.out + euc.convert(ka_with_mark_a.substr(a.consumed)).out,
              "\xa4\xf7"
              "A");
    // The flush writes what is owed (E2BIG without room, keeping it); the
    // reset without an output buffer drops it.
    for (size_t room : {64, 0}) {
        Conversion cv("UTF-8");
        const Call first = cv.convert(ka_with_mark_a, 3);
        EXPECT_EQ(first.out, "\xe3\x81\x8b");
        EXPECT_EQ(first.consumed, 2u);
        if (room != 0) {
            EXPECT_EQ(cv.reset(2).error, E2BIG);
        }
        const Call r = cv.reset(room);
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.out, room == 0 ? "" : "\xe3\x82\x9a");
        EXPECT_EQ(cv.convert("A").out, "A");
    }
}

// The last character of the input, after other input of the call, waits
// whole (nothing of it consumed or written), on the step to UTF-16 and
// through INTERNAL, so that a caller that stops once no input is left
// (iconv(1)) loses nothing. (Alone in a call it is split, as above: so a
// caller with little room makes progress.)
TEST(Iconv3, LastCharacterOfTheInputWaitsWholeForRoom) {
    const struct {
        const char *to;
        size_t room;
        Bytes whole;
        Bytes a;  // "A"
    } cases[] = {{"UTF-16", 5, Bytes("\x4b\x30\x9a\x30", 4), Bytes("A\0", 2)},
                 {"UTF-8", 4, "\xe3\x81\x8b\xe3\x82\x9a", "A"},
                 {"UTF-8", 6, "\xe3\x81\x8b\xe3\x82\x9a", "A"},
                 {"UCS-4LE", 8, Bytes("\x4b\x30\0\0\x9a\x30\0\0", 8), Bytes("A\0\0\0", 4)}};
    for (const auto &c : cases) {
        Conversion cv(c.to);
        cv.convert("A");
        const Call a = cv.convert("A\x82\xf5", c.room);
        EXPECT_EQ(a.error, E2BIG) << c.to << " " << c.room;
        EXPECT_EQ(a.consumed, 1u) << c.to << " " << c.room;
        EXPECT_EQ(a.out, c.a) << c.to << " " << c.room;
        EXPECT_EQ(cv.convert("\x82\xf5").out, c.whole) << c.to;
    }
}

// glibc's E2BIG pattern, at every output room: the first call of a
// conversion that fails with E2BIG has either consumed input and written
// output for it, or neither (the byte-order mark is no character's output).
// Calls on until the input is consumed, and the flush, give the output of
// one call.
TEST(Iconv3, E2bigPatternAtEveryRoom) {
    const Bytes texts[] = {"\x82\xf5", "A\x82\xf5", "\x82\xf5\x82\xf5",
                           "\x86\x85\x86\x84"
                           "B"};
    // each with room for the longest character, or for one of its code points
    const struct {
        const char *to;
        size_t min_room;
        Bytes mark;  // what the conversion writes first
    } targets[] = {{"UTF-8", 3, ""},
                   {"UTF-16", 4, "\xff\xfe"},
                   {"UTF-16LE", 4, ""},
                   {"UCS-4LE", 4, ""},
                   {"UTF-32", 4, Bytes("\xff\xfe\0\0", 4)}};
    for (const auto &[to, min_room, mark] : targets) {
        for (const Bytes &in : texts) {
            Conversion whole(to);
            const Bytes expected = whole.convert(in).out + whole.reset().out;
            for (size_t room = min_room; room <= expected.size(); ++room) {
                Conversion cv(to);
                Bytes got, rest = in;
                for (int calls = 0; calls < 64 && !rest.empty(); ++calls) {
                    const Call r = cv.convert(rest, room);
                    Bytes chars = r.out;
                    if (got.empty() && chars.compare(0, mark.size(), mark) == 0) {
                        chars.erase(0, mark.size());
                    }
                    if (calls == 0 && r.error == E2BIG) {
                        EXPECT_EQ(r.consumed == 0, chars.empty())
                            << to << " room " << room << " consumed " << r.consumed;
                    }
                    got += r.out;
                    rest.erase(0, r.consumed);
                    if (r.error != E2BIG) {
                        break;
                    }
                }
                for (int calls = 0; calls < 8; ++calls) {
                    const Call f = cv.reset(room);
                    got += f.out;
                    if (f.error != E2BIG) {
                        break;
                    }
                }
                EXPECT_EQ(rest, "") << to << " room " << room;
                EXPECT_EQ(got, expected) << to << " room " << room;
            }
        }
    }
}

// The UTF-16 step with 2 or 3 bytes of room: the mark goes out alone, and
// a caller that offers the same room again goes on, a code point at a time.
TEST(Iconv3, Utf16WithLittleRoomMakesProgress) {
    const Bytes in = "A\x82\xf5\x82\xa0";
    Conversion whole("UTF-16");
    const Bytes expected = whole.convert(in).out;
    for (size_t room : {2, 3}) {
        Conversion cv("UTF-16");
        const Call first = cv.convert(in, room);
        EXPECT_EQ(first.error, E2BIG) << room;
        EXPECT_EQ(first.out, Bytes("\xff\xfe", 2));
        Bytes got = first.out, rest = in;
        for (int calls = 0; calls < 8 && !rest.empty(); ++calls) {
            const Call r = cv.convert(rest, room);
            ASSERT_FALSE(r.out.empty()) << room;
            got += r.out;
            rest.erase(0, r.consumed);
        }
        EXPECT_EQ(rest, "") << room;
        EXPECT_EQ(got, expected) << room;
    }
}

// Output in pieces of every small size equals the output in one piece, for
// characters of every shape: ASCII, kana, both planes, above U+FFFF,
// composed; under //IGNORE also a code without a character.
TEST(Iconv3, OutputIsIndependentOfOutputRoom) {
    const Bytes text =
        "a\xb1\x82\xa0\x82\xf5\xf0\x40\x87\xa0\x82\xfa\x88\x9f\x82\xf5\x82\xf5Z\xfc\xf4";
    // the smallest room that holds any one character with what goes first
    const struct {
        const char *to;
        size_t min_room;
    } targets[] = {
        {"UTF-8", 4}, {"UTF-16", 6}, {"UTF-32", 8}, {"UCS-2LE//IGNORE", 2}, {"UTF-8//IGNORE", 4}};
    for (const auto &t : targets) {
        Bytes in = text;
        if (Bytes(t.to).find("//IGNORE") == Bytes::npos) {
            in.erase(in.find("\x82\xfa"), 2);
        }
        Conversion whole(t.to);
        const Bytes expected = whole.convert(in).out;
        ASSERT_FALSE(expected.empty()) << t.to;
        for (size_t room = t.min_room; room <= 13; ++room) {
            Conversion cv(t.to);
            Bytes got, rest = in;
            // a conversion that repeats output without consuming input stops too
            for (size_t calls = 0; !rest.empty() && calls < 4 * in.size(); ++calls) {
                const Call r = cv.convert(rest, room);
                got += r.out;
                rest.erase(0, r.consumed);
                if ((r.error != E2BIG && r.error != EILSEQ) || (r.consumed == 0 && r.out.empty()))
                    break;
            }
            got += cv.reset().out;
            EXPECT_EQ(rest, "") << t.to << " room " << room;
            EXPECT_EQ(got, expected) << t.to << " room " << room;
        }
    }
}

}  // namespace

// ---- the way to Shift_JIS-2004 -------------------------------------------------

const Bytes kKa = "\xe3\x81\x8b";          // U+304B, a base letter
const Bytes kMark = "\xe3\x82\x9a";        // U+309A, its mark
const Bytes kKaCode = "\x82\xa9";          // U+304B alone
const Bytes kKaWithMarkCode = "\x82\xf5";  // U+304B U+309A

TEST(Iconv3, LetterAtTheEndOfACallWaitsForItsMarkAndTheFlushWritesIt) {
    for (const char *from : {"UTF-8", "UCS-4LE"}) {
        auto in = [&](const Bytes &utf8) {
            Conversion to(from, "UTF-8");
            return to.convert(utf8).out;
        };
        {  // the mark in the next call: one code
            Conversion c("SHIFT_JIS-2004", from);
            const Call a = c.convert(in("a" + kKa)), b = c.convert(in(kMark + "b"));
            EXPECT_EQ(a.out, "a") << from;
            EXPECT_EQ(a.error, 0);
            EXPECT_EQ(b.out, kKaWithMarkCode + "b") << from;
        }
        {  // something else next: the letter goes first
            Conversion c("SHIFT_JIS-2004", from);
            c.convert(in(kKa));
            EXPECT_EQ(c.convert(in(kKa)).out, kKaCode) << from;
            // the flush writes the letter still waiting; without room it
            // fails with E2BIG and keeps it
            const Call none = c.reset(1);
            EXPECT_EQ(none.error, E2BIG) << from;
            EXPECT_EQ(none.out, "");
            const Call flush = c.reset();
            EXPECT_EQ(flush.result, 0u);
            EXPECT_EQ(flush.out, kKaCode) << from;
            EXPECT_EQ(c.reset().out, "") << from;
        }
        {  // the reset without an output buffer drops it
            Conversion c("SHIFT_JIS-2004", from);
            c.convert(in(kKa));
            EXPECT_EQ(c.reset(0).result, 0u);
            const Call mark = c.convert(in(kMark));  // a mark alone has no code
            EXPECT_EQ(mark.error, EILSEQ) << from;
            EXPECT_EQ(mark.out, "") << from;
        }
    }
}

TEST(Iconv3, ToShiftJis2004ACharacterThatDoesNotFitIsLeftInTheInput) {
    Conversion c("SHIFT_JIS-2004", "UTF-8");
    const Call a = c.convert("a\xe4\xb8\x80", 2);  // U+4E00: 88 EA
    EXPECT_EQ(a.error, E2BIG);
    EXPECT_EQ(a.consumed, 1u);
    EXPECT_EQ(a.out, "a");
    const Call b = c.convert("\xe4\xb8\x80", 2);
    EXPECT_EQ(b.result, 0u);
    EXPECT_EQ(b.out, "\x88\xea");
}

TEST(Iconv3, FromUtf16TheMarkSetsTheByteOrderOfTheWholeConversion) {
    // a later U+FEFF is a character without a code, in the byte order of the first call
    Conversion c("SHIFT_JIS-2004", "UTF-16");
    EXPECT_EQ(c.convert(Bytes("\xfe\xff\x30\x4b", 4)).out, "");
    const Call feff = c.convert(Bytes("\xfe\xff\x00\x61", 4));
    EXPECT_EQ(feff.error, EILSEQ);
    EXPECT_EQ(feff.consumed, 0u);
    EXPECT_EQ(feff.out, kKaCode);
    EXPECT_EQ(c.convert(Bytes("\x00\x61", 2)).out, "a");
    const Call lone = c.convert(Bytes("\x00\x62\xdc\x00", 4));
    EXPECT_EQ(lone.error, EILSEQ);
    EXPECT_EQ(lone.consumed, 2u);
    EXPECT_EQ(lone.out, "b");
}
