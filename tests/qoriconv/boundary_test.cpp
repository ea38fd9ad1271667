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

}  // namespace
