// The UTF-16 reader: 16-bit units in the byte order that a byte-order mark at
// the start sets (little-endian without one), surrogate pairs as one
// character, and "IL--XX" / "NI--XX" forms for the restore flags.
#ifndef QOR_UTF16_READER_H
#define QOR_UTF16_READER_H

#include "unicode_reader.h"

// State fields the reader uses: byte_order (1 little-endian, 0 big-endian),
// set by a mark at the start; bom_written, 0 until the first whole unit after
// open or reset has been read (only that unit may be a mark).
extern const qor_unicode_reader qor_utf16_reader;

// The unit at p in the state's byte order.
inline uint32_t qor_utf16_unit(const icv_state *st, const unsigned char *p) {
    return st->byte_order == 1 ? (p[0] | (p[1] << 8)) : ((p[0] << 8) | p[1]);
}

#endif
