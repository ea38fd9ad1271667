// The plain convert loop: Shift_JIS-2004 in, code points out through the
// module's Unicode writer, one character at a time. _icv_iconv
// (sjis_decoder_fast.cpp) runs the common characters itself and comes here
// for everything else; this loop is also the reference that the fast path is
// tested against.
//
// Invariant kept here (with those of decoder_steps.h): no part of a character
// is kept in the state between calls.
#include "sjis_decoder.h"

#include "decoder_steps.h"
#include "position_to_unicode.h"
#include "sjis_code_structure.h"

namespace {

using qor_decode::cursors;
using qor_decode::emit;
using qor_decode::illegal;
using qor_decode::step;
using qor_sjis::is_plane1_lead;
using qor_sjis::is_plane2_lead;
using qor_sjis::is_trail;

step double_byte(icv_state *st, cursors &c, unsigned lead) {
    if (c.inleft == 0) {
        // The lead byte is the last input byte.
        return qor_decode::truncated(st, c);
    }
    unsigned trail = *c.in++;
    c.inleft--;
    if (!is_trail(trail)) {
        return illegal(st, c, 2) ? step::done : step::failed;
    }
    const uint16_t e16 = sjtoe16_x0213(lead, trail);
    const bool ok = is_plane2_lead(lead) ? qor_decode::emit_plane2(st, c, e16, 2)
                                         : qor_decode::emit_plane1(st, c, e16, 2);
    return ok ? step::done : step::failed;
}

step one_character(icv_state *st, cursors &c) {
    unsigned b = *c.in++;
    c.inleft--;
    if (b <= qor_sjis::ROMAN_LAST) {
        long r = qor_decode::restore_ascii(st, c, b);
        if (r != 0) {
            return r == 1 ? step::done : step::failed;
        }
        return emit(st, c, _qor_tbl_jisx0201roman_to_ucs2[b], 1) ? step::done : step::failed;
    }
    if (qor_sjis::in_range(b, qor_sjis::KANA_FIRST, qor_sjis::KANA_LAST)) {
        return emit(st, c, _qor_tbl_jisx0201kana_to_ucs2[b - qor_sjis::KANA_FIRST], 1)
                   ? step::done
                   : step::failed;
    }
    if (is_plane1_lead(b) || is_plane2_lead(b)) {
        return double_byte(st, c, b);
    }
    // 0x80, 0xA0, 0xFD-0xFF
    return illegal(st, c, 1) ? step::done : step::failed;
}

}  // namespace

size_t qor_sjis2004_iconv_reference(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                    unsigned char **outbuf, size_t *outleft) {
    return qor_decode::run(st, inbuf, inleft, outbuf, outleft, false, one_character,
                           _icv_reset_unicode);
}

size_t qor_sjis2004_iconv_one(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                              unsigned char **outbuf, size_t *outleft) {
    return qor_decode::run(st, inbuf, inleft, outbuf, outleft, true, one_character,
                           _icv_reset_unicode);
}
