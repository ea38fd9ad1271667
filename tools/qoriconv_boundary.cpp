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

// A UTF-16 unit at p.
unsigned unit_at(const unsigned char *p, bool big_endian) {
    return big_endian ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
}

// The UTF-16 form of restores(): six units at p.
bool restores_utf16(const unsigned char *p, bool big_endian, int flags) {
    unsigned char form[6];
    for (int i = 0; i < 6; ++i) {
        const unsigned u = unit_at(p + 2 * i, big_endian);
        form[i] = u < 0x80 ? static_cast<unsigned char>(u) : 0;
    }
    return restores(form, flags);
}

}  // namespace

std::size_t convertible_prefix_utf16(std::span<const unsigned char> data, bool big_endian,
                                     int flags) {
    const bool restoring =
        (flags & (QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX | QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX)) !=
        0;
    std::size_t at = 0;
    while (data.size() - at >= 2) {
        const unsigned u = unit_at(&data[at], big_endian);
        if (restoring && (u == 'I' || u == 'N')) {
            if (data.size() - at < 2 * hex_form_size) {
                return at;  // a form may still be completed by the next read
            }
            at += restores_utf16(&data[at], big_endian, flags) ? 2 * hex_form_size : 2;
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            if (data.size() - at < 4) {
                return at;  // the low surrogate is still to come
            }
            const unsigned low = unit_at(&data[at + 2], big_endian);
            at += low >= 0xDC00 && low <= 0xDFFF ? 4 : 2;
        } else {
            at += 2;
        }
    }
    return at;
}

std::size_t convertible_prefix_hex(std::span<const unsigned char> data, int flags) {
    if ((flags & (QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX | QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX)) ==
        0) {
        return data.size();
    }
    const std::size_t from = data.size() < hex_form_size ? 0 : data.size() - hex_form_size + 1;
    for (std::size_t at = from; at < data.size(); ++at) {
        if (data[at] == 'I' || data[at] == 'N') {
            return at;  // a form may still be completed by the next read
        }
    }
    return data.size();
}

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
