#include "qoriconv_boundary.hpp"

#include <cstring>

#include "qor/qoriconv.h"

namespace qoriconv {
namespace {

constexpr std::size_t hex_form_size = 6;  // "IL--XX"

constexpr bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Whether the converter restores the form at the start of bytes, which hold
// at least hex_form_size bytes.
bool restores(const unsigned char *bytes, int flags) {
    const bool il =
        (flags & QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX) != 0 && std::memcmp(bytes, "IL--", 4) == 0;
    const bool ni = (flags & QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX) != 0 &&
                    std::memcmp(bytes, "NI--", 4) == 0;
    return (il || ni) && is_hex_digit(bytes[4]) && is_hex_digit(bytes[5]);
}

}  // namespace

std::size_t convertible_prefix(std::span<const unsigned char> data, int flags) {
    const bool restoring =
        (flags & (QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX | QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX)) !=
        0;
    std::size_t at = 0;
    while (at < data.size()) {
        const unsigned char b = data[at];
        if (restoring && (b == 'I' || b == 'N')) {
            if (data.size() - at < hex_form_size) {
                return at;  // a form may still be completed by the next read
            }
            at += restores(&data[at], flags) ? hex_form_size : 1;
        } else if (!is_lead_byte(b)) {
            at += 1;
        } else if (at + 1 == data.size()) {
            return at;  // the trail byte is still to come
        } else {
            // A lead byte with an invalid trail byte is a unit of its own;
            // that trail byte starts the next.
            at += is_trail_byte(data[at + 1]) ? 2 : 1;
        }
    }
    return at;
}

}  // namespace qoriconv
