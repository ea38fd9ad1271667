// Where a Shift_JIS-2004, UTF-16 or UTF-8 input may be split between two
// convert calls by a caller that knows the forms: the round-trip tests stream
// their texts so, under policies that would replace a character cut by a call.
#ifndef QOR_TESTS_ROUNDTRIP_BOUNDARY_HPP
#define QOR_TESTS_ROUNDTRIP_BOUNDARY_HPP

#include <cstddef>
#include <span>

#include "sjis_code_structure.h"

namespace qoriconv {

// A lead byte begins a two-byte character; a trail byte completes one.
constexpr bool is_lead_byte(unsigned char b) {
    return qor_sjis::is_lead(b);
}
constexpr bool is_trail_byte(unsigned char b) {
    return qor_sjis::is_trail(b);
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

// For a byte form whose characters the converter delimits itself (it fails
// with EINVAL on a character cut by the end of its input and consumes none
// of it): data less, when flags ask for hex restore, an "I" or "N" with fewer
// than five bytes after it.
std::size_t convertible_prefix_hex(std::span<const unsigned char> data, int flags = 0);

// For the same byte forms when a cut character would not wait but be
// replaced (under QOR_ICONV_FLAG_REPLACE_INVALID): data up to and including
// its last control byte other than ESC, 0 when it has none. Such a byte is a
// character of its own in EUC-JIS-2004 and ISO-2022-JP-2004 (never part of a
// pair, a single-shift sequence or an escape sequence, whichever set is in
// force) and never part of a hex form, so a cut after it changes nothing the
// converter decides.
std::size_t prefix_to_last_control(std::span<const unsigned char> data);

// The same for UTF-16 input in the given byte order: data less an odd byte,
// a high surrogate whose next unit has not been read yet, and, under hex
// restore, an "I" or "N" unit with fewer than five units after it. A base
// letter before its mark needs no care: the converter keeps it until the
// next call.
std::size_t convertible_prefix_utf16(std::span<const unsigned char> data, bool big_endian,
                                     int flags = 0);

// The same for UTF-8 input: data less a sequence that the next read may
// complete, and, under hex restore, an "I" or "N" with fewer than five bytes
// after it. An ill-formed sequence is taken as the converter takes it, one
// maximal subpart at a time.
std::size_t convertible_prefix_utf8(std::span<const unsigned char> data, int flags = 0);

// The bytes of the UTF-8 unit at the start of data (not empty): a
// character, or the maximal subpart of an ill-formed sequence; 0 when data
// ends inside a sequence that more input could complete.
std::size_t utf8_unit_length(std::span<const unsigned char> data);

}  // namespace qoriconv

#endif  // QOR_TESTS_ROUNDTRIP_BOUNDARY_HPP
