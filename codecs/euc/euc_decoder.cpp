// EUC-JIS-2004 in, code points out through the module's Unicode writer, one
// character at a time: ASCII bytes, SS2 and a halfwidth katakana byte, a pair
// of plane 1, SS3 and a pair of plane 2.
//
// What a bad sequence consumes:
// - a byte that cannot start a character, or one whose next byte cannot
//   follow it: that byte alone; the next is read again as the start of a
//   character (A1 41 gives one replacement and "A");
// - SS3 and a pair in a row that plane 2 does not have: all three bytes, one
//   illegal sequence;
// - a pair at a position without a character: U+FFFD (the unmapped point).
// No part of a character is kept in the state between calls.
#include "euc_decoder.h"

#include "decoder_steps.h"
#include "euc_iso2022jp_structure.h"
#include "fast_decode.h"
#include "position_to_unicode.h"

namespace {

using qor_decode::cursors;
using qor_decode::step;
using qor_euc::is_pair_byte;

// The input ends inside a character: all of its bytes are consumed.
step cut(icv_state *st, cursors &c) {
    c.in += c.inleft;
    c.inleft = 0;
    return qor_decode::truncated(st, c);
}

void consume(cursors &c, size_t n) {
    c.in += n;
    c.inleft -= n;
}

// b is consumed; c.in is at the byte after it.
step single_shift_2(icv_state *st, cursors &c) {
    if (c.inleft == 0) {
        return cut(st, c);
    }
    const unsigned k = *c.in;
    if (k < qor_euc::KANA_FIRST || k > qor_euc::KANA_LAST) {
        return qor_decode::of(qor_decode::illegal(st, c, 1));
    }
    consume(c, 1);
    return qor_decode::of(
        qor_decode::emit(st, c, _qor_tbl_jisx0201kana_to_ucs2[k - qor_euc::KANA_FIRST], 2));
}

step single_shift_3(icv_state *st, cursors &c) {
    if (c.inleft == 0) {
        return cut(st, c);
    }
    const unsigned row = c.in[0];
    if (!is_pair_byte(row)) {
        return qor_decode::of(qor_decode::illegal(st, c, 1));
    }
    if (c.inleft == 1) {
        return cut(st, c);
    }
    const unsigned cell = c.in[1];
    if (!is_pair_byte(cell)) {
        return qor_decode::of(qor_decode::illegal(st, c, 1));
    }
    consume(c, 2);
    if (!qor_jis::plane2_has_row(row - 0xA0)) {
        return qor_decode::of(qor_decode::illegal_sequence(st, c, 3));
    }
    const auto e16 = static_cast<uint16_t>((row << 8) | (cell - 0x80));
    return qor_decode::of(qor_decode::emit_plane2(st, c, e16, 3));
}

step pair(icv_state *st, cursors &c, unsigned row) {
    if (c.inleft == 0) {
        return cut(st, c);
    }
    const unsigned cell = *c.in;
    if (!is_pair_byte(cell)) {
        return qor_decode::of(qor_decode::illegal(st, c, 1));
    }
    consume(c, 1);
    return qor_decode::of(
        qor_decode::emit_plane1(st, c, static_cast<uint16_t>((row << 8) | cell), 2));
}

step one_character(icv_state *st, cursors &c) {
    const unsigned b = *c.in;
    consume(c, 1);
    if (b <= qor_euc::ASCII_LAST) {
        const long r = qor_decode::restore_ascii(st, c, b);
        if (r != 0) {
            return r == 1 ? step::done : step::failed;
        }
        return qor_decode::of(qor_decode::emit(st, c, b, 1));
    }
    if (is_pair_byte(b)) {
        return pair(st, c, b);
    }
    if (b == qor_euc::SS2) {
        return single_shift_2(st, c);
    }
    if (b == qor_euc::SS3) {
        return single_shift_3(st, c);
    }
    // 0x80-0x8D, 0x90-0xA0, 0xFF
    return qor_decode::of(qor_decode::illegal(st, c, 1));
}

}  // namespace

size_t qor_euc_iconv(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                     unsigned char **outbuf, size_t *outleft, bool one_only) {
    return qor_decode::run(st, inbuf, inleft, outbuf, outleft, one_only, one_character,
                           _icv_reset_unicode);
}

size_t qor_euc_iconv_kernels(qor_utf16_kernel kernel, qor_unicode_kernel_runner run, icv_state *st,
                             const unsigned char **inbuf, size_t *inleft, unsigned char **outbuf,
                             size_t *outleft) {
    return qor_decode::run_with_kernels(
        [run](qor_utf16_kernel k, const unsigned char *in, const unsigned char *in_end,
              unsigned char *out, unsigned char *out_end,
              bool restore) { return run(k, nullptr, in, in_end, out, out_end, restore); },
        st, inbuf, inleft, outbuf, outleft, [kernel](const icv_state *) { return kernel; },
        qor_decode::ignore_consumed, qor_decode::skip_nothing, qor_decode::ignore_consumed,
        [](icv_state *s, const unsigned char **ip, size_t *il, unsigned char **op, size_t *ol) {
            return qor_euc_iconv(s, ip, il, op, ol, true);
        });
}

size_t qor_euc_iconv_run(qor_unicode_kernel_runner run, icv_state *st, const unsigned char **inbuf,
                         size_t *inleft, unsigned char **outbuf, size_t *outleft) {
    return qor_euc_iconv_kernels(qor_euc_kernel_chosen(), run, st, inbuf, inleft, outbuf, outleft);
}

extern "C" QOR_ICV_EXPORT size_t _icv_iconv(icv_state *st, const unsigned char **inbuf,
                                            size_t *inleft, unsigned char **outbuf,
                                            size_t *outleft) {
    return qor_euc_iconv_run(qor_unicode_run_kernel_rounds, st, inbuf, inleft, outbuf, outleft);
}
