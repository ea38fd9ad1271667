// Where a Shift_JIS-2004 input may be split between two convert calls.
#ifndef QORICONV_BOUNDARY_HPP
#define QORICONV_BOUNDARY_HPP

#include <cstddef>
#include <span>

namespace qoriconv {

// 0x81-0x9F and 0xE0-0xFC begin a two-byte character.
constexpr bool is_lead_byte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// 0x40-0x7E and 0x80-0xFC complete one.
constexpr bool is_trail_byte(unsigned char b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// The length of the longest start of data that ends on a character
// boundary and may be converted while more input can follow: data less a
// trailing lead byte whose trail byte has not been read yet, and, when flags
// ask for hex restore, less an "I" or "N" with fewer than five bytes after
// it (the converter restores only a form that lies wholly in one call).
// Characters and restored forms are taken from the start as the converter
// takes them, since a byte in the lead range may be the trail byte of the
// character before.
std::size_t convertible_prefix(std::span<const unsigned char> data, int flags = 0);

}  // namespace qoriconv

#endif  // QORICONV_BOUNDARY_HPP
