// Every code of EUC-JIS-2004 and ISO-2022-JP-2004 through the modules against
// glibc's iconv (EUC-JISX0213 and ISO-2022-JP-3 to UTF-32LE) as an
// independent decoder. The positions where they legitimately differ are
// those of the Shift_JIS-2004 oracle test (glibc_differences.h), found by
// position; what differs only in these forms is listed here.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "decoder_module.h"
#include "glibc_differences.h"
#include "sjis_code_structure.h"

namespace {

using namespace qor_decoders;
using namespace qor_mapping;

// A JIS X 0213 position: plane, row, cell.
using position = std::tuple<unsigned, unsigned, unsigned>;

// The listed Shift_JIS differences of pairs, by position.
std::map<position, const KnownDifference *> differences_by_position() {
    std::map<position, const KnownDifference *> by;
    for (const KnownDifference &d : kKnownDifferences) {
        if (d.first_trail < 0) {
            continue;  // the single bytes are ASCII in both forms
        }
        for (int t = d.first_trail; t <= d.last_trail; ++t) {
            const auto trail = static_cast<unsigned>(t);
            by[{qor_sjis::is_plane2_lead(d.lead) ? 2u : 1u, qor_sjis::row_of(d.lead, trail),
                qor_sjis::cell_of(trail)}] = &d;
        }
    }
    return by;
}

Outcome ours(const decoder_module &m, const std::string &in) {
    const result r = convert(m, in);
    if (r.failed()) {
        return fails(r.err);
    }
    Outcome o;
    for (size_t i = 0; i < r.text.size(); ++i) {
        uint32_t u = r.text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < r.text.size()) {
            u = 0x10000 + ((u - 0xD800) << 10) + (r.text[++i] - 0xDC00u);
        }
        o.cps.push_back(u);
    }
    return o;
}

class Glibc {
  public:
    explicit Glibc(const char *from) : cd_(iconv_open("UTF-32LE", from)) {}
    ~Glibc() {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // On a reset state; a base letter held back is flushed at the end.
    Outcome convert(const std::string &in) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char out[64];
        char *ip = const_cast<char *>(in.data());
        size_t il = in.size();
        char *op = out;
        size_t ol = sizeof out;
        errno = 0;
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1) ||
            iconv(cd_, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) {
            return fails(errno);
        }
        Outcome o;
        for (char *p = out; p + 4 <= op; p += 4) {
            uint32_t cp;
            std::memcpy(&cp, p, 4);
            o.cps.push_back(cp);
        }
        return o;
    }

  private:
    iconv_t cd_;
};

std::string hex(const std::string &in) {
    std::string s;
    char buf[4];
    for (unsigned char c : in) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    return s;
}

// Compares one code; a listed position may differ only as listed.
void compare(const decoder_module &m, Glibc &glibc, const std::string &in, const position *pos,
             std::set<const KnownDifference *> &hit) {
    static const auto listed = differences_by_position();
    const Outcome a = ours(m, in);
    const Outcome b = glibc.convert(in);
    const auto it = pos != nullptr ? listed.find(*pos) : listed.end();
    if (it == listed.end() || a == b) {
        EXPECT_EQ(a, b) << m.name << ": " << hex(in);
        return;
    }
    hit.insert(it->second);
    EXPECT_EQ(a, it->second->module) << m.name << ": " << hex(in) << it->second->reason;
    EXPECT_EQ(b, it->second->oracle) << m.name << ": " << hex(in) << it->second->reason;
}

TEST(GlibcOracle, EveryEucCode) {
    Glibc glibc("EUC-JISX0213");
    ASSERT_TRUE(glibc.ok());
    std::set<const KnownDifference *> hit;
    for (unsigned b = 0; b <= 0xFF; ++b) {
        compare(euc(), glibc, std::string(1, static_cast<char>(b)), nullptr, hit);
        compare(euc(), glibc, std::string("\x8e") + static_cast<char>(b), nullptr, hit);
    }
    for (unsigned plane = 1; plane <= 2; ++plane) {
        for (unsigned row = 1; row <= 94; ++row) {
            for (unsigned cell = 1; cell <= 94; ++cell) {
                std::string in = plane == 2 ? "\x8f" : "";
                in += static_cast<char>(row + 0xA0);
                in += static_cast<char>(cell + 0xA0);
                const position pos{plane, row, cell};
                compare(euc(), glibc, in, &pos, hit);
            }
        }
    }
    EXPECT_EQ(hit.size(), std::size(kKnownDifferences) - 2) << "a listed pair no longer differs";
}

TEST(GlibcOracle, EveryIsoCodeUnderEachDesignation) {
    Glibc glibc("ISO-2022-JP-3");
    ASSERT_TRUE(glibc.ok());
    std::set<const KnownDifference *> hit;
    for (const char *single : {"", "\x1b(B", "\x1b(J"}) {
        for (unsigned b = 0; b <= 0x7F; ++b) {
            if (b != 0x1B) {
                compare(iso(), glibc, single + std::string(1, static_cast<char>(b)), nullptr, hit);
            }
        }
    }
    for (const char *designation : {"\x1b$B", "\x1b$@", "\x1b$(O", "\x1b$(Q", "\x1b$(P"}) {
        const unsigned plane = designation[3] == 'P' ? 2 : 1;
        for (unsigned row = 1; row <= 94; ++row) {
            for (unsigned cell = 1; cell <= 94; ++cell) {
                std::string in = designation;
                in += static_cast<char>(row + 0x20);
                in += static_cast<char>(cell + 0x20);
                const position pos{plane, row, cell};
                compare(iso(), glibc, in, &pos, hit);
            }
        }
    }
    EXPECT_EQ(hit.size(), std::size(kKnownDifferences) - 2) << "a listed pair no longer differs";
}

// Escape sequences that glibc reads and this module does not: it writes JIS
// X 0201 katakana for ESC ( I and passes the others on as characters.
TEST(GlibcOracle, EscapeSequencesOnlyGlibcReads) {
    Glibc glibc("ISO-2022-JP-3");
    ASSERT_TRUE(glibc.ok());
    for (const char *in : {"\x1b(I!", "\x1b$(B!!", "\x1b&@\x1b$B!!", "\x1b$(D!!"}) {
        EXPECT_EQ(ours(iso(), in), fails(EILSEQ)) << hex(in);
        EXPECT_NE(glibc.convert(in), fails(EILSEQ)) << hex(in);
    }
}

}  // namespace
