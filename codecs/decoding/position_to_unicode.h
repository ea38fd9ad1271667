// The code points of a JIS X 0213 position, written through the module's
// Unicode writer: one code point, one above U+FFFF, or the two of a composed
// character. Every decoder core whose bytes name positions of the two planes
// (by their e16 code, see x0213_tables.h) writes them here.
#ifndef QOR_CODECS_POSITION_TO_UNICODE_H
#define QOR_CODECS_POSITION_TO_UNICODE_H

#include <cstdint>

#include "decoder_steps.h"
#include "x0213_tables.h"

namespace qor_decode {

// The character at the plane-1 position e16, whose length bytes lie before
// c.in. A position without a character is U+FFFD (the unmapped point).
inline bool emit_plane1(icv_state *st, cursors &c, uint16_t e16, int32_t length) {
    const uint16_t v = _qor_tbl_jisx0208_to_ucs2[x0213_plane1_index(e16)];
    if (x0213_is_nonbmp_marker(v)) {
        return emit(st, c, _qor_lookup_x0213_nonbmp(e16, v), length);
    }
    if (v == X0213_COMPOSED) {
        uint32_t second = 0;
        const uint32_t first = _qor_lookup_x0213_compose(e16, &second);
        return emit(st, c, first, length) && emit(st, c, second, length);
    }
    return emit(st, c, v, length);
}

// The same for plane 2, which has no composed characters.
inline bool emit_plane2(icv_state *st, cursors &c, uint16_t e16, int32_t length) {
    const uint16_t v = _qor_tbl_jisx0213p2_to_ucs2[x0213_plane2_index(e16)];
    return x0213_is_nonbmp_marker(v) ? emit(st, c, _qor_lookup_x0213_nonbmp(e16, v), length)
                                     : emit(st, c, v, length);
}

}  // namespace qor_decode

#endif
