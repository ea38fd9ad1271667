// The two round trips of the family's hex forms, through libqoriconv and both
// modules, on random texts at random splits and output room:
// - Shift_JIS-2004 bytes B, decoded with both hex-replace flags and encoded
//   back with both restore flags, give B, except where decoding puts a base
//   letter and its mark side by side that came from two codes of B, and
//   where B holds 81 AD, 81 AE or 81 AF (which decode to ASCII characters);
// - a UTF-16 text T, encoded with the non-identical hex flag and decoded with
//   its restore flag, gives T, when T holds no hex form of its own.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "roundtrip_stream.h"

using namespace qor_roundtrip;

namespace {

struct conversion {
    qor_iconv_t cd;
    conversion(const char *to, const char *from, int flags)
        : cd(qor_iconv_open_flags(to, from, flags)) {}
    ~conversion() { qor_iconv_close(cd); }
};

std::string sjis_to_utf16(const std::string &in, int flags, std::mt19937 &rng,
                          bool mark_first = false) {
    conversion c("UTF-16", "Shift_JIS-2004", flags);
    EXPECT_NE(c.cd, reinterpret_cast<qor_iconv_t>(-1)) << qor_iconv_last_error();
    const streamed r = stream(c.cd, in, flags, sjis_prefix, rng, mark_first);
    EXPECT_EQ(r.error, 0);
    return r.out;
}

std::string utf16_to_sjis(const std::string &in, int flags, std::mt19937 &rng) {
    conversion c("Shift_JIS-2004", "UTF-16", flags);
    EXPECT_NE(c.cd, reinterpret_cast<qor_iconv_t>(-1)) << qor_iconv_last_error();
    const streamed r = stream(c.cd, in, flags, utf16le_prefix, rng);
    EXPECT_EQ(r.error, 0);
    return r.out;
}

constexpr int HEX_BOTH =
    QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX | QOR_ICONV_FLAG_NON_IDENTICAL_REPLACE_HEX;
constexpr int RESTORE_BOTH =
    QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX | QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX;

// A piece of Shift_JIS-2004 text: its bytes and the code points they decode
// to; none for bytes that decoding writes as hex text (illegal or unmapped).
struct piece {
    std::string bytes;
    std::vector<uint32_t> cps;
};

const std::vector<piece> &vocabulary() {
    static const std::vector<piece> v = {
        {"a", {'a'}},
        {"Z", {'Z'}},
        {"4", {'4'}},
        {"1", {'1'}},
        {" ", {' '}},
        {"\n", {'\n'}},
        {"I", {'I'}},
        {"N", {'N'}},
        {"L", {'L'}},
        {"-", {'-'}},
        {"\\", {'\\'}},
        {"~", {'~'}},
        {"\xb1", {0xFF71}},
        {"\xdf", {0xFF9F}},
        {"\x82\xa0", {0x3042}},
        {"\x81\x40", {0x3000}},
        {"\x81\x5f", {0xFF3C}},
        {"\x81\xb0", {0xFF5E}},
        {"\x81\x5c", {0x2015}},
        {"\x88\x9f", {0x4E9C}},
        {"\xef\xfc", {0x7E6B}},
        {"\xf0\x9f", {0x5B96}},
        {"\xf0\x40", {0x20089}},
        {"\x87\xa0", {0x2000B}},
        {"\xfc\xf4", {0x2A6B2}},
        // base letters, composed characters, marks with codes of their own
        {"\x82\xa9", {0x304B}},
        {"\x82\xf5", {0x304B, 0x309A}},
        {"\x85\x7b", {0xE6}},
        {"\x86\x63", {0xE6, 0x300}},
        {"\x86\x57", {0x254}},
        {"\x86\x68", {0x254, 0x301}},
        {"\x86\x7b", {0x300}},
        {"\x86\x79", {0x301}},
        {"\x86\x84", {0x2E9}},
        {"\x86\x80", {0x2E5}},
        {"\x86\x85", {0x2E9, 0x2E5}},
        {"\x86\x86", {0x2E5, 0x2E9}},
        // written as hex text by the decoder
        {"\x80", {}},
        {"\xa0", {}},
        {"\xfd", {}},
        {"\xff", {}},
        {"\x82\xfa", {}},
        {"\xfc\xf5", {}},
        {"\x82\xfd", {}},  // a lead byte before a byte that cannot be its trail
        {"\x86\x67", {0x254, 0x300}},
    };
    return v;
}

// What the way back writes for B's code points: the greedy pairing of the
// encoder, over the decoded text, with hex text (restored to raw bytes)
// between the pieces that had it.
std::string expected_back(const std::vector<const piece *> &pieces) {
    std::map<std::vector<uint32_t>, std::string> code;
    for (const piece &p : vocabulary()) {
        if (!p.cps.empty()) {
            code[p.cps] = p.bytes;
        }
    }
    std::string out;
    std::vector<uint32_t> run;  // decoded code points since the last hex text
    auto flush = [&] {
        for (size_t i = 0; i < run.size(); ++i) {
            if (i + 1 < run.size() && code.count({run[i], run[i + 1]}) != 0) {
                out += code[{run[i], run[i + 1]}];
                ++i;
            } else {
                out += code.at({run[i]});
            }
        }
        run.clear();
    };
    for (const piece *p : pieces) {
        if (p->cps.empty()) {
            flush();
            out += p->bytes;
        } else {
            run.insert(run.end(), p->cps.begin(), p->cps.end());
        }
    }
    flush();
    return out;
}

bool has_hex_form(const std::string &ascii) {
    auto digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    for (size_t i = 0; i + 6 <= ascii.size(); ++i) {
        if ((ascii.compare(i, 4, "IL--") == 0 || ascii.compare(i, 4, "NI--") == 0) &&
            digit(ascii[i + 4]) && digit(ascii[i + 5])) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(RoundTrip, ShiftJisThroughUtf16) {
    std::mt19937 rng(2004);
    const auto &v = vocabulary();
    int changed = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<const piece *> pieces;
        std::string b;
        std::string ascii_view;  // the decoded text's ASCII, for the hex-form check
        for (int i = 1 + static_cast<int>(rng() % 60); i > 0; --i) {
            const piece &p = v[rng() % v.size()];
            pieces.push_back(&p);
            b += p.bytes;
            ascii_view += p.cps.size() == 1 && p.cps[0] < 0x80 ? static_cast<char>(p.cps[0]) : '.';
        }
        if (has_hex_form(ascii_view)) {
            continue;
        }
        const std::string want = expected_back(pieces);
        changed += want != b ? 1 : 0;
        const std::string utf16 = sjis_to_utf16(b, HEX_BOTH, rng);
        ASSERT_EQ(utf16_to_sjis(utf16, RESTORE_BOTH, rng), want) << "round " << round;
    }
    EXPECT_GT(changed, 0);  // the re-pairing cases did come up
}

// The inputs that do not come back, each with what comes back instead.
TEST(RoundTrip, ShiftJisThatDoesNotComeBack) {
    struct lost_case {
        std::string b, back;
    };
    const lost_case cases[] = {
        {"\x81\xad", "'"},
        {"\x81\xae", "\""},
        {"\x81\xaf", "-"},
        // 81 AF decodes to a hyphen, which may complete a hex form.
        {"IL\x81\xaf\x81\xaf"
         "41",
         "\x41"},
        // A base letter and its mark from two codes become one code.
        {"\x85\x7b\x86\x7b", "\x86\x63"},
        {"\x86\x57\x86\x79", "\x86\x68"},
        {"\x86\x84\x86\x80", "\x86\x85"},
        {"\x86\x80\x86\x84", "\x86\x86"},
        // ... also when the mark was the first of a composed pair.
        {"\x86\x84\x86\x86", "\x86\x85\x86\x84"},
        {"\x86\x80\x86\x85", "\x86\x86\x86\x80"},
    };
    std::mt19937 rng(1);
    for (const auto &c : cases) {
        const std::string utf16 = sjis_to_utf16(c.b, HEX_BOTH, rng);
        EXPECT_EQ(utf16_to_sjis(utf16, RESTORE_BOTH, rng), c.back);
    }
}

TEST(RoundTrip, Utf16ThroughShiftJis) {
    std::mt19937 rng(2013);
    const uint32_t alphabet[] = {'a',     'Z',     '0',    '4',    ' ',    '\n',     'I',    'N',
                                 '-',     '\\',    '~',    '"',    0xFF61, 0x3042,   0x4E9C, 0x5B96,
                                 0x20089, 0x2000B, 0x304B, 0x309A, 0xE6,   0x300,    0x301,  0x2E9,
                                 0x2E5,   0x31F7,  0x2014, 0xA5,   0x203E, 0x2015,   0xFF3C, 0xFF5E,
                                 0x1F600, 0xAC00,  0xFEFF, 0xFFFE, 0xFF07, 0x10FFFF, 0xFFFD, 0x0};
    for (int round = 0; round < 400; ++round) {
        std::vector<uint32_t> cps;
        std::string ascii_view;
        for (int i = 1 + static_cast<int>(rng() % 60); i > 0; --i) {
            const uint32_t cp = alphabet[rng() % std::size(alphabet)];
            cps.push_back(cp);
            ascii_view += cp < 0x80 ? static_cast<char>(cp) : '.';
        }
        if (has_hex_form(ascii_view) || cps[0] == 0xFEFF || cps[0] == 0xFFFE) {
            continue;  // a hex form of T's own, or a first unit read as a mark
        }
        std::string t;
        for (uint32_t cp : cps) {
            auto unit = [&t](uint32_t u) {
                t += static_cast<char>(u & 0xFF);
                t += static_cast<char>(u >> 8);
            };
            if (cp > 0xFFFF) {
                unit(0xD800 + ((cp - 0x10000) >> 10));
                unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                unit(cp);
            }
        }
        const bool with_mark = round % 2 == 0;
        const std::string in = with_mark ? "\xff\xfe" + t : t;
        const std::string sjis = utf16_to_sjis(in, QOR_ICONV_FLAG_NON_IDENTICAL_REPLACE_HEX, rng);
        // A caller restoring into UTF-16 writes the mark first.
        ASSERT_EQ(sjis_to_utf16(sjis, QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX, rng, true),
                  "\xff\xfe" + t)
            << "round " << round;
    }
}
