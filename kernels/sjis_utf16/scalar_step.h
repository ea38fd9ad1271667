// What every kernel does the same way: one character at a time with every
// check (for the last bytes of the input, characters of two units, hex text
// that is none), and the loop that alternates a kernel's blocks with such
// single characters. Internal to each kernel's file.
#ifndef QOR_KERNELS_SJIS_UTF16_SCALAR_STEP_H
#define QOR_KERNELS_SJIS_UTF16_SCALAR_STEP_H

#include <cstring>

#include "kernel.h"
#include "tables.h"

namespace qor_sjis_kernels {
namespace {

// Stores one unit little-endian.
inline void put16(unsigned char *p, unsigned unit) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint16_t u = static_cast<uint16_t>(unit);
    std::memcpy(p, &u, 2);
#else
    p[0] = static_cast<unsigned char>(unit & 0xFF);
    p[1] = static_cast<unsigned char>(unit >> 8);
#endif
}

// The two units of a double-byte character whose plane-table value v needs
// more than one unit as it stands: a code point above U+FFFF or a composed
// pair of BMP code points. False when it is neither (no mapping, an invalid
// trail byte, a lookup that finds nothing).
inline bool two_units(unsigned lead, unsigned trail, unsigned v, unsigned &first,
                      unsigned &second) {
    if ((k_trail.v[trail] & TRAIL_INVALID) != 0 || v == REPLACEMENT_CHARACTER) {
        return false;
    }
    const uint16_t e16 = e16_of(lead, trail);
    if (x0213_is_nonbmp_marker(v)) {
        const uint32_t cp = find_nonbmp(e16, static_cast<uint16_t>(v));
        if (cp <= 0xFFFF) {
            return false;
        }
        first = 0xD800 + ((cp - 0x10000) >> 10);
        second = 0xDC00 + ((cp - 0x10000) & 0x3FF);
        return true;
    }
    if (v == X0213_COMPOSED && qor_sjis::is_plane1_lead(lead)) {
        uint32_t s = 0;
        const uint32_t f = _qor_lookup_x0213_compose(e16, &s);
        if (f == 0 || f > 0xFFFF || s > 0xFFFF || f == REPLACEMENT_CHARACTER ||
            s == REPLACEMENT_CHARACTER) {
            return false;
        }
        first = f;
        second = s;
        return true;
    }
    return false;
}

// One character at in with every check. Returns false, moving nothing, when
// the plain loop must take the character.
inline bool run_one(const unsigned char *&in, const unsigned char *in_end, unsigned char *&out,
                    unsigned char *out_end, bool restore) {
    const unsigned b = *in;
    const uint32_t info = k_byte.v[b];
    if ((info & (BYTE_LEAD | BYTE_ILLEGAL)) == 0) {
        if (restore && (info & BYTE_HEX_START) != 0 && in_end - in >= 6 &&
            (in[1] == 'L' || in[1] == 'I') && in[2] == '-') {
            return false;  // may be "IL--XX" or "NI--XX": the restorer decides
        }
        if (out_end - out < 2) {
            return false;
        }
        put16(out, info & 0xFFFF);
        in += 1;
        out += 2;
        return true;
    }
    if ((info & BYTE_ILLEGAL) != 0 || in_end - in < 2) {
        return false;  // illegal or truncated
    }
    const unsigned v = double_byte_value(b, in[1]);
    if (needs_more(v) == 0) {
        if (out_end - out < 2) {
            return false;
        }
        put16(out, v);
        out += 2;
    } else {
        unsigned first = 0;
        unsigned second = 0;
        if (out_end - out < 4 || !two_units(b, in[1], v, first, second)) {
            return false;
        }
        put16(out, first);
        put16(out + 2, second);
        out += 4;
    }
    in += 2;
    return true;
}

// A kernel: blocks(in, in_end, out, out_end, restore) converts as much as its
// blocks can; single characters fill the gaps, until one must go to the
// plain loop or the input ends.
template <class Blocks>
inline qor_kernel_progress run_kernel(const unsigned char *in, const unsigned char *in_end,
                                      unsigned char *out, unsigned char *out_end, bool restore,
                                      Blocks blocks) {
    while (in != in_end) {
        blocks(in, in_end, out, out_end, restore);
        if (in == in_end || !run_one(in, in_end, out, out_end, restore)) {
            break;
        }
        // Characters of two units come in runs (they lie in a few rows):
        // going back to the blocks for each would decode its block again.
        while (in_end - in >= 2 && (k_byte.v[in[0]] & BYTE_LEAD) != 0 &&
               needs_more(double_byte_value(in[0], in[1])) != 0) {
            if (!run_one(in, in_end, out, out_end, restore)) {
                return {in, out};
            }
        }
    }
    return {in, out};
}

}  // namespace
}  // namespace qor_sjis_kernels

#endif
