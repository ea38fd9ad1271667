// The one-shot conversion's hex round trip: any byte string, a character
// cut by its end included, comes back whole through IL--XX text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host_test_support.hpp"

namespace {

using bytes = std::string;
constexpr size_t failed = static_cast<size_t>(-1);
constexpr int hex_out = QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX | QOR_ICONV_FLAG_NUL_IS_DATA;
constexpr int hex_in = QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX | QOR_ICONV_FLAG_NUL_IS_DATA;

bytes one_shot(const char *to, const char *from, const bytes &in, int flags) {
    bytes out(16 * in.size() + 16, '\0');
    size_t inlen = in.size();
    size_t outlen = out.size();
    const size_t r = qor_iconvstr(to, from, in.data(), &inlen, out.data(), &outlen, flags);
    EXPECT_NE(r, failed) << errno << " " << qor_iconv_last_error();
    EXPECT_EQ(inlen, 0u);
    out.resize(out.size() - outlen);
    return out;
}

TEST(OneShotHex, ACutCharacterBecomesHexText) {
    EXPECT_EQ(one_shot("UTF-8", "Shift_JIS-2004", "a\x82", hex_out), "aIL--82");
    EXPECT_EQ(one_shot("UTF-8", "EUC-JIS-2004", "a\x8f\xa1", hex_out), "aIL--8FIL--A1");
    EXPECT_EQ(one_shot("Shift_JIS-2004", "UTF-8", "a\xe3\x81", hex_out), "aIL--E3IL--81");
    EXPECT_EQ(one_shot("UTF-8", "Shift_JIS-2004", "IL--82", hex_in), "\x82");
}

// Pieces of Shift_JIS-2004 and EUC-JIS-2004 input, legal and not, that
// decode identically or are illegal: joined at random, with or without a
// lead byte at the end.
TEST(OneShotHex, EveryJoinOfPiecesComesBack) {
    struct form {
        const char *name;
        std::vector<bytes> pieces;
        bytes cut;
    };
    const std::vector<form> forms = {
        {"Shift_JIS-2004", {"a", "\x82\xa0", "\x80", "\xfd", "\x82 ", "\xb1", "\xf0\x40"}, "\x82"},
        {"EUC-JIS-2004",
         {"a", "\xa4\xa2", "\x80", "\xff", "\xa4 ", "\x8e\xb1", "\x8f\xa1\xa1"},
         "\x8f\xa1"},
    };
    std::mt19937 rng(2027);
    for (const form &f : forms) {
        for (int round = 0; round < 200; ++round) {
            bytes in;
            for (unsigned n = rng() % 12; n > 0; --n) {
                in += f.pieces[rng() % f.pieces.size()];
            }
            if (rng() % 2 == 0) {
                in += f.cut;
            }
            SCOPED_TRACE(std::string(f.name) + " " + testing::PrintToString(in));
            const bytes text = one_shot("UTF-8", f.name, in, hex_out);
            EXPECT_EQ(one_shot(f.name, "UTF-8", text, hex_in), in);
        }
    }
}

}  // namespace
