// What the plain kernels of the byte forms share: storing units, the units of
// a JIS X 0213 position, ASCII eight bytes at a time. A character has at
// most as many units as bytes (a pair may give two: a surrogate pair or a
// composed character).
#ifndef QOR_KERNELS_PLAIN_KERNEL_STEPS_H
#define QOR_KERNELS_PLAIN_KERNEL_STEPS_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "decoder_kernel.h"
#include "x0213_tables.h"

namespace qor_kernel {

constexpr bool is_single_unit(uint16_t v) {
    static_assert(X0213_NO_CHARACTER == 0xFFFD && X0213_COMPOSED == 0xFFFF);
    return v < X0213_NO_CHARACTER && static_cast<uint16_t>(v - 0xD800) >= 0x400;
}

// The plane-table values of most characters (kana and kanji among them): one
// unit below the surrogates, tested in one compare; put_position takes the
// others.
constexpr bool is_plain_unit(uint16_t v) {
    return v < 0xD800;
}

// One unit, little-endian, in one store where the machine is.
inline void put_unit(unsigned char *&out, uint32_t u) {
    if constexpr (std::endian::native == std::endian::little) {
        const auto unit = static_cast<uint16_t>(u);
        std::memcpy(out, &unit, 2);
    } else {
        out[0] = static_cast<unsigned char>(u & 0xFF);
        out[1] = static_cast<unsigned char>(u >> 8);
    }
    out += 2;
}

// Writes the units of the character at the position e16 whose plane-table
// value is v: one, a surrogate pair, or the two of a composed character.
// False, writing nothing, for a position without a character (the plain
// loop's unmapped point).
inline bool put_position(unsigned char *&out, uint16_t v, uint16_t e16) {
    if (is_single_unit(v)) {
        put_unit(out, v);
        return true;
    }
    if (v == X0213_COMPOSED) {
        uint32_t second = 0;
        put_unit(out, _qor_lookup_x0213_compose(e16, &second));
        put_unit(out, second);
        return true;
    }
    if (x0213_is_nonbmp_marker(v)) {
        put_unit(out, v);
        put_unit(out, 0xDC00 + ((_qor_lookup_x0213_nonbmp(e16, v) - 0x10000) & 0x3FF));
        return true;
    }
    return false;
}

// Eight bytes at a time: whether the word holds the byte c.
constexpr uint64_t ONES = 0x0101010101010101ULL;
constexpr bool has_byte(uint64_t w, unsigned char c) {
    const uint64_t v = w ^ (ONES * c);
    return ((v - ONES) & ~v & (ONES * 0x80)) != 0;
}

// Converts the ASCII bytes at in while 8 of them are left before in_end and
// none is 0x80 or above, stop (when not 0) or a byte that may begin hex text;
// writes each as one unit. Needs room for a unit per byte. Little-endian
// machines only; elsewhere it converts nothing.
inline void ascii_words(const unsigned char *&in, const unsigned char *in_end, unsigned char *&out,
                        unsigned char stop, bool restore_hex) {
    if constexpr (std::endian::native == std::endian::little) {
        while (in_end - in >= 8) {
            uint64_t w;
            std::memcpy(&w, in, 8);
            if ((w & (ONES * 0x80)) != 0 || (stop != 0 && has_byte(w, stop)) ||
                (restore_hex && (has_byte(w, 'I') || has_byte(w, 'N')))) {
                return;
            }
            auto spread = [](uint64_t x) {
                x = (x | (x << 16)) & 0x0000FFFF0000FFFFULL;
                return (x | (x << 8)) & 0x00FF00FF00FF00FFULL;
            };
            const uint64_t lo = spread(w & 0xFFFFFFFFULL);
            const uint64_t hi = spread(w >> 32);
            std::memcpy(out, &lo, 8);
            std::memcpy(out + 8, &hi, 8);
            in += 8;
            out += 16;
        }
    }
}

// Whether b stops a kernel before ASCII: a byte that may begin hex text to
// restore.
constexpr bool may_begin_hex(unsigned b, bool restore_hex) {
    return restore_hex && (b == 'I' || b == 'N');
}

// Converts the ASCII bytes at in before end up to the first that is 0x80 or
// above, stop (when not 0) or one that may begin hex text: one at a time,
// and eight at a time after eight in a row, so that short runs between other
// characters cost no word tests. Needs room for a unit per byte.
template <bool RESTORE_HEX>
[[gnu::always_inline]] inline void ascii_run(const unsigned char *&in, const unsigned char *end,
                                             unsigned char *&out, unsigned char stop) {
    for (;;) {
        const unsigned char *const burst = end - in > 8 ? in + 8 : end;
        while (in < burst) {
            const unsigned b = *in;
            if (b > 0x7F || (stop != 0 && b == stop) || may_begin_hex(b, RESTORE_HEX)) {
                return;
            }
            put_unit(out, b);
            ++in;
        }
        if (in == end) {
            return;
        }
        ascii_words(in, end, out, stop, RESTORE_HEX);
    }
}

}  // namespace qor_kernel

#endif
