// One unit (or surrogate pair) at a time: the portable transcoder, and the
// rounds and last units that a wide transcoder hands over. Internal to the
// transcoders' files.
#ifndef QOR_KERNELS_UTF16_UTF8_UNIT_STEPS_H
#define QOR_KERNELS_UTF16_UTF8_UNIT_STEPS_H

#include <cstdint>

#include "utf8_form.h"

namespace qor_utf8_kernels {
namespace {

inline uint32_t unit_at(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

// Converts from units up to at least stop (past it by the low surrogate of a
// pair that stop cuts); returns the end of the output.
inline unsigned char *steps(const unsigned char *&units, const unsigned char *stop,
                            unsigned char *out) {
    while (units < stop) {
        uint32_t cp = unit_at(units);
        units += 2;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate; its low surrogate follows.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit_at(units) - 0xDC00);
            units += 2;
        }
        out = qor_utf8::put(cp, out);
    }
    return out;
}

}  // namespace
}  // namespace qor_utf8_kernels

#endif
