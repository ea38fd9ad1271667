// Where qoriconv may split its input between convert calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/qoriconv.h"
#include "qoriconv_boundary.hpp"

namespace {

std::size_t prefix(const std::string &bytes, int flags = 0) {
    return qoriconv::convertible_prefix(
        {reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()}, flags);
}

TEST(ConvertiblePrefix, HoldsBackOnlyALeadByteStillWaitingForItsTrail) {
    struct boundary_case {
        std::string bytes;
        std::size_t expected;
    };
    const std::vector<boundary_case> cases = {
        {"", 0},
        {"abc", 3},
        {"ab\x82", 2},        // lone lead byte at the end
        {"\x82\xa0", 2},      // whole character
        {"\x82\xa0\xe0", 2},  // lead bytes of both planes
        {"a\xfc", 1},
        {"\x82\x82", 2},      // a trail byte from the lead range
        {"\x82\x82\x82", 2},  // ... so the third byte is a new lead byte
        {"\x82\x9f\x82", 2},
        {"\x82\x20", 2},      // invalid trail: the lead byte alone is a unit
        {"\x82\x7f\x82", 2},  // ... and the invalid trail starts the next
        {"\x82\xfd", 2},
        {"\x82\x0a\x82", 2},
        {"\xa0\x80\xfd\xff", 4},  // illegal single bytes are units of one
        {"\xb1\xdf", 2},          // half-width katakana
        {"\x81\x40\x9f\xfc\xe0\x40\xef\x7e\xf0\x80\xfc\xfc", 12},
    };
    for (const auto &test : cases) {
        std::string shown;
        for (const unsigned char c : test.bytes) {
            shown += std::to_string(c) + " ";
        }
        EXPECT_EQ(prefix(test.bytes), test.expected) << shown;
    }
}

TEST(ConvertiblePrefix, UnderHexRestoreHoldsBackACutForm) {
    const int il = QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX;
    const int ni = QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX;
    struct boundary_case {
        std::string bytes;
        int flags;
        std::size_t expected;
    };
    const std::vector<boundary_case> cases = {
        {"abIL--4", il, 2},  // five bytes from the I: may become a form
        {"abIL--4", 0, 7},   // no restore flag: plain text
        {"abN", ni, 2},
        {"abIL--41", il, 8},  // a whole form
        {"IL--41I", il, 6},   // a whole form, then a new start
        {"NIL--4", il, 1},    // the N is decided (six bytes), the I is not
        {"IL--4aI", il, 6},   // not a form: text up to the last I
        {"xyzI", il | ni, 3},
        {"\x82IL--", il, 5},  // the I here is the trail byte of 0x82
        {"\x82\x49L--", ni, 5},
        {"IL--41\x82", il, 6},  // a form, then a lead byte waiting for its trail
        {"IL--4\x82\xa0", il, 7},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(prefix(test.bytes, test.flags), test.expected) << test.bytes;
    }
}

TEST(ConvertiblePrefixUtf16, HoldsBackHalfUnitsHalfPairsAndCutForms) {
    const int il = QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX;
    const int ni = QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX;
    struct boundary_case {
        std::string bytes;  // little-endian
        int flags;
        std::size_t expected;
    };
    using namespace std::string_literals;
    const std::vector<boundary_case> cases = {
        {"", 0, 0},
        {"a\0b"s, 0, 2},         // an odd byte
        {"a\0\x3d\xd8"s, 0, 2},  // a high surrogate waiting for its low one
        {"a\0\x3d\xd8\x00"s, 0, 2},
        {"\x3d\xd8\x00\xde"s, 0, 4},    // a whole pair
        {"\x3d\xd8\x41\x00"s, 0, 4},    // a high surrogate before a non-low unit stands alone
        {"\x00\xdc\x00\xdc"s, 0, 4},    // lone low surrogates
        {"\x4b\x30"s, 0, 2},            // a base letter: its mark may follow in any call
        {"I\0L\0-\0-\0004\0"s, il, 0},  // five units from the I
        {"I\0L\0-\0-\0004\0"s, 0, 10},
        {"x\0N\0"s, ni, 2},
        {"I\0L\0-\0-\0004\0001\0I\0"s, il, 12},  // a whole form, then a new start
        {"N\0I\0L\0-\0-\0004\0"s, il, 2},        // the N is decided, the I is not
        {"I\0L\0-\0-\0004\0a\0I\0"s, il, 12},    // not a form: text up to the last I
    };
    for (const auto &test : cases) {
        EXPECT_EQ(
            qoriconv::convertible_prefix_utf16(
                {reinterpret_cast<const unsigned char *>(test.bytes.data()), test.bytes.size()},
                false, test.flags),
            test.expected)
            << test.bytes.size() << " bytes, flags " << test.flags;
    }
    // Big-endian: the same units, the other byte order.
    const std::string be = "\xd8\x3d\xde\x00\xd8\x3d"s;
    EXPECT_EQ(qoriconv::convertible_prefix_utf16(
                  {reinterpret_cast<const unsigned char *>(be.data()), be.size()}, true),
              4u);
}

TEST(ConvertiblePrefixUtf8, HoldsBackOnlySequencesTheNextReadMayComplete) {
    const int il = QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX;
    struct boundary_case {
        std::string bytes;
        int flags;
        std::size_t expected;
    };
    const std::vector<boundary_case> cases = {
        {"", 0, 0},
        {"ab\xc3", 0, 2},  // each length cut after its lead byte
        {"ab\xe3\x81", 0, 2},
        {"ab\xf0\xa0\x80", 0, 2},
        {"\xc3\xa9\xe3\x81\x82\xf0\xa0\x80\x8b", 0, 9},  // whole sequences
        {"\xe3\x81\x41", 0, 3},              // ill-formed: decided by the byte after the subpart
        {"\xe0\x80", 0, 2},                  // E0 takes no 80: two units of one byte
        {"\xed\xa0", 0, 2},                  // no surrogates
        {"\xf4\x90", 0, 2},                  // nothing above U+10FFFF
        {"\xf0\x90", 0, 0},                  // ... but F0 90 may still become U+10000 and up
        {"\x80\xbf\xc0\xc1\xf5\xff", 0, 6},  // bytes that begin nothing
        {"\xef\xbb", 0, 0},                  // a mark cut short
        {"\xe3\x81\x82IL--4", il, 3},        // a cut form under hex restore
        {"\xe3\x81\x82IL--4", 0, 8},
        {"IL--41\xe3", il, 6},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(
            qoriconv::convertible_prefix_utf8(
                {reinterpret_cast<const unsigned char *>(test.bytes.data()), test.bytes.size()},
                test.flags),
            test.expected)
            << test.bytes.size() << " bytes, flags " << test.flags;
    }
}

TEST(PrefixToLastControl, EndsAfterTheLastControlByteOtherThanEscape) {
    struct boundary_case {
        std::string bytes;
        std::size_t expected;
    };
    const std::vector<boundary_case> cases = {
        {"", 0},
        {"abc", 0},                   // no control byte: wait for more
        {"ab\ncd", 3},                // after the line end
        {"a\n\xa4\xa2\r\xa4", 5},     // EUC: the last control byte, not a pair's bytes
        {"\x1b$B!!\n!", 6},           // ISO-2022-JP: a pair cut after the line end
        {"x\n\x1b", 2},               // ESC starts a sequence: not a place to cut
        {"IL--8\t0", 6},              // a control byte is never inside a hex form
        {std::string("a\0b", 3), 2},  // NUL is a control byte too
    };
    for (const auto &test : cases) {
        EXPECT_EQ(
            qoriconv::prefix_to_last_control(
                {reinterpret_cast<const unsigned char *>(test.bytes.data()), test.bytes.size()}),
            test.expected)
            << test.bytes;
    }
}

}  // namespace
