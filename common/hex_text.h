// The hex replacement text "IL--XX" / "NI--XX", shared by the writers and
// restorers of every output and input encoding.
#ifndef QOR_COMMON_HEX_TEXT_H
#define QOR_COMMON_HEX_TEXT_H

#include <qor/icv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace qor_hex {

// Upper-case hex digit of a value 0-15.
constexpr uint8_t digit(unsigned v) {
    return static_cast<uint8_t>(v < 10 ? '0' + v : 'A' + v - 10);
}

// Value of a hex digit "0"-"9" or "A"-"F", or -1 for any other character
// (lower-case letters included).
constexpr int value(uint32_t c) {
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<int>(c - 'A' + 10);
    }
    return -1;
}

// The six characters of the text for the low 8 bits of byte; the letters
// are chosen by the kind without its continuation bit.
struct text {
    uint8_t chars[6];
};
constexpr text of(int byte, int kind) {
    const unsigned b = static_cast<unsigned>(byte) & 0xFF;
    const bool non_identical = (kind & ~ICV_HEX_CONTINUATION) != 0;
    return {{static_cast<uint8_t>(non_identical ? 'N' : 'I'),
             static_cast<uint8_t>(non_identical ? 'I' : 'L'), '-', '-', digit(b >> 4),
             digit(b & 0xF)}};
}

// The last step of a restorer whose prefix matched: the two digit
// characters give the byte, which is stored raw, and the form's remaining
// `rest` input bytes are consumed. Returns 1 restored, 0 when a digit is not
// one (nothing changes), or -1 with errno E2BIG when there is no room.
inline long restore_byte(uint32_t high, uint32_t low, size_t rest, const unsigned char **in,
                         size_t *inleft, unsigned char **out, size_t *outleft) {
    const int hi = value(high);
    const int lo = value(low);
    if (hi < 0 || lo < 0) {
        return 0;
    }
    if (*outleft == 0) {
        errno = E2BIG;
        return -1;
    }
    **out = static_cast<unsigned char>(hi * 16 + lo);
    *out += 1;
    *outleft -= 1;
    *in += rest;
    *inleft -= rest;
    return 1;
}

}  // namespace qor_hex

#endif
