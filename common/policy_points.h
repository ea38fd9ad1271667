// The policy points of every core, decoding and encoding alike: where input
// that is no character, input cut inside a character and a character without
// an identical mapping meet the error policies, and the one place where the
// non-identical count rises. A core finds the fault; what becomes of it is
// decided here (and in the handlers of policy.cpp that these call), and
// written through the module's __replace_hex and __replace_invalid.
//
// Invariants kept here:
// - A point changes its caller's cursors only when it succeeds; on failure
//   errno is set (EILSEQ, EINVAL or E2BIG) and the caller drops the step.
// - What a replacement writer recorded of the output's set (ISO-2022-JP
//   output) for bytes that do not go out is taken back.
// - Each fault is noted in the call's report before the policy acts, and
//   counted there once the policy got past it.
#ifndef QOR_COMMON_POLICY_POINTS_H
#define QOR_COMMON_POLICY_POINTS_H

#include <qor/icv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "call_report.h"

// The points take the working copies of the caller's four cursors, the one
// cursor record of the cores (qor_cursors, unicode_reader.h): in, inleft,
// out, outleft.
namespace qor_policy {

// One more conversion that was not identical.
inline void count_non_identical(icv_state *st) {
    st->non_identical_count++;
}

// The hex text of the n bytes before c.in, one text per byte, the later ones
// continuations of the first: all of it, or false with errno E2BIG and
// only c.in moved (what the writers recorded of the output's set taken
// back).
template <class Cursors>
inline bool hex_texts(icv_state *st, Cursors &c, int32_t n) {
    Cursors w = c;
    const uint32_t before = st->shift_state;
    for (int32_t i = 0; i < n; ++i) {
        const int kind = i == 0 ? ICV_HEX_ILLEGAL : (ICV_HEX_ILLEGAL | ICV_HEX_CONTINUATION);
        if (__replace_hex(c.in[i - n], &w.in, &w.out, &w.outleft, st, kind) == -1) {
            st->shift_state = before;
            return false;
        }
    }
    c.out = w.out;
    c.outleft = w.outleft;
    return true;
}

// The illegal point: a unit of n bytes before c.in that is no character,
// consumed as one. Dropped; or under the hex policy one text per byte, the
// later ones continuations of the first; or one replacement_char. Fails with
// EILSEQ when no illegal policy is set.
template <class Cursors>
inline bool illegal_unit(icv_state *st, Cursors &c, int32_t n) {
    qor_report::met(st, ICV_FAULT_ILLEGAL, c.in - n, static_cast<size_t>(n), c.out);
    errno = EILSEQ;
    if ((st->flags & ICV_ILLEGAL_POLICY_MASK) == 0) {
        return false;
    }
    if ((st->flags & ICV_FLAG_ILLEGAL_DISCARD) == 0) {
        if ((st->flags & ICV_FLAG_ILLEGAL_REPLACE_HEX) != 0) {
            if (!hex_texts(st, c, n)) {
                return false;
            }
        } else if (__replace_invalid(&c.in, &c.out, &c.outleft, st) == -1) {
            return false;
        }
    }
    qor_report::handled(st, ICV_FAULT_ILLEGAL);
    return true;
}

// The unmapped point: a character of n bytes before c.in without an
// identical mapping. The non-identical policy when one is set (which counts
// it); else a failure with EILSEQ under ICV_FLAG_NON_IDENTICAL_FAIL; else
// replacement_char.
template <class Cursors>
inline bool unmapped(icv_state *st, Cursors &c, int32_t n) {
    qor_report::met(st, ICV_FAULT_UNMAPPED, c.in - n, static_cast<size_t>(n), c.out);
    if ((st->flags & ICV_NON_IDENTICAL_POLICY_MASK) != 0) {
        // The handler may write one text per input byte and fail after some.
        const uint32_t before = st->shift_state;
        if (__icv_non_identical(&c.in, &c.out, &c.outleft, st, n) == -1) {
            st->shift_state = before;
            return false;
        }
    } else if ((st->flags & ICV_FLAG_NON_IDENTICAL_FAIL) != 0) {
        errno = EILSEQ;
        return false;
    } else if (__replace_invalid(&c.in, &c.out, &c.outleft, st) == -1) {
        return false;
    }
    qor_report::handled(st, ICV_FAULT_UNMAPPED);
    return true;
}

// Whether a character cut by the end of a one-shot conversion's input is
// written as the hex text of its bytes (so that the text comes back whole
// when restored): only there is the end of the input the end of the text.
inline bool cut_as_hex(const icv_state *st) {
    return st->string_mode != 0 && (st->flags & ICV_FLAG_REPLACE_INVALID) == 0 &&
           (st->flags & (ICV_FLAG_ILLEGAL_DISCARD | ICV_FLAG_ILLEGAL_REPLACE_HEX)) ==
               ICV_FLAG_ILLEGAL_REPLACE_HEX;
}

// A cut character of n bytes before c.in, the rest of the input, as hex
// text (cut_as_hex).
template <class Cursors>
inline bool cut_hex(icv_state *st, Cursors &c, size_t n) {
    if (!hex_texts(st, c, static_cast<int32_t>(n))) {
        return false;
    }
    qor_report::handled(st, ICV_FAULT_TRUNCATED);
    return true;
}

// The truncated point: the input at c ends inside a character. All of it is
// consumed; fails with EINVAL, or under ICV_FLAG_REPLACE_INVALID writes
// replacement_char. The caller notes it in the report, knowing where the
// character began, and writes it as hex text under cut_as_hex.
template <class Cursors>
inline bool truncated(icv_state *st, Cursors &c) {
    if ((st->flags & ICV_FLAG_REPLACE_INVALID) == 0) {
        errno = EINVAL;
        return false;
    }
    c.in += c.inleft;
    c.inleft = 0;
    if (__icv_invalid(&c.in, &c.out, &c.outleft, st) == -1) {
        return false;
    }
    qor_report::handled(st, ICV_FAULT_TRUNCATED);
    return true;
}

}  // namespace qor_policy

#endif
