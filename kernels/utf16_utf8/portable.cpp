// The portable transcoder: one unit at a time, plain C++ for every machine,
// and the reference the others are tested against.
#include <cstdint>

#include "transcoder.h"
#include "utf8_form.h"

namespace {

uint32_t unit_at(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

}  // namespace

unsigned char *qor_utf16_utf8_portable(const unsigned char *units, const unsigned char *units_end,
                                       unsigned char *out) {
    while (units < units_end) {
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
