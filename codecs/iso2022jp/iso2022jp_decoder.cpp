// ISO-2022-JP-2004 in, code points out through the module's Unicode writer.
// Escape sequences designate the set in force: ASCII, JIS X 0201 Roman (0x5C
// is the yen sign, 0x7E the overline), the JIS X 0208 positions of plane 1,
// plane 1, plane 2. In the single-byte sets 0x00-0x7F are characters; in the
// two-byte sets pairs of 0x21-0x7E are, and CR and LF stand for themselves.
//
// What is illegal, and what it consumes:
// - an ESC that begins no designation: the ESC alone, what follows it is read
//   again in the set in force;
// - a byte that cannot start a character in the set in force, or a first
//   byte of a pair whose second cannot follow it: that byte alone;
// - a pair that the set in force does not have (under ESC $ B a position
//   outside JIS X 0208, under ESC $ ( P a row that plane 2 lacks): both bytes,
//   so that the pairs after it keep their alignment.
// A designation or a pair cut by the end of the input is truncated: the call
// fails with EINVAL and consumes none of it, so that it may be completed by
// the next call.
//
// The history: each byte is put into it once it is read, but the second byte
// of a pair only after the pair's character or replacement is written, so that
// the hex text of a pair right after an escape sequence begins with that
// sequence's. A step that fails leaves the history as it found it, so that
// the retry stores its bytes once.
#include "iso2022jp_decoder.h"

#include <cstring>

#include "decoder_steps.h"
#include "euc_iso2022jp_structure.h"
#include "fast_decode.h"
#include "position_to_unicode.h"

namespace {

using namespace qor_iso2022jp;
using qor_decode::cursors;
using qor_decode::of;
using qor_decode::step;

void store(icv_state *st, const unsigned char *from, const unsigned char *to) {
    for (; from != to; ++from) {
        __putbuf(st->esc_history, *from);
    }
}

// Takes the next n bytes into the history.
void consume(icv_state *st, cursors &c, size_t n) {
    store(st, c.in, c.in + n);
    c.in += n;
    c.inleft -= n;
}

// The input ends inside an escape sequence or a pair.
step cut(icv_state *st, cursors &c) {
    consume(st, c, c.inleft);
    return qor_decode::truncated(st, c);
}

// A whole designation at in, then in force, is taken by the fast loop
// itself: its length, or 0.
size_t designation_at(icv_state *st, const unsigned char *in, size_t inleft) {
    const designation *d = in[0] == ESC ? qor_iso2022jp_designation(in, inleft) : nullptr;
    if (d == nullptr) {
        return 0;
    }
    st->shift_state = d->set;
    return 1u + d->length;
}

// After a kernel: the set of the last designation it took is in force. A
// kernel takes ESC only as the start of a designation, so the last ESC it
// took begins one.
void after_kernel(icv_state *st, const unsigned char *from, const unsigned char *to) {
    const void *esc = memrchr(from, ESC, static_cast<size_t>(to - from));
    if (esc != nullptr) {
        const auto *at = static_cast<const unsigned char *>(esc);
        st->shift_state = qor_iso2022jp_designation(at, static_cast<size_t>(to - at))->set;
    }
}

// ESC has been read.
step escape(icv_state *st, cursors &c) {
    for (const designation &d : DESIGNATIONS) {
        const size_t avail = c.inleft < d.length ? c.inleft : d.length;
        if (std::memcmp(c.in, d.bytes, avail) != 0) {
            continue;
        }
        if (avail < d.length) {
            return cut(st, c);
        }
        consume(st, c, d.length);
        st->shift_state = d.set;
        return step::done;
    }
    return of(qor_decode::illegal(st, c, 1));
}

step single_byte(icv_state *st, cursors &c, unsigned b) {
    if (b > 0x7F) {
        return of(qor_decode::illegal(st, c, 1));
    }
    const unsigned char *const before = c.in;
    const long r = qor_decode::restore_ascii(st, c, b);
    if (r != 0) {
        store(st, before, c.in);
        return r == 1 ? step::done : step::failed;
    }
    uint32_t cp = b;
    if (st->shift_state == SET_ROMAN) {
        cp = b == ROMAN_YEN_BYTE ? ROMAN_YEN : b == ROMAN_OVERLINE_BYTE ? ROMAN_OVERLINE : b;
    }
    return of(qor_decode::emit(st, c, cp, 1));
}

bool pair_character(icv_state *st, cursors &c, unsigned first, unsigned second) {
    const unsigned row = first - 0x20;
    const unsigned cell = second - 0x20;
    const auto plane1 = static_cast<uint16_t>(((first + 0x80) << 8) | (second + 0x80));
    switch (st->shift_state) {
        case SET_JISX0208:
            return qor_jis::jisx0208_has(row, cell) ? qor_decode::emit_plane1(st, c, plane1, 2)
                                                    : qor_decode::illegal_sequence(st, c, 2);
        case SET_PLANE2:
            return qor_jis::plane2_has_row(row)
                       ? qor_decode::emit_plane2(
                             st, c, static_cast<uint16_t>(((first + 0x80) << 8) | second), 2)
                       : qor_decode::illegal_sequence(st, c, 2);
        default:
            return qor_decode::emit_plane1(st, c, plane1, 2);
    }
}

step double_byte(icv_state *st, cursors &c, unsigned b) {
    if (b == CR || b == LF) {
        return of(qor_decode::emit(st, c, b, 1));
    }
    if (!is_pair_byte(b)) {
        return of(qor_decode::illegal(st, c, 1));
    }
    if (c.inleft == 0) {
        return cut(st, c);
    }
    const unsigned second = *c.in;
    if (!is_pair_byte(second)) {
        return of(qor_decode::illegal(st, c, 1));
    }
    c.in++;
    c.inleft--;
    if (!pair_character(st, c, b, second)) {
        return step::failed;
    }
    __putbuf(st->esc_history, static_cast<int>(second));
    return step::done;
}

step read_one(icv_state *st, cursors &c) {
    const unsigned b = *c.in;
    consume(st, c, 1);
    if (b == ESC) {
        return escape(st, c);
    }
    return is_double_byte_set(st->shift_state) ? double_byte(st, c, b) : single_byte(st, c, b);
}

step one_character(icv_state *st, cursors &c) {
    const esc_buffer before = *st->esc_history;
    const step s = read_one(st, c);
    if (s == step::failed) {
        *st->esc_history = before;
    }
    return s;
}

void reset(icv_state *st) {
    _icv_reset_unicode(st);
    st->shift_state = SET_ASCII;
    __clearbuf(st->esc_history);
}

}  // namespace

// The sets that a designation puts in force.
extern "C" bool icv_shift_state_valid(uint32_t shift_state) {
    return shift_state <= SET_PLANE2;
}

size_t qor_iso2022jp_iconv(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                           unsigned char **outbuf, size_t *outleft, bool one_only) {
    return qor_decode::run(st, inbuf, inleft, outbuf, outleft, one_only, one_character, reset);
}

size_t qor_iso2022jp_iconv_run(qor_unicode_kernel_runner run, icv_state *st,
                               const unsigned char **inbuf, size_t *inleft, unsigned char **outbuf,
                               size_t *outleft) {
    return qor_iso2022jp_iconv_kernels(qor_iso2022jp_kernel_chosen(), run, st, inbuf, inleft,
                                       outbuf, outleft);
}

size_t qor_iso2022jp_iconv_kernels(int kernel, qor_unicode_kernel_runner run, icv_state *st,
                                   const unsigned char **inbuf, size_t *inleft,
                                   unsigned char **outbuf, size_t *outleft) {
    return qor_decode::run_with_kernels(
        [run](qor_utf16_kernel kernel, const unsigned char *in, const unsigned char *in_end,
              unsigned char *out, unsigned char *out_end,
              bool restore) { return run(kernel, nullptr, in, in_end, out, out_end, restore); },
        st, inbuf, inleft, outbuf, outleft,
        [kernel](const icv_state *s) { return qor_iso2022jp_kernel_of(kernel, s->shift_state); },
        after_kernel, designation_at,
        [](icv_state *s, const unsigned char *from, const unsigned char *to) {
            // The history holds the last bytes read.
            store(s, to - from > 8 ? to - 8 : from, to);
        },
        [](icv_state *s, const unsigned char **ip, size_t *il, unsigned char **op, size_t *ol) {
            return qor_iso2022jp_iconv(s, ip, il, op, ol, true);
        });
}

extern "C" QOR_ICV_EXPORT size_t _icv_iconv(icv_state *st, const unsigned char **inbuf,
                                            size_t *inleft, unsigned char **outbuf,
                                            size_t *outleft) {
    return qor_iso2022jp_iconv_run(qor_unicode_run_kernel_rounds, st, inbuf, inleft, outbuf,
                                   outleft);
}
