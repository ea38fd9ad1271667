// The UTF-8 forms of the decoders against their UTF-16 siblings, and the
// round trip of broken input through the hex text and the ways back.
#include <random>
#include <string>
#include <vector>

#include "decoder_module.h"

namespace {

using namespace qor_decoders;

constexpr int HEX_BOTH = ICV_FLAG_ILLEGAL_REPLACE_HEX | ICV_FLAG_NON_IDENTICAL_REPLACE_HEX;
constexpr int RESTORE_BOTH = ICV_FLAG_ILLEGAL_RESTORE_HEX | ICV_FLAG_NON_IDENTICAL_RESTORE_HEX;

// UTF-16 units as UTF-8, written apart from the modules' writer.
std::string utf8_of(const std::u16string &units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

struct form {
    const decoder_module &(*utf16)();
    const decoder_module &(*utf8)();
    std::vector<std::string> vocabulary;
};

const form forms[] = {
    {euc,
     euc_utf8,
     {"a", " ", "\n", "I", "L", "-", "\\~", "\xa4\xa2", "\xa4\xf7", "\xa4\xfc", "\xb0\xa1",
      "\x8e\xb1", "\x8f\xa1\xa1", "\x8f\xfe\xf6", "\x8f\xa2\xa1", "\x80", "\xff",
      "\x8e"
      "z"}},  // SS2 alone would pair with what follows
    {iso, iso_utf8, {"a",      " ",      "\n",     "I",       "L",       "-",    "\\~",
                     "\x1b(B", "\x1b(J", "\x1b$B", "\x1b$(Q", "\x1b$(P", "0!",   "!!",
                     "$w",     "$|",     "-!",     "\"!",     "\x1b",    "\x80", "\r\n"}},
};

std::string random_text(const form &f, std::mt19937 &rng) {
    std::string in;
    for (int n = 1 + static_cast<int>(rng() % 60); n > 0; --n) {
        in += f.vocabulary[rng() % f.vocabulary.size()];
    }
    return in;
}

// The same text as its UTF-16 sibling writes, at every output room.
TEST(DecoderUtf8, WritesWhatTheUtf16SiblingWrites) {
    std::mt19937 rng(8);
    for (const form &f : forms) {
        for (int round = 0; round < 300; ++round) {
            const std::string in = random_text(f, rng);
            const int flags = round % 3 == 0   ? 0
                              : round % 3 == 1 ? HEX_BOTH
                                               : ICV_FLAG_REPLACE_INVALID;
            const result want = convert(f.utf16(), in, flags);
            const result got = convert(f.utf8(), in, flags, {}, 1 + rng() % 16);
            ASSERT_EQ(got.failed(), want.failed()) << f.utf8().name << " round " << round;
            EXPECT_EQ(got.consumed, want.consumed) << f.utf8().name << " round " << round;
            EXPECT_EQ(got.raw, utf8_of(want.text)) << f.utf8().name << " round " << round;
        }
    }
}

// UTF-16 text through one of the ways back (the same entry points).
std::string encode(bool to_euc, const std::string &utf16, int flags) {
    static const decoder_module to_euc_module("UTF-16 to EUC-JIS-2004", QOR_TO_EUC_MODULE);
    static const decoder_module to_iso_module("UTF-16 to ISO-2022-JP-2004", QOR_TO_ISO_MODULE);
    const result r = convert(to_euc ? to_euc_module : to_iso_module, utf16, flags);
    EXPECT_FALSE(r.failed());
    return r.raw;
}

// Broken input decoded with both hex flags and encoded back with both
// restore flags: EUC-JIS-2004 comes back byte for byte; ISO-2022-JP-2004,
// whose designations the way back chooses itself, comes back as bytes that
// decode to the same text where that text holds no hex text (a restored
// byte lands in whatever set the way back has in force there) and neither
// U+00A5 nor U+203E (which come back fullwidth).
TEST(DecoderRoundTrip, HexTextBackToTheBytes) {
    std::mt19937 rng(2004);
    int checked = 0;
    for (int round = 0; round < 3000; ++round) {
        for (int k = 0; k < 2; ++k) {
            const form &f = forms[k];
            const std::string in = random_text(f, rng);
            if (in.find("IL") != std::string::npos || in.back() == '\x1b') {
                continue;  // hex text of its own, or a character cut at the end
            }
            const result decoded = convert(f.utf16(), in, HEX_BOTH);
            if (decoded.failed()) {
                ASSERT_EQ(decoded.err, EINVAL);  // a pair cut at the end
                continue;
            }
            const std::string back = encode(k == 0, decoded.raw, RESTORE_BOTH);
            if (k == 0) {
                EXPECT_EQ(back, in) << "round " << round;
                continue;
            }
            const std::u16string &t = decoded.text;
            if (t.find(u"IL--") != std::u16string::npos ||
                t.find(u"NI--") != std::u16string::npos ||
                t.find_first_of(u"\u00A5\u203E") != std::u16string::npos) {
                continue;
            }
            ++checked;
            EXPECT_EQ(convert(f.utf16(), back, HEX_BOTH).text, t) << "round " << round;
        }
    }
    EXPECT_GT(checked, 50);
}

}  // namespace
