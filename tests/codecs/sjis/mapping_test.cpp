// The whole Shift_JIS-2004 code space converted by the module, judged by the
// system's own iconv (SHIFT_JISX0213 to UTF-32LE) as an independent decoder,
// plus the positions whose e16 codes and composed pairs that oracle cannot
// judge. Built once for each Unicode form of the output (UTF-16, and UTF-8
// with QOR_TEST_UTF8_OUTPUT), whose bytes are read back here.
#include <gtest/gtest.h>
#include <iconv.h>
#include <qor/icv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "glibc_differences.h"
#include "sjis_decoder.h"

namespace {

using bytes = std::vector<unsigned char>;
using namespace qor_mapping;

// Joins the bytes as "0x82 0xF5" for failure messages. The longest write per byte is a space, four
// characters and the terminator, six in all, so buf holds it.
std::string hex(const bytes &in) {
    std::string s;
    char buf[8];
    for (unsigned char c : in) {
        snprintf(buf, sizeof buf, "%s0x%02X", s.empty() ? "" : " ", c);
        s += buf;
    }
    return s;
}

// One character through the module on a fresh state.
Outcome module_convert(const bytes &in) {
    icv_state *st = _icv_open();
    EXPECT_NE(st, ICV_OPEN_FAILED);
    unsigned char out[32];
    const unsigned char *ip = in.data();
    size_t il = in.size();
    unsigned char *op = out;
    size_t ol = sizeof out;
    errno = 0;
    size_t r = _icv_iconv(st, &ip, &il, &op, &ol);
    // errno is saved before _icv_close, which could overwrite it, since a failed conversion is
    // reported by this value.
    int err = errno;
    _icv_close(st);
    if (r == static_cast<size_t>(-1)) {
        return fails(err);
    }
    // A successful call must have consumed the whole input. This is EXPECT rather than ASSERT
    // because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(il, 0u) << hex(in);
    size_t n = static_cast<size_t>(op - out);
    Outcome o;
#if QOR_TEST_UTF8_OUTPUT
    // Well-formed UTF-8 only: shortest forms, no surrogates, at most U+10FFFF.
    for (size_t i = 0; i < n;) {
        const unsigned b = out[i];
        // C0 and C1 could only start overlong two-byte forms and F5 upward would pass U+10FFFF, so
        // these get length 0, as do stray continuation bytes.
        const size_t len = b < 0x80                ? 1
                           : b >= 0xC2 && b < 0xE0 ? 2
                           : b >= 0xE0 && b < 0xF0 ? 3
                           : b >= 0xF0 && b < 0xF5 ? 4
                                                   : 0;
        EXPECT_TRUE(len != 0 && i + len <= n) << hex(in) << ": bad UTF-8 lead byte";
        // EXPECT_TRUE does not leave the function. Without this return a length of 0 would loop
        // forever and a cut sequence would be read past n.
        if (len == 0 || i + len > n) {
            return o;
        }
        // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For E3 81 8B this gives 3, and the loop below adds 0x01 and 0x0B to reach U+304B.
        uint32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            EXPECT_EQ(out[i + k] & 0xC0, 0x80) << hex(in) << ": bad continuation byte";
            cp = cp << 6 | (out[i + k] & 0x3F);
        }
        // Indexed by sequence length: the smallest code point that needs that many bytes. Anything
        // lower is an overlong form.
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        EXPECT_TRUE(cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF))
            << hex(in) << ": not a shortest form of a scalar value";
        o.cps.push_back(cp);
        i += len;
    }
    return o;
#endif
    EXPECT_TRUE(n >= 2 && out[0] == 0xFF && out[1] == 0xFE) << hex(in) << ": no byte-order mark";
    // Starts after the two bytes of the mark, which are checked but kept out of the result.
    for (size_t i = 2; i + 1 < n; i += 2) {
        uint32_t u = out[i] | (out[i + 1] << 8);
        // A high surrogate takes the next unit with it: D840 DC89 becomes 0x10000 + (0x40 << 10) +
        // 0x89 = U+20089. One at the very end, or a lone low surrogate, goes into the result as it
        // stands and so shows up in the comparison.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
            uint32_t lo = out[i + 2] | (out[i + 3] << 8);
            EXPECT_TRUE(lo >= 0xDC00 && lo <= 0xDFFF) << hex(in) << ": unpaired high surrogate";
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
        }
        o.cps.push_back(u);
    }
    return o;
}

// The system's iconv, reset before every character. It may hold a base
// letter back to combine it with what follows, so the reset at the end
// flushes it.
class Oracle {
  public:
    Oracle() : cd_(iconv_open("UTF-32LE", "SHIFT_JISX0213")) {}
    ~Oracle() {
        // A failed iconv_open leaves (iconv_t)-1 in cd_, which is not a descriptor that can be
        // closed.
        if (ok()) {
            iconv_close(cd_);
        }
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    Outcome convert(const bytes &in) {
        // With null buffers this returns the descriptor to its initial state and writes nothing.
        // It drops whatever an earlier convert left behind when it returned early on a failure.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char out[64];
        // iconv's signature wants a non-const pointer although it only reads the input, hence the
        // const_cast.
        char *ip = reinterpret_cast<char *>(const_cast<unsigned char *>(in.data()));
        size_t il = in.size();
        char *op = out;
        size_t ol = sizeof out;
        errno = 0;
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
            return fails(errno);
        }
        // Given an output buffer, the reset also writes out a letter still held back. For 82 A9
        // that can be U+304B, which might have been followed by U+309A; without this call the
        // result could come back empty.
        if (iconv(cd_, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) {
            return fails(errno);
        }
        Outcome o;
        for (char *p = out; p + 4 <= op; p += 4) {
            uint32_t cp;
            // memcpy avoids an unaligned read. The bytes are taken in host order, so the value
            // matches UTF-32LE on a little-endian host.
            memcpy(&cp, p, 4);
            o.cps.push_back(cp);
        }
        return o;
    }

  private:
    iconv_t cd_;
};

// Gives the first listed entry that covers the code, or null. A negative first_trail marks an
// entry for a single byte; otherwise the trail range is inclusive at both ends. The pointer refers
// to the table itself, so callers can use it as the entry's identity.
const KnownDifference *known_difference(const bytes &in) {
    for (const KnownDifference &d : kKnownDifferences) {
        bool single = d.first_trail < 0;
        if (single ? (in.size() == 1 && in[0] == d.lead)
                   : (in.size() == 2 && in[0] == d.lead && in[1] >= d.first_trail &&
                      in[1] <= d.last_trail)) {
            return &d;
        }
    }
    return nullptr;
}

std::vector<bytes> all_double_byte_codes() {
    std::vector<bytes> codes;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        // A0 to DF lie between the two lead ranges, so no pair starts there.
        if (lead >= 0xA0 && lead <= 0xDF) {
            continue;
        }
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail != 0x7F) {
                codes.push_back(
                    {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)});
            }
        }
    }
    return codes;
}

// Adds to hit each listed entry that some code reached. It returns void so that ASSERT_TRUE can be
// used; that assertion ends this function but not the calling test.
void compare_with_oracle(const std::vector<bytes> &codes, std::set<const KnownDifference *> &hit) {
    Oracle oracle;
    ASSERT_TRUE(oracle.ok()) << "iconv cannot open SHIFT_JISX0213 to UTF-32LE";
    for (const bytes &in : codes) {
        Outcome ours = module_convert(in);
        Outcome theirs = oracle.convert(in);
        const KnownDifference *d = known_difference(in);
        if (d == nullptr) {
            EXPECT_EQ(ours, theirs) << hex(in);
            continue;
        }
        hit.insert(d);
        // Both outcomes are pinned for a listed code, so a change on either side fails here
        // instead of being hidden by the list.
        EXPECT_EQ(ours, d->module) << hex(in) << " (" << d->reason << ")";
        EXPECT_EQ(theirs, d->oracle) << hex(in) << " (" << d->reason << ")";
        EXPECT_NE(ours, theirs) << hex(in) << " is listed but no longer differs";
    }
}

TEST(MappingOracle, EveryCodeMatchesTheSystemIconvBarTheListedDifferences) {
    std::vector<bytes> codes = all_double_byte_codes();
    // 31 leads from 81 to 9F and 29 from E0 to FC, each with 188 trails, make 60 * 188 = 11280.
    ASSERT_EQ(codes.size(), 11280u);
    // All 256 single bytes are added, lead bytes on their own included, so the outcome for a pair
    // cut after its first byte is compared too.
    for (unsigned b = 0; b <= 0xFF; ++b) {
        codes.push_back({static_cast<unsigned char>(b)});
    }
    std::set<const KnownDifference *> hit;
    compare_with_oracle(codes, hit);
    for (const KnownDifference &d : kKnownDifferences) {
        // Catches entries that match no code in the walk. For an entry with a trail range, one hit
        // is enough.
        EXPECT_TRUE(hit.count(&d))
            << "listed difference at lead 0x" << std::hex << d.lead << " never reached";
    }
}

// The 25 characters that Unicode writes as two code points.
struct Composed {
    unsigned lead, trail;
    uint16_t e16;
    uint32_t first, second;
};

// The last two rows hold the same two code points in opposite order, so the order within a pair
// decides the code.
const Composed kComposed[] = {
    {0x82, 0xF5, 0xA4F7, 0x304B, 0x309A}, {0x82, 0xF6, 0xA4F8, 0x304D, 0x309A},
    {0x82, 0xF7, 0xA4F9, 0x304F, 0x309A}, {0x82, 0xF8, 0xA4FA, 0x3051, 0x309A},
    {0x82, 0xF9, 0xA4FB, 0x3053, 0x309A}, {0x83, 0x97, 0xA5F7, 0x30AB, 0x309A},
    {0x83, 0x98, 0xA5F8, 0x30AD, 0x309A}, {0x83, 0x99, 0xA5F9, 0x30AF, 0x309A},
    {0x83, 0x9A, 0xA5FA, 0x30B1, 0x309A}, {0x83, 0x9B, 0xA5FB, 0x30B3, 0x309A},
    {0x83, 0x9C, 0xA5FC, 0x30BB, 0x309A}, {0x83, 0x9D, 0xA5FD, 0x30C4, 0x309A},
    {0x83, 0x9E, 0xA5FE, 0x30C8, 0x309A}, {0x83, 0xF6, 0xA6F8, 0x31F7, 0x309A},
    {0x86, 0x63, 0xABC4, 0x00E6, 0x0300}, {0x86, 0x67, 0xABC8, 0x0254, 0x0300},
    {0x86, 0x68, 0xABC9, 0x0254, 0x0301}, {0x86, 0x69, 0xABCA, 0x028C, 0x0300},
    {0x86, 0x6A, 0xABCB, 0x028C, 0x0301}, {0x86, 0x6B, 0xABCC, 0x0259, 0x0300},
    {0x86, 0x6C, 0xABCD, 0x0259, 0x0301}, {0x86, 0x6D, 0xABCE, 0x025A, 0x0300},
    {0x86, 0x6E, 0xABCF, 0x025A, 0x0301}, {0x86, 0x85, 0xABE5, 0x02E9, 0x02E5},
    {0x86, 0x86, 0xABE6, 0x02E5, 0x02E9},
};

TEST(MappingComposed, EachPairGivesBaseThenSecondCodePoint) {
    for (const Composed &c : kComposed) {
        bytes in = {static_cast<unsigned char>(c.lead), static_cast<unsigned char>(c.trail)};
        // The steps are checked apart, bytes to e16, e16 to pair, then the whole module, so a
        // failure shows which one went wrong.
        EXPECT_EQ(sjtoe16_x0213(c.lead, c.trail), c.e16) << hex(in);
        uint32_t second = 0;
        EXPECT_EQ(_qor_lookup_x0213_compose(c.e16, &second), c.first) << hex(in);
        EXPECT_EQ(second, c.second) << hex(in);
        EXPECT_EQ(module_convert(in), cps({c.first, c.second})) << hex(in);
    }
}

TEST(MappingComposed, LookupMissStoresNothing) {
    // A nonzero start value makes any store visible; with 0 a lookup that cleared it would pass
    // unnoticed.
    uint32_t second = 0xABCD;
    EXPECT_EQ(_qor_lookup_x0213_compose(0xA4A2, &second), 0u);  // 1-4-2, a plain character
    EXPECT_EQ(second, 0xABCDu);
}

// Positions at the seams of the row arithmetic, with their e16 codes.
struct Position {
    unsigned lead, trail;
    uint16_t e16;
    // U+FFFD stands for a position without a character: the module is expected to succeed and
    // write the replacement character, not to fail.
    uint32_t cp;
    const char *what;
};

const Position kPositions[] = {
    {0x81, 0x40, 0xA1A1, 0x3000, "1-1-1, first of plane 1"},
    {0x81, 0x7E, 0xA1DF, 0x00D7, "1-1-63, last trail below 0x7F"},
    {0x81, 0x80, 0xA1E0, 0x00F7, "1-1-64, 0x7F skipped"},
    {0x81, 0x9E, 0xA1FE, 0x25C7, "1-1-94, last cell of the odd row"},
    {0x81, 0x9F, 0xA2A1, 0x25C6, "1-2-1, first cell of the even row"},
    {0x81, 0xFC, 0xA2FE, 0x25EF, "1-2-94"},
    {0x9F, 0xFC, 0xDEFE, 0x6ECC, "1-62-94, end of the first lead range"},
    {0xE0, 0x40, 0xDFA1, 0x6F3E, "1-63-1, start of the second lead range"},
    {0xEF, 0xFC, 0xFEFE, 0x7E6B, "1-94-94, last of plane 1"},
    {0x87, 0xA0, 0xAEA2, 0x2000B, "1-14-2, first supplementary record"},
    {0x82, 0xFA, 0xA4FC, 0xFFFD, "1-4-92, no character"},
    {0xF0, 0x40, 0xA121, 0x20089, "2-1-1, plane-2 low byte"},
    {0xF0, 0x9F, 0xA821, 0x5B96, "2-8-1, not row 2"},
    {0xF4, 0x9F, 0xEE21, 0x6B9B, "2-78-1, after the row jump"},
    {0xF7, 0x7C, 0xF35D, 0x25CB4, "2-83-61, supplementary deviation"},
    {0xFC, 0xF4, 0xFE76, 0x2A6B2, "2-94-86, last supplementary record"},
    {0xFC, 0xF5, 0xFE77, 0xFFFD, "2-94-87, no character"},
    {0xFC, 0xFC, 0xFE7E, 0xFFFD, "2-94-94, no character"},
};

TEST(MappingPositions, SeamsGiveTheirCodeAndCharacter) {
    for (const Position &p : kPositions) {
        bytes in = {static_cast<unsigned char>(p.lead), static_cast<unsigned char>(p.trail)};
        EXPECT_EQ(sjtoe16_x0213(p.lead, p.trail), p.e16) << hex(in) << " " << p.what;
        EXPECT_EQ(module_convert(in), cps({p.cp})) << hex(in) << " " << p.what;
    }
}

// A second derivation of the e16 code, from the byte arithmetic rather than
// row-pair tables: plane-1 rows follow the lead byte in sequence, plane-2
// rows are listed per lead byte.
uint16_t reference_e16(unsigned lead, unsigned trail) {
    // Indexed by lead - 0xF0, then by which half of the trail range is used. The rows are not
    // consecutive until 0xF5: lead F4 covers rows 15 and 78.
    static const unsigned plane2_rows[13][2] = {{1, 8},   {3, 4},   {5, 12},  {13, 14}, {15, 78},
                                                {79, 80}, {81, 82}, {83, 84}, {85, 86}, {87, 88},
                                                {89, 90}, {91, 92}, {93, 94}};
    // Trails 40 to 9E without 7F give the 94 cells of the first row, and 9F to FC the 94 cells of
    // the second.
    bool even = trail >= 0x9F;
    unsigned row;
    if (lead >= 0xF0) {
        row = plane2_rows[lead - 0xF0][even ? 1 : 0];
    } else {
        // The first lead range covers 31 row pairs, so E0 continues with pair 31, whose first row
        // is 2 * 31 + 1 = 63.
        row = 2 * (lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 31) + (even ? 2 : 1);
    }
    // Maps the cell to 0x21 to 0x7E. In the first half, trails from 0x80 subtract one more to
    // close the gap at 7F: 7E gives 0x5F and 80 gives 0x60.
    unsigned low = even ? trail - 0x7E : trail - (trail >= 0x80 ? 0x20 : 0x1F);
    if (lead < 0xF0) {
        // The high bit of the low byte tells the planes apart, as both use the same high bytes: 81
        // 40 is A1A1 and F0 40 is A121.
        low |= 0x80;
    }
    return static_cast<uint16_t>(((row + 0xA0) << 8) | low);
}

TEST(MappingPositions, EveryCodeHasItsOwnE16AndTableIndex) {
    std::set<uint16_t> seen;
    for (const bytes &in : all_double_byte_codes()) {
        uint16_t e16 = sjtoe16_x0213(in[0], in[1]);
        EXPECT_EQ(e16, reference_e16(in[0], in[1])) << hex(in);
        // insert reports false for a value already present, which would mean two byte pairs share
        // one e16 code.
        EXPECT_TRUE(seen.insert(e16).second) << hex(in) << " repeats an e16 code";
        unsigned row = (e16 >> 8) - 0xA0;
        bool plane1 = in[0] < 0xF0;
        unsigned cell = (e16 & 0xFF) - (plane1 ? 0xA0 : 0x20);
        unsigned index = plane1 ? x0213_plane1_index(e16) : x0213_plane2_index(e16);
        // Indexes count from 0 with 94 cells to a row, so A2A1, row 2 cell 1, has index 94 and the
        // last cell of a plane has 8835.
        EXPECT_EQ(index, (row - 1) * 94 + (cell - 1)) << hex(in);
    }
    // Only the low eight bits of each argument count.
    EXPECT_EQ(sjtoe16_x0213(0x181, 0x340), 0xA1A1);
}

}  // namespace
