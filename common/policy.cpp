// The error policy: what becomes of illegal, truncated and unmapped input.
// These handlers know no output encoding; they write through the module's
// __replace_hex and __replace_invalid. Each changes its caller's cursors only
// when it succeeds.
#include <qor/icv.h>

#include "policy_points.h"

// Consumes the first byte of a bad sequence of n bytes (all n lie before *in)
// and applies the illegal policy to it. A trail byte is given back, to be
// read again as the start of the next character.
extern "C" QOR_ICV_EXPORT long __icv_illegal(const unsigned char **in, size_t *inleft,
                                             unsigned char **out, size_t *outleft, icv_state *st,
                                             int32_t n) {
    // The replaced byte is the first of the sequence, so the writers see an
    // input pointer just past it: a hex text then names that byte.
    const unsigned char *past_first = *in - n + 1;
    unsigned char *op = *out;
    size_t ol = *outleft;
    if ((st->flags & ICV_FLAG_ILLEGAL_DISCARD) != 0) {
        // dropped
    } else if ((st->flags & ICV_FLAG_ILLEGAL_REPLACE_HEX) != 0) {
        const unsigned char *ip = past_first;
        if (__replace_hex(past_first[-1], &ip, &op, &ol, st, ICV_HEX_ILLEGAL) == -1) {
            return -1;
        }
    } else if ((st->flags & ICV_FLAG_REPLACE_INVALID) != 0) {
        const unsigned char *ip = past_first;
        if (__replace_invalid(&ip, &op, &ol, st) == -1) {
            return -1;
        }
    }
    *in = past_first;
    *inleft = *inleft + static_cast<size_t>(n) - 1;
    *out = op;
    *outleft = ol;
    return 0;
}

// A lead byte alone at the end of the input.
extern "C" QOR_ICV_EXPORT long __icv_invalid(const unsigned char **in, unsigned char **out,
                                             size_t *outleft, icv_state *st) {
    return __replace_invalid(in, out, outleft, st);
}

// A character of n bytes (before *in) without an identical mapping. It is
// counted first, whatever follows, and stays counted when writing fails.
extern "C" QOR_ICV_EXPORT long __icv_non_identical(const unsigned char **in, unsigned char **out,
                                                   size_t *outleft, icv_state *st, int32_t n) {
    const unsigned char *ip = *in;
    unsigned char *op = *out;
    size_t ol = *outleft;
    qor_policy::count_non_identical(st);
    if ((st->flags & ICV_FLAG_NON_IDENTICAL_DISCARD) != 0) {
        return 0;
    }
    if ((st->flags & ICV_FLAG_NON_IDENTICAL_REPLACE_HEX) != 0) {
        for (int32_t i = 0; i < n; ++i) {
            const int kind =
                i == 0 ? ICV_HEX_NON_IDENTICAL : (ICV_HEX_NON_IDENTICAL | ICV_HEX_CONTINUATION);
            if (__replace_hex(ip[i - n], &ip, &op, &ol, st, kind) == -1) {
                return -1;
            }
        }
    }
    *out = op;
    *outleft = ol;
    return 0;
}
