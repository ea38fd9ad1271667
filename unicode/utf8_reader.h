// The UTF-8 reader: well-formed UTF-8 only (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF), a mark EF BB BF at the very start
// skipped, and "IL--XX" / "NI--XX" forms for the restore flags. An
// ill-formed sequence is read as its maximal subparts: the lead byte and as
// many bytes after it as could still begin a well-formed sequence make one
// illegal unit, and the byte that breaks it starts the next item.
#ifndef QOR_UTF8_READER_H
#define QOR_UTF8_READER_H

#include "unicode_reader.h"

// State field the reader uses: bom_written, 0 until the first whole item
// after open or reset has been read (only that item may be a mark).
extern const qor_unicode_reader qor_utf8_reader;

// The sequence at p, of which left (at least 1) bytes are input: its length
// (1-4) with *cp set; 0 when the input ends inside a sequence that more
// input could complete; or -n for an ill-formed sequence whose maximal
// subpart is n bytes (1-3).
inline int qor_utf8_decode(const unsigned char *p, size_t left, uint32_t *cp) {
    const uint32_t b0 = p[0];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    if (b0 < 0xC2 || b0 > 0xF4) {
        return -1;  // a trail byte, a lead of overlong forms only, or past U+10FFFF
    }
    if (left < 2) {
        return 0;
    }
    const uint32_t b1 = p[1];
    if (b0 < 0xE0) {
        if ((b1 ^ 0x80) >= 0x40) {
            return -1;
        }
        *cp = ((b0 & 0x1F) << 6) | (b1 & 0x3F);
        return 2;
    }
    // The second byte's range: narrower after the leads whose full range
    // would give overlong forms (E0, F0), surrogates (ED) or values past
    // U+10FFFF (F4).
    uint32_t lo = 0x80;
    uint32_t hi = 0xBF;
    if (b0 == 0xE0) {
        lo = 0xA0;
    } else if (b0 == 0xED) {
        hi = 0x9F;
    } else if (b0 == 0xF0) {
        lo = 0x90;
    } else if (b0 == 0xF4) {
        hi = 0x8F;
    }
    if (b1 < lo || b1 > hi) {
        return -1;
    }
    if (left < 3) {
        return 0;
    }
    const uint32_t b2 = p[2];
    if ((b2 ^ 0x80) >= 0x40) {
        return -2;
    }
    if (b0 < 0xF0) {
        *cp = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
        return 3;
    }
    if (left < 4) {
        return 0;
    }
    const uint32_t b3 = p[3];
    if ((b3 ^ 0x80) >= 0x40) {
        return -3;
    }
    *cp = ((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F);
    return 4;
}

// A three-byte sequence at p (left bytes of input), checked but for its
// value, for the fast paths of the encoders: true with *cp set when p holds
// a lead byte E0-EF and two trail bytes. The value may still be an overlong
// form (below U+0800, which the caller must turn away) or a surrogate
// (which has no code in any reverse index, so it leaves by that test).
inline bool qor_utf8_decode3_unchecked(const unsigned char *p, size_t left, uint32_t *cp) {
    const uint32_t b0 = p[0];
    if (left < 3 || (b0 & 0xF0) != 0xE0) {
        return false;
    }
    // A trail byte's six bits are the byte with its top bit flipped.
    const uint32_t t1 = p[1] ^ 0x80u;
    const uint32_t t2 = p[2] ^ 0x80u;
    if ((t1 | t2) >= 0x40) {
        return false;
    }
    *cp = ((b0 & 0x0F) << 12) | (t1 << 6) | t2;
    return true;
}

#endif
