// The encode loop shared by every byte form of JIS X 0213 (Shift_JIS-2004,
// EUC-JIS-2004, ISO-2022-JP-2004): code points from a reader (see
// unicode_reader.h) through the reverse index to the code writer of one
// byte form. The loop owns the lookups, the error policies, the restoring of
// hex forms and the base letters; a byte form only says how one code is
// written and, when its output has a state, how that state ends.
//
// A base letter that a mark may follow (U+304B, then U+309A: one code) waits
// for the next character; when the input of a call ends right after it, it
// is kept in the state until the next call or a reset request.
//
// shift_state: bits 0-7 are the byte form's own (the set in force of
// ISO-2022-JP output, 0 for the other forms and for the initial state);
// bits 8-15 hold the pending base letter, its number in the reverse index
// plus 1 (0 when none). A letter is pending only between calls: whenever a
// replacement writer runs, bits 8-15 are 0, so those writers, which read
// shift_state, see the set alone.
#ifndef QOR_X0213_ENCODER_H
#define QOR_X0213_ENCODER_H

#include <qor/icv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "output_room.h"
#include "policy_points.h"
#include "unicode_reader.h"
#include "x0213_reverse.h"

// The code of one code point, in the reverse index's form: 0x00-0xFF one
// byte (ASCII, or 0xA1-0xDF halfwidth katakana), else a Shift_JIS-2004 pair,
// lead << 8 | trail.
enum qor_x0213_kind {
    QOR_X0213_CODE,        // its own code
    QOR_X0213_BASE,        // a base letter: its own code, unless its mark follows
    QOR_X0213_SUBSTITUTE,  // no code, but one of the same meaning
    QOR_X0213_NONE,        // no code
};
struct qor_x0213_code {
    qor_x0213_kind kind;
    uint16_t code;  // 0 for NONE
    uint8_t base;   // QOR_X0213_BASE: the letter's number in the reverse index
};
qor_x0213_code qor_x0213_lookup(uint32_t cp);

// The code of a base letter (by its number) followed by a mark, or 0.
inline uint16_t qor_x0213_pair_code(unsigned base, uint32_t mark) {
    return x0213_rev_pair_code(base, mark);
}

// The parts of shift_state (see above).
constexpr uint32_t QOR_X0213_FORM_STATE_MASK = 0xFF;
constexpr int QOR_X0213_PENDING_SHIFT = 8;

// Results of a code writer's put.
enum qor_put_result {
    QOR_PUT_DONE = 1,      // stored
    QOR_PUT_NO_ROOM = 0,   // errno E2BIG, nothing stored, nothing changed
    QOR_PUT_NO_CODE = -1,  // the byte form cannot write this code: nothing stored
};

// Stores n bytes at c: true, or false with errno E2BIG and nothing stored
// when they do not fit. For the code writers.
inline bool qor_put_bytes(qor_cursors *c, const unsigned char *bytes, size_t n) {
    if (c->outleft < n) {
        errno = E2BIG;
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        c->out[i] = bytes[i];
    }
    c->out += n;
    c->outleft -= n;
    return true;
}

// How one byte form writes.
struct qor_code_writer {
    // Stores the character of code (the reverse index's form), with
    // whatever must go before it (a designation) in one piece.
    qor_put_result (*put)(icv_state *st, qor_cursors *c, uint16_t code);
    // Brings the output back to its initial state (a reset request, and so
    // the end of a one-shot conversion): true, or false with errno E2BIG and
    // nothing stored. Null for a byte form without a state.
    bool (*finish)(icv_state *st, qor_cursors *c);
    // Bytes went out that the writer did not choose (a restored hex form):
    // the state of the output is no longer known. Null when that cannot
    // matter.
    void (*lost_track)(icv_state *st);
    // What the form writes for invalid input (replacement_char).
    uint32_t replacement_char;
};

// The convert call over the input that reader reads, with the contract of
// _icv_iconv: the caller's cursors move after every whole character (a base
// letter with its mark is one), and stand at the failing one after a
// failure. With one_only it stops after the first item. A null input is the
// reset request: a pending base letter goes out first, and then the writer's
// finish, when output arguments are given (E2BIG without room for all of it,
// changing nothing); both are dropped when they are not. Then the settings
// are those of a fresh conversion again (qor_x0213_settings_reset).
size_t qor_x0213_encode(const qor_unicode_reader *reader, const qor_code_writer *writer,
                        icv_state *st, const unsigned char **inbuf, size_t *inleft,
                        unsigned char **outbuf, size_t *outleft, bool one_only);

// The settings of a fresh conversion (after open and after a reset
// request): the reader's start and the form's replacement character. A
// pending base letter and the output's state are not settings: the reset
// request deals with them.
void qor_x0213_settings_reset(const qor_unicode_reader *reader, const qor_code_writer *writer,
                              icv_state *st);

#endif
