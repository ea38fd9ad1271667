// The Shift_JIS-2004 encoder core: code points to Shift_JIS-2004 bytes, for
// every module that writes Shift_JIS-2004, whatever Unicode form it reads
// (the reader is given, see unicode_reader.h).
//
// A base letter that a mark may follow (U+304B, then U+309A: 82 F5) waits for
// the next character; when the input of a call ends right after it, it is
// kept in the state until the next call or a reset request. It is kept in
// shift_state, which holds the set of ISO-2022-JP output and is read only by
// the ISO-2022-JP replacement writers; a module with Shift_JIS-2004 output
// never calls them, so no reader of that field sees the letter.
#ifndef QOR_SJIS_ENCODER_H
#define QOR_SJIS_ENCODER_H

#include <qor/icv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "unicode_reader.h"
#include "x0213_reverse.h"

// What a module with Shift_JIS-2004 output writes for invalid input.
constexpr uint32_t QOR_SJIS_REPLACEMENT_CHARACTER = '?';

// The code of one code point, as the encoder writes it.
enum qor_sjis_kind {
    QOR_SJIS_CODE,        // its own code
    QOR_SJIS_BASE,        // a base letter: its own code, unless its mark follows
    QOR_SJIS_SUBSTITUTE,  // no code, but one of the same meaning
    QOR_SJIS_NONE,        // no code
};
struct qor_sjis_code {
    qor_sjis_kind kind;
    uint16_t code;  // 0x00-0xFF one byte, else lead << 8 | trail; 0 for NONE
    uint8_t base;   // QOR_SJIS_BASE: the letter's number in the reverse index
};
qor_sjis_code qor_sjis_lookup(uint32_t cp);

// The code of a base letter (by its number) followed by a mark, or 0.
inline uint16_t qor_sjis_pair_code(unsigned base, uint32_t mark) {
    return x0213_rev_pair_code(base, mark);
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

// The convert call over the input that reader reads, with the contract of
// _icv_iconv: the caller's cursors move after every whole character (a base
// letter with its mark is one), and stand at the failing one after a
// failure. With one_only it stops after the first item. A null input is the
// reset request: a pending base letter goes out first when output arguments
// are given (E2BIG without room, changing nothing) and is dropped when they
// are not; then the settings are those of a fresh conversion again.
size_t qor_sjis_encode(const qor_unicode_reader *reader, icv_state *st, const unsigned char **inbuf,
                       size_t *inleft, unsigned char **outbuf, size_t *outleft, bool one_only);

// The settings of a fresh conversion (after open and after a reset
// request): the reader's start, and '?' as the replacement character. A
// pending base letter is not a setting: the reset request deals with it.
void qor_sjis_settings_reset(const qor_unicode_reader *reader, icv_state *st);

#endif
