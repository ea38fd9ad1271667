#include "roundtrip_boundary.hpp"

#include <cstring>

#include "qor/qoriconv.h"
#include "utf8_reader.h"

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

std::size_t prefix_to_last_control(std::span<const unsigned char> data) {
    constexpr unsigned char escape = 0x1B;
    for (std::size_t at = data.size(); at > 0; --at) {
        if (data[at - 1] < 0x21 && data[at - 1] != escape) {
            return at;
        }
    }
    return 0;
}

namespace {

// The bytes of the unit that starts at data[at] (a character, or what the
// converter reads as one illegal unit), or 0 when the input ends before the
// converter can tell.
using unit_length = std::size_t (*)(std::span<const unsigned char> data, std::size_t at);

std::size_t shift_jis_unit(std::span<const unsigned char> data, std::size_t at) {
    if (!is_lead_byte(data[at])) {
        return 1;
    }
    if (at + 1 == data.size()) {
        return 0;  // the trail byte is still to come
    }
    // A lead byte with an invalid trail byte is a unit of its own; that
    // trail byte starts the next.
    return is_trail_byte(data[at + 1]) ? 2 : 1;
}

std::size_t utf8_unit(std::span<const unsigned char> data, std::size_t at) {
    return utf8_unit_length(data.subspan(at));
}

// The walk of a byte form whose ASCII characters are single bytes.
std::size_t prefix_of_units(std::span<const unsigned char> data, int flags, unit_length length) {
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
            continue;
        }
        const std::size_t n = length(data, at);
        if (n == 0) {
            return at;
        }
        at += n;
    }
    return at;
}

}  // namespace

std::size_t convertible_prefix(std::span<const unsigned char> data, int flags) {
    return prefix_of_units(data, flags, shift_jis_unit);
}

std::size_t convertible_prefix_utf8(std::span<const unsigned char> data, int flags) {
    return prefix_of_units(data, flags, utf8_unit);
}

std::size_t utf8_unit_length(std::span<const unsigned char> data) {
    uint32_t cp = 0;
    const int n = qor_utf8_decode(data.data(), data.size(), &cp);
    return static_cast<std::size_t>(n < 0 ? -n : n);
}

}  // namespace qoriconv
