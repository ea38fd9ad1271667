// The plain convert loop: Shift_JIS-2004 in, code points out through the
// module's Unicode writer, one character at a time. _icv_iconv
// (sjis_decoder_fast.cpp) runs the common characters itself and comes here
// for everything else; this loop is also the reference that the fast path is
// tested against.
//
// Invariants kept here:
// - The caller's four cursors are written back only after a whole character,
//   so after any failure they stand at the start of the failing character and
//   every earlier character of the call is delivered.
// - No part of a character is kept in the state between calls.
// - bom_written is put back when a character fails: units it stored past the
//   caller's cursor, the mark among them, are not output.
#include "sjis_decoder.h"

#include <cerrno>

#include "sjis_code_structure.h"
#include "x0213_tables.h"

namespace {

// Working copies of the caller's cursors.
struct cursors {
    const unsigned char *in;
    size_t inleft;
    unsigned char *out;
    size_t outleft;
};

enum class step { done, end_of_input, failed };

using qor_sjis::is_plane1_lead;
using qor_sjis::is_plane2_lead;
using qor_sjis::is_trail;

// Writes one code point, or hands it to the non-identical policy when it is
// U+FFFD and that policy is on (the unmapped point).
bool emit(icv_state *st, cursors &c, uint32_t cp, const char *tag, int32_t length) {
    if (cp == QOR_REPLACEMENT_CHARACTER && (st->flags & ICV_NON_IDENTICAL_POLICY_MASK) != 0) {
        return __icv_non_identical(&c.in, &c.out, &c.outleft, st, length) != -1;
    }
    return write_unicode(cp, &c.out, &c.outleft, st, tag) != -1;
}

// The illegal point: a byte that cannot start a character (n = 1) or a lead
// byte with an invalid trail byte (n = 2), both consumed.
bool illegal(icv_state *st, cursors &c, int32_t n) {
    errno = EILSEQ;
    if ((st->flags & ICV_ILLEGAL_POLICY_MASK) == 0) {
        return false;
    }
    return __icv_illegal(&c.in, &c.inleft, &c.out, &c.outleft, st, n) != -1;
}

// The restore point: a possible hex form "IL--XX" / "NI--XX" that lies wholly
// in this call's input. Returns 1 restored, 0 not, -1 failed.
long restore(icv_state *st, cursors &c, unsigned b) {
    if ((st->flags & ICV_RESTORE_HEX_MASK) == 0 || c.inleft + 1 < 6 || (b != 'I' && b != 'N')) {
        return 0;
    }
    return __restore_hex_ascii(&c.in, &c.inleft, &c.out, &c.outleft, st);
}

step double_byte(icv_state *st, cursors &c, unsigned lead) {
    if (c.inleft == 0) {
        // The truncated point: the lead byte is the last input byte.
        if ((st->flags & ICV_FLAG_REPLACE_INVALID) == 0) {
            errno = EINVAL;
            return step::failed;
        }
        if (__icv_invalid(&c.in, &c.out, &c.outleft, st) == -1) {
            return step::failed;
        }
        return step::end_of_input;
    }
    unsigned trail = *c.in++;
    c.inleft--;
    if (!is_trail(trail)) {
        return illegal(st, c, 2) ? step::done : step::failed;
    }
    uint16_t e16 = sjtoe16_x0213(lead, trail);
    if (is_plane2_lead(lead)) {
        uint16_t v = _qor_tbl_jisx0213p2_to_ucs2[x0213_plane2_index(e16)];
        bool ok = x0213_is_nonbmp_marker(v)
                      ? emit(st, c, _qor_lookup_x0213_nonbmp(e16, v), QOR_TAG_PLANE2_NONBMP, 2)
                      : emit(st, c, v, QOR_TAG_PLANE2_BMP, 2);
        return ok ? step::done : step::failed;
    }
    uint16_t v = _qor_tbl_jisx0208_to_ucs2[x0213_plane1_index(e16)];
    bool ok;
    if (x0213_is_nonbmp_marker(v)) {
        ok = emit(st, c, _qor_lookup_x0213_nonbmp(e16, v), QOR_TAG_PLANE1_NONBMP, 2);
    } else if (v == X0213_COMPOSED) {
        uint32_t second = 0;
        uint32_t first = _qor_lookup_x0213_compose(e16, &second);
        ok =
            emit(st, c, first, QOR_TAG_PLANE1_CP1, 2) && emit(st, c, second, QOR_TAG_PLANE1_CP2, 2);
    } else {
        ok = emit(st, c, v, QOR_TAG_PLANE1_BMP, 2);
    }
    return ok ? step::done : step::failed;
}

step one_character(icv_state *st, cursors &c) {
    unsigned b = *c.in++;
    c.inleft--;
    if (b <= qor_sjis::ROMAN_LAST) {
        long r = restore(st, c, b);
        if (r != 0) {
            return r == 1 ? step::done : step::failed;
        }
        return emit(st, c, _qor_tbl_jisx0201roman_to_ucs2[b], QOR_TAG_ASCII, 1) ? step::done
                                                                                : step::failed;
    }
    if (qor_sjis::in_range(b, qor_sjis::KANA_FIRST, qor_sjis::KANA_LAST)) {
        return emit(st, c, _qor_tbl_jisx0201kana_to_ucs2[b - qor_sjis::KANA_FIRST], QOR_TAG_KANA, 1)
                   ? step::done
                   : step::failed;
    }
    if (is_plane1_lead(b) || is_plane2_lead(b)) {
        return double_byte(st, c, b);
    }
    // 0x80, 0xA0, 0xFD-0xFF
    return illegal(st, c, 1) ? step::done : step::failed;
}

// Runs the loop on the caller's cursors, over the whole input or (one_only)
// over its first character.
size_t run(icv_state *st, const unsigned char **inbuf, size_t *inleft, unsigned char **outbuf,
           size_t *outleft, bool one_only) {
    if (inbuf == nullptr || *inbuf == nullptr) {
        _icv_reset_unicode(st);
        return 0;
    }
    cursors c{*inbuf, *inleft, *outbuf, *outleft};
    while (c.inleft != 0) {
        const uint32_t bom_before = st->bom_written;
        step s = one_character(st, c);
        if (s == step::failed) {
            st->bom_written = bom_before;
            return static_cast<size_t>(-1);
        }
        if (s == step::end_of_input) {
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

}  // namespace

size_t qor_sjis2004_iconv_reference(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                    unsigned char **outbuf, size_t *outleft) {
    return run(st, inbuf, inleft, outbuf, outleft, false);
}

size_t qor_sjis2004_iconv_one(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                              unsigned char **outbuf, size_t *outleft) {
    return run(st, inbuf, inleft, outbuf, outleft, true);
}
