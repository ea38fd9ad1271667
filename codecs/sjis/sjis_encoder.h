// The Shift_JIS-2004 encoder core: code points to Shift_JIS-2004 bytes, for
// every module that writes Shift_JIS-2004, whatever Unicode form it reads
// (the reader is given, see unicode_reader.h). The loop is the one of every
// JIS X 0213 byte form (x0213_encoder.h); the reverse index gives
// Shift_JIS-2004 codes, which this form writes as they are. Its output has
// no state: bits 0-7 of shift_state stay 0, and shift_state is 0 exactly
// when no base letter is pending.
#ifndef QOR_SJIS_ENCODER_H
#define QOR_SJIS_ENCODER_H

#include <qor/icv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "x0213_encoder.h"

// What a module with Shift_JIS-2004 output writes for invalid input.
constexpr uint32_t QOR_SJIS_REPLACEMENT_CHARACTER = '?';

// The code of a base letter (by its number) followed by a mark, or 0.
inline uint16_t qor_sjis_pair_code(unsigned base, uint32_t mark) {
    return qor_x0213_pair_code(base, mark);
}

// Stores one code (one byte below 0x100, else two); false with errno E2BIG
// and nothing stored when it does not fit.
inline bool qor_sjis_put(qor_cursors &c, uint16_t code) {
    const size_t n = code < 0x100 ? 1 : 2;
    if (c.outleft < n) {
        errno = E2BIG;
        return false;
    }
    if (n == 2) {
        c.out[0] = static_cast<unsigned char>(code >> 8);
        c.out[1] = static_cast<unsigned char>(code);
    } else {
        c.out[0] = static_cast<unsigned char>(code);
    }
    c.out += n;
    c.outleft -= n;
    return true;
}

// The code writer of Shift_JIS-2004.
extern const qor_code_writer qor_sjis_writer;

// qor_x0213_encode with the Shift_JIS-2004 writer.
size_t qor_sjis_encode(const qor_unicode_reader *reader, icv_state *st, const unsigned char **inbuf,
                       size_t *inleft, unsigned char **outbuf, size_t *outleft, bool one_only);

// The settings of a fresh conversion (after open and after a reset
// request): the reader's start, and '?' as the replacement character. A
// pending base letter is not a setting: the reset request deals with it.
void qor_sjis_settings_reset(const qor_unicode_reader *reader, icv_state *st);

#endif
