// Where qoriconv may split its input between convert calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qoriconv_boundary.hpp"

namespace {

std::size_t prefix(const std::string &bytes) {
    return qoriconv::convertible_prefix(
        {reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()});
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

}  // namespace
