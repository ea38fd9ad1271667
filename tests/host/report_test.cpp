// What a call met, as qor_iconv_get_report gives it: the kind, place and
// length of each fault, and counts that do not depend on the buffer sizes.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "host_test_support.hpp"

namespace {

using namespace qor_test;
using bytes = std::string;

constexpr size_t failed = static_cast<size_t>(-1);
constexpr int illegal = QOR_ICONV_FAULT_ILLEGAL;
constexpr int truncated = QOR_ICONV_FAULT_TRUNCATED;
constexpr int unmapped = QOR_ICONV_FAULT_UNMAPPED;
constexpr int none = QOR_ICONV_FAULT_NONE;

struct call {
    size_t result;
    int error;
    size_t consumed;
    bytes output;
    qor_iconv_report report;
};

// One call on cd over input with room bytes of output.
call convert(qor_iconv_t cd, const bytes &input, size_t room = 256) {
    bytes in_copy = input;
    char *in = in_copy.data();
    size_t inleft = in_copy.size();
    bytes out(room, '\0');
    char *outp = out.data();
    size_t outleft = room;
    errno = 0;
    const size_t result = qor_iconv(cd, &in, &inleft, &outp, &outleft);
    const int error = result == failed ? errno : 0;
    out.resize(room - outleft);
    call c{result, error, input.size() - inleft, out, {}};
    EXPECT_EQ(qor_iconv_get_report(cd, &c.report), 0);
    return c;
}

class open_conversion {
  public:
    open_conversion(const char *to, const char *from, int flags = 0)
        : cd_(qor_iconv_open_flags(to, from, flags)) {
        EXPECT_NE(cd_, failed_open) << qor_iconv_last_error();
    }
    ~open_conversion() { qor_iconv_close(cd_); }
    open_conversion(const open_conversion &) = delete;
    open_conversion &operator=(const open_conversion &) = delete;
    qor_iconv_t get() const { return cd_; }

  private:
    qor_iconv_t cd_;
};

void expect_fault(const qor_iconv_fault &f, int kind, size_t offset, size_t length, size_t output) {
    EXPECT_EQ(f.kind, kind);
    EXPECT_EQ(f.offset, offset);
    EXPECT_EQ(f.length, length);
    EXPECT_EQ(f.output, output);
}

// The fault a call stops at, in each direction and byte form: where it
// is, how long, and what went out before it.
struct stop_case {
    const char *name;
    const char *to;
    const char *from;
    int flags;
    bytes input;
    int error;      // of the call
    int kind;       // of report.first
    size_t offset;  // = bytes consumed
    size_t length;
    size_t output;  // = bytes written
};

// Named, so that the test framework prints the case by its name and not by
// its bytes (padding included, which no one wrote).
void PrintTo(const stop_case &c, std::ostream *os) {
    *os << c.name;
}

class ReportStop : public testing::TestWithParam<stop_case> {};

TEST_P(ReportStop, SaysWhereAndHowLong) {
    const stop_case &t = GetParam();
    open_conversion cd(t.to, t.from, t.flags);
    const call c = convert(cd.get(), t.input);
    EXPECT_EQ(c.result, failed);
    EXPECT_EQ(c.error, t.error);
    EXPECT_EQ(c.consumed, t.offset);
    EXPECT_EQ(c.output.size(), t.output);
    expect_fault(c.report.first, t.kind, t.offset, t.length, t.output);
    EXPECT_EQ(c.report.illegal + c.report.truncated + c.report.unmapped, 0u);
}

constexpr int fail_unmapped = QOR_ICONV_FLAG_NON_IDENTICAL_FAIL;

INSTANTIATE_TEST_SUITE_P(
    Forms, ReportStop,
    testing::Values(
        // a byte that starts nothing; a lead byte whose next byte cannot
        // follow it (the lead alone is the unit); a lead byte at the end
        stop_case{"sjis_byte", "UTF-16", "Shift_JIS-2004", 0,
                  "A\x80"
                  "B",
                  EILSEQ, illegal, 1, 1, 4},
        stop_case{"sjis_lead", "UTF-8", "Shift_JIS-2004", 0, "AB\x82 ", EILSEQ, illegal, 2, 1, 2},
        stop_case{"sjis_cut", "UTF-16", "Shift_JIS-2004", 0, "AB\x82", EINVAL, truncated, 2, 1, 6},
        // a position without a character, under the failing flag
        stop_case{"sjis_no_character", "UTF-8", "Shift_JIS-2004", fail_unmapped, "A\x82\xfa",
                  EILSEQ, unmapped, 1, 2, 1},
        // SS3 and a row that plane 2 lacks: three bytes, one sequence
        stop_case{"euc_plane2_row", "UTF-8", "EUC-JIS-2004", 0, "A\x8f\xa2\xa1", EILSEQ, illegal, 1,
                  3, 1},
        stop_case{"euc_cut", "UTF-8", "EUC-JIS-2004", 0, "A\x8f\xa1", EINVAL, truncated, 1, 2, 1},
        // under ESC $ B a pair outside JIS X 0208: both bytes
        stop_case{"iso_pair", "UTF-8", "ISO-2022-JP-2004", 0, "\x1b$B\x2d\x21", EILSEQ, illegal, 3,
                  2, 0},
        stop_case{"iso_cut_escape", "UTF-8", "ISO-2022-JP-2004", 0, "A\x1b$(", EINVAL, truncated, 1,
                  3, 1},
        // encoding: an ill-formed UTF-8 unit, a cut one, a lone surrogate
        stop_case{"utf8_unit", "Shift_JIS-2004", "UTF-8", 0,
                  "A\xe3\x81"
                  "B",
                  EILSEQ, illegal, 1, 2, 1},
        stop_case{"utf8_cut", "EUC-JIS-2004", "UTF-8", 0, "AB\xf0\x9f\x98", EINVAL, truncated, 2, 3,
                  2},
        stop_case{"utf16_lone_low", "ISO-2022-JP-2004", "UTF-16", 0,
                  bytes("\xff\xfe"
                        "A\0\0\xdc",
                        6),
                  EILSEQ, illegal, 4, 2, 1},
        // a code point without a code, under the failing flag
        stop_case{"utf8_no_code", "Shift_JIS-2004", "UTF-8", fail_unmapped,
                  "A\xf0\x9f\x98\x80"
                  "B",
                  EILSEQ, unmapped, 1, 4, 1},
        stop_case{"iso_kana_no_code", "ISO-2022-JP-2004", "UTF-8", fail_unmapped, "\xef\xbd\xb1",
                  EILSEQ, unmapped, 0, 3, 0}),
    [](const testing::TestParamInfo<stop_case> &info) { return std::string(info.param.name); });

TEST(Report, PolicyFaultsAreCountedAndTheFirstOfEachIsPlaced) {
    open_conversion cd("Shift_JIS-2004", "UTF-8",
                       QOR_ICONV_FLAG_ILLEGAL_DISCARD | QOR_ICONV_FLAG_REPLACE_INVALID);
    // an illegal byte, a character without a code ('?'), a substitute
    // (U+00A5 as 81 8F), another illegal byte, another without a code
    const call c = convert(cd.get(),
                           "A\xff"
                           "B\xf0\x9f\x98\x80\xc2\xa5\xfe\xf0\x9f\x98\x81");
    ASSERT_NE(c.result, failed);
    EXPECT_EQ(c.output, "AB?\x81\x8f?");
    expect_fault(c.report.first, illegal, 1, 1, 1);
    expect_fault(c.report.first_unmapped, unmapped, 3, 4, 2);
    EXPECT_EQ(c.report.illegal, 2u);
    EXPECT_EQ(c.report.unmapped, 2u);
    EXPECT_EQ(c.report.substituted, 1u);
    EXPECT_EQ(c.report.truncated, 0u);

    // The next call reports only itself; a reset request meets nothing.
    EXPECT_EQ(convert(cd.get(), "AB").report.first.kind, none);
    ASSERT_EQ(qor_iconv(cd.get(), nullptr, nullptr, nullptr, nullptr), 0u);
    qor_iconv_report r{};
    ASSERT_EQ(qor_iconv_get_report(cd.get(), &r), 0);
    EXPECT_EQ(r.first.kind, none);
    EXPECT_EQ(r.illegal, 0u);
}

TEST(Report, DecodingACodeWithoutACharacterIsUnmapped) {
    open_conversion cd("UTF-8", "Shift_JIS-2004");
    const call c = convert(cd.get(),
                           "A\x82\xfa"
                           "B");
    ASSERT_NE(c.result, failed);
    EXPECT_EQ(c.output,
              "A\xef\xbf\xbd"
              "B");
    expect_fault(c.report.first, unmapped, 1, 2, 1);
    expect_fault(c.report.first_unmapped, unmapped, 1, 2, 1);
    EXPECT_EQ(c.report.unmapped, 1u);
}

TEST(Report, AReplacedCutCharacterIsCounted) {
    open_conversion cd("UTF-16", "EUC-JIS-2004", QOR_ICONV_FLAG_REPLACE_INVALID);
    const call c = convert(cd.get(), "AB\xa4");
    ASSERT_NE(c.result, failed);
    expect_fault(c.report.first, truncated, 2, 1, 6);
    EXPECT_EQ(c.report.truncated, 1u);
}

TEST(Report, SubstitutesDoNotFailUnderTheFailingFlag) {
    open_conversion cd("EUC-JIS-2004", "UTF-8", QOR_ICONV_FLAG_NON_IDENTICAL_FAIL);
    const call c = convert(cd.get(),
                           "\xc2\xa5"
                           "A");
    ASSERT_NE(c.result, failed);
    EXPECT_EQ(c.report.first.kind, none);
    EXPECT_EQ(c.report.substituted, 1u);
}

// Summed over the calls, the counts are those of one call, whatever the
// room: a fault whose replacement did not fit is counted by the call that
// gets past it.
TEST(Report, CountsDoNotDependOnTheOutputRoom) {
    struct pair_input {
        const char *to;
        const char *from;
        bytes input;
    };
    const std::vector<pair_input> cases = {
        {"Shift_JIS-2004", "UTF-8",
         "A\xff\xf0\x9f\x98\x80\xe3\x81\x8b\xe3\x82\x9a\xfe\xed\xa0\x80Z"},
        {"ISO-2022-JP-2004", "UTF-8",
         "\xef\xbd\xb1"
         "A\xff\xe3\x81\x82\xf0\x9f\x98\x80"},
        {"UTF-16", "Shift_JIS-2004", "A\x80\x82\xfa\x82\xa0\xfd\x82 \x82"},
        {"UTF-8", "ISO-2022-JP-2004",
         "\x1b$B\x2d\x21\x24\x22\x1b(B\x80"
         "A\x1b"},
    };
    const int flags = QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX |
                      QOR_ICONV_FLAG_NON_IDENTICAL_REPLACE_HEX | QOR_ICONV_FLAG_REPLACE_INVALID;
    for (const auto &p : cases) {
        SCOPED_TRACE(std::string(p.from) + " to " + p.to);
        size_t want[4];
        {
            open_conversion cd(p.to, p.from, flags);
            const call c = convert(cd.get(), p.input, 4096);
            ASSERT_NE(c.result, failed) << c.error;
            want[0] = c.report.illegal;
            want[1] = c.report.truncated;
            want[2] = c.report.unmapped;
            want[3] = c.report.substituted;
            EXPECT_GT(want[0] + want[2], 1u);
        }
        for (size_t room = 1; room <= 16; ++room) {
            SCOPED_TRACE("room " + std::to_string(room));
            open_conversion cd(p.to, p.from, flags);
            size_t got[4] = {0, 0, 0, 0};
            bytes rest = p.input;
            size_t this_room = room;
            for (int guard = 0; guard < 1000 && !rest.empty(); ++guard) {
                const call c = convert(cd.get(), rest, this_room);
                // A replacement longer than the room: more room, as a
                // caller whose buffer holds nothing else would give.
                this_room = c.consumed == 0 && c.output.empty() ? 2 * this_room : room;
                got[0] += c.report.illegal;
                got[1] += c.report.truncated;
                got[2] += c.report.unmapped;
                got[3] += c.report.substituted;
                if (c.result == failed) {
                    ASSERT_EQ(c.error, E2BIG);
                }
                rest.erase(0, c.consumed);
            }
            EXPECT_TRUE(rest.empty());
            EXPECT_EQ(std::vector<size_t>(got, got + 4), std::vector<size_t>(want, want + 4));
        }
    }
}

TEST(Report, AModuleWithoutTheReportIsToldApart) {
    module_path env(stub_dir.string());
    const qor_iconv_t cd = qor_iconv_open("Stub", "Record");
    ASSERT_NE(cd, failed_open) << qor_iconv_last_error();
    qor_iconv_report r{};
    errno = 0;
    EXPECT_EQ(qor_iconv_get_report(cd, &r), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(qor_iconv_close(cd), 0);
}

TEST(Report, BadArgumentsAreRefused) {
    qor_iconv_report r{};
    errno = 0;
    EXPECT_EQ(qor_iconv_get_report(failed_open, &r), -1);
    EXPECT_EQ(errno, EBADF);
    open_conversion cd("UTF-8", "Shift_JIS-2004");
    errno = 0;
    EXPECT_EQ(qor_iconv_get_report(cd.get(), nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace

namespace {

// Room given as SIZE_MAX ("enough"): the same output as with the real
// room, and the room left lowered by what was written, on every fast path
// (the text is long enough for the block loops).
TEST(Room, UnlimitedRoomGivesWhatTheRealRoomGives) {
    const bytes sjis_line = "ABC\x82\xa0\x82\xa2\x88\x9f\xb1 text \x82\xf5\r\n";
    bytes sjis;
    for (int i = 0; i < 64; ++i) {
        sjis += sjis_line;
    }
    const char *forms[] = {"Shift_JIS-2004", "EUC-JIS-2004", "ISO-2022-JP-2004", "UTF-8", "UTF-16"};
    const auto whole = [](const char *to, const char *from, const bytes &in) {
        open_conversion cd(to, from);
        return convert(cd.get(), in, 16 * in.size() + 64).output;
    };
    const bytes utf8 = whole("UTF-8", "Shift_JIS-2004", sjis);
    for (const char *from : forms) {
        for (const char *to : forms) {
            const bool from_unicode = from[0] == 'U';
            if (from_unicode == (to[0] == 'U')) {
                continue;
            }
            SCOPED_TRACE(std::string(from) + " to " + to);
            const std::string f = from;
            const bytes text = f == "UTF-8"    ? utf8
                               : f == "UTF-16" ? whole("UTF-16", "Shift_JIS-2004", sjis)
                                               : whole(from, "UTF-8", utf8);
            const bytes expected = whole(to, from, text);
            open_conversion cd(to, from);
            bytes copy = text;
            char *ip = copy.data();
            size_t il = copy.size();
            bytes out(16 * text.size() + 64, '\0');
            char *op = out.data();
            size_t ol = SIZE_MAX;
            ASSERT_NE(qor_iconv(cd.get(), &ip, &il, &op, &ol), failed);
            EXPECT_EQ(il, 0u);
            const size_t written = static_cast<size_t>(op - out.data());
            EXPECT_EQ(ol, SIZE_MAX - written);
            EXPECT_EQ(out.substr(0, written), expected);
        }
    }
}

}  // namespace

namespace {

// After a long clean run, which the fast paths take, the fault is placed
// from where the call began, on every module.
TEST(Report, FaultsAfterTheFastPathsArePlacedFromTheCallsStart) {
    const bytes sjis_line = "ABC\x82\xa0\x82\xa2\x88\x9f text \x82\xf5\xf0\x40\r\n";
    bytes sjis;
    for (int i = 0; i < 100; ++i) {
        sjis += sjis_line;
    }
    const auto whole = [](const char *to, const char *from, const bytes &in) {
        open_conversion cd(to, from);
        return convert(cd.get(), in, 16 * in.size() + 64).output;
    };
    const bytes utf8 = whole("UTF-8", "Shift_JIS-2004", sjis);
    struct pair_case {
        const char *to;
        const char *from;
        bytes clean;
        bytes bad;
    };
    const bytes utf16 = whole("UTF-16", "Shift_JIS-2004", sjis);
    std::vector<pair_case> cases;
    for (const char *form : {"Shift_JIS-2004", "EUC-JIS-2004", "ISO-2022-JP-2004"}) {
        const bytes clean = whole(form, "UTF-8", utf8);
        cases.push_back({"UTF-8", form, clean, "\x80"});
        cases.push_back({"UTF-16", form, clean, "\x80"});
        cases.push_back({form, "UTF-8", utf8, "\xff"});
        cases.push_back({form, "UTF-16", utf16, bytes("\x00\xdc", 2)});
    }
    for (const pair_case &t : cases) {
        SCOPED_TRACE(std::string(t.from) + " to " + t.to);
        open_conversion cd(t.to, t.from);
        const call c = convert(cd.get(), t.clean + t.bad + "A", 16 * t.clean.size() + 64);
        EXPECT_EQ(c.result, failed);
        EXPECT_EQ(c.error, EILSEQ);
        EXPECT_EQ(c.consumed, t.clean.size());
        expect_fault(c.report.first, illegal, t.clean.size(), t.bad.size(), c.output.size());
    }
}

}  // namespace
