// qor::converter: whole-buffer conversion, errors with their offsets,
// reset and the count.
#include "qor/converter.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

// UTF-16LE of ASCII text.
std::string utf16(const std::string &ascii) {
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

const std::string bom = "\xff\xfe";

TEST(Converter, ConvertsWholeBuffersOnOneOutput) {
    qor::converter c("UTF-16", "Shift_JIS-2004");
    EXPECT_EQ(c.convert("A\x82\xa0\x82\xf5"), "\xff\xfe\x41\x00\x42\x30\x4b\x30\x9a\x30"s);
    EXPECT_EQ(c.convert("B"), utf16("B"));
    EXPECT_EQ(c.convert(""), "");
    c.reset();
    EXPECT_EQ(c.convert("C"), bom + utf16("C"));

    const std::byte raw[] = {std::byte{0xf0}, std::byte{0x40}};
    EXPECT_EQ(c.convert(std::span<const std::byte>(raw)),
              (std::vector<unsigned char>{0x40, 0xd8, 0x89, 0xdc}));
}

TEST(Converter, GrowsTheOutputAsNeeded) {
    // Each illegal byte becomes six characters: twelve output bytes.
    qor::converter c("UTF-16", "Shift_JIS-2004", QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX);
    const std::string input(10000, '\x80');
    std::string expected = bom;
    for (int i = 0; i < 10000; ++i) {
        expected += utf16("IL--80");
    }
    EXPECT_EQ(c.convert(input), expected);
}

TEST(Converter, ErrorsCarryTheOffsetAndTheOutputBeforeThem) {
    struct error_case {
        std::string input;
        int error;
        std::size_t offset;
        std::string converted;
        std::string message;  // as qoriconv words it, once
    };
    const std::vector<error_case> cases = {
        {"abc\x82\x20", EILSEQ, 3, bom + utf16("abc"), "illegal input at byte 3"},
        {"\x80", EILSEQ, 0, "", "illegal input at byte 0"},
        {"ab\x82\xa0\xfd", EILSEQ, 4, bom + utf16("ab") + "\x42\x30", "illegal input at byte 4"},
        {"ab\x82", EINVAL, 2, bom + utf16("ab"), "incomplete character at end of input at byte 2"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.input);
        qor::converter c("UTF-16", "Shift_JIS-2004");
        try {
            c.convert(test.input);
            ADD_FAILURE() << "no error";
        } catch (const qor::conversion_error &e) {
            EXPECT_EQ(e.code().value(), test.error);
            EXPECT_EQ(e.offset(), test.offset);
            EXPECT_EQ(e.converted(), test.converted);
            EXPECT_STREQ(e.what(), test.message.c_str());
        }
    }
}

TEST(Converter, CountsNonIdenticalConversionsSinceConstruction) {
    qor::converter c("UTF-16", "Shift_JIS-2004");
    EXPECT_EQ(c.non_identical_count(), 0u);
    c.convert(
        "\x82\xfa"
        "a\x82\xfa");
    EXPECT_EQ(c.non_identical_count(), 2u);
    c.reset();
    EXPECT_THROW(c.convert("\xfc\xf5\x80"), qor::conversion_error);
    EXPECT_EQ(c.non_identical_count(), 3u);  // counted up to the failure
}

TEST(Converter, OpenFailuresThrowWithTheReason) {
    try {
        qor::converter c("UTF-16", "../x");
        ADD_FAILURE();
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code().value(), EINVAL);
        EXPECT_STREQ(e.what(), "invalid encoding name \"../x\"");
    }
    // A NUL inside a name must not cut it short to a valid one.
    EXPECT_THROW(qor::converter("UTF-16", "Shift_JIS-2004\0/../x"s), std::system_error);
    EXPECT_THROW(qor::converter("UTF-32", "Shift_JIS-2004"), std::system_error);
}

TEST(Converter, MovesOwnership) {
    qor::converter a("UTF-16", "Shift_JIS-2004");
    qor::converter b(std::move(a));
    EXPECT_EQ(b.convert("A"), bom + utf16("A"));
    qor::converter c("UTF-16", "Shift_JIS-2004");
    c = std::move(b);
    EXPECT_EQ(c.convert("A"), utf16("A"));
}

}  // namespace

namespace {

// Each convert() is a whole text: a base letter that could take a mark goes
// out with it, not with the next call.
TEST(Converter, AWholeTextKeepsNoLetterBack) {
    qor::converter to_sjis("Shift_JIS-2004", "UTF-8");
    EXPECT_EQ(to_sjis.convert("\xe3\x81\x8b"), "\x82\xa9");
    EXPECT_EQ(to_sjis.convert("\xe3\x82\x9a"), "?");  // a lone mark, not one with the letter
    qor::converter to_iso("ISO-2022-JP-2004", "UTF-8");
    EXPECT_EQ(to_iso.convert("\xe3\x81\x8b"), "\x1b$B$+\x1b(B");
}

}  // namespace
