// What every decoder core does the same way, whatever its byte form: the
// points where the error policies take over (unmapped, illegal, truncated,
// hex text to restore), and the loop that runs a core's one-character step
// over the caller's cursors. A core supplies only how its bytes become code
// points; it writes them through the module's Unicode writer.
//
// Invariants kept here:
// - The caller's four cursors are written back only after a whole character,
//   so after any failure they stand at the start of the failing character and
//   every earlier character of the call is delivered.
// - bom_written is put back when a character fails: units the writer stored
//   past the caller's cursor, the mark among them, are not output.
#ifndef QOR_CODECS_DECODER_STEPS_H
#define QOR_CODECS_DECODER_STEPS_H

#include <qor/icv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "policy_points.h"
#include "unicode_reader.h"
#include "unicode_writer.h"

namespace qor_decode {

// The caller's cursors, as every core works on them.
using cursors = qor_cursors;

// A step's result: a character done, the rest of the input consumed (after
// a truncated character was replaced), or a failure with errno set.
enum class step { done, end_of_input, failed };

inline step of(bool ok) {
    return ok ? step::done : step::failed;
}

// Writes one code point, or takes it to the unmapped point when it is U+FFFD
// (a table's mark of a position without a character); length is the bytes
// of the character, before c.in.
inline bool emit(icv_state *st, cursors &c, uint32_t cp, int32_t length) {
    if (cp == QOR_REPLACEMENT_CHARACTER) [[unlikely]] {
        return qor_policy::unmapped(st, c, length);
    }
    return write_unicode(cp, &c.out, &c.outleft, st) != -1;
}

// The illegal point: n bytes before c.in that are no character, of which the
// first alone is the bad unit; the others are read again as the start of the
// next character.
inline bool illegal(icv_state *st, cursors &c, int32_t n) {
    c.in -= n - 1;
    c.inleft += static_cast<size_t>(n - 1);
    return qor_policy::illegal_unit(st, c, 1);
}

// The illegal point for a sequence of n bytes before c.in that has the form
// of a character but no character at its place: all n are one unit.
inline bool illegal_sequence(icv_state *st, cursors &c, int32_t n) {
    return qor_policy::illegal_unit(st, c, n);
}

// The truncated point: the input ends inside a character whose first bytes
// are consumed. Fails with EINVAL, or under ICV_FLAG_REPLACE_INVALID writes
// replacement_char and ends the input. The loop (run) reports it: it knows
// where the character began.
inline step truncated(icv_state *st, cursors &c) {
    return qor_policy::truncated(st, c) ? step::end_of_input : step::failed;
}

// The restore point, for byte forms in which ASCII is single bytes: a
// possible hex form "IL--XX" / "NI--XX" whose first byte b was just consumed
// and which lies wholly in this call's input. Returns 1 restored, 0 not,
// -1 failed.
inline long restore_ascii(icv_state *st, cursors &c, unsigned b) {
    if ((st->flags & ICV_RESTORE_HEX_MASK) == 0 || c.inleft + 1 < 6 || (b != 'I' && b != 'N')) {
        return 0;
    }
    return __restore_hex_ascii(&c.in, &c.inleft, &c.out, &c.outleft, st);
}

// The convert call of a core: one_character(st, c) takes one character at
// c.in (input is left) and returns its step; reset(st) is the reset request
// (a null input). With one_only the loop stops after the first character.
template <class OneCharacter, class Reset>
size_t run(icv_state *st, const unsigned char **inbuf, size_t *inleft, unsigned char **outbuf,
           size_t *outleft, bool one_only, OneCharacter one_character, Reset reset) {
    if (inbuf == nullptr || *inbuf == nullptr) {
        qor_report::begin(st, nullptr, nullptr);
        reset(st);
        return 0;
    }
    if (!one_only) {
        qor_report::begin(st, *inbuf, *outbuf);
    }
    cursors c{*inbuf, *inleft, *outbuf, *outleft};
    while (c.inleft != 0) {
        const uint32_t bom_before = st->bom_written;
        const step s = one_character(st, c);
        if (s == step::failed) {
            st->bom_written = bom_before;
            if (errno != EINVAL) {
                return static_cast<size_t>(-1);
            }
            qor_report::met(st, ICV_FAULT_TRUNCATED, *inbuf, *inleft, *outbuf);
            cursors cut{*inbuf + *inleft, 0, *outbuf, *outleft};
            if (!qor_policy::cut_as_hex(st) || !qor_policy::cut_hex(st, cut, *inleft)) {
                return static_cast<size_t>(-1);
            }
            c = cut;
        }
        if (s == step::end_of_input) {
            qor_report::met(st, ICV_FAULT_TRUNCATED, *inbuf, *inleft, *outbuf);
            c.inleft = 0;
        }
        *inbuf = c.in;
        *inleft = c.inleft;
        *outbuf = c.out;
        *outleft = c.outleft;
        if (one_only) {
            break;
        }
    }
    return static_cast<size_t>(st->non_identical_count);
}

}  // namespace qor_decode

#endif
