// The fast path of a module that reads UTF-16 and writes a JIS X 0213 byte
// form through the shared loop (EUC-JIS-2004, ISO-2022-JP-2004). It runs the
// common characters itself, with the cursors and the byte form's state in
// locals, and hands every other item to the plain loop, one at a time:
// - with SSE2, blocks of eight units while there is room for eight of the
//   longest codes: the ASCII units at the front narrowed at once while the
//   form allows (Form::ascii_as_is: the byte of each unit, nothing before
//   it), then the other characters of the block one by one; unit by unit
//   near the ends of the buffers. Characters of the BMP with a code of
//   their own go through one read of the reverse index and the form's bytes
//   (Form::bytes);
//   a base letter with the unit after it (its mark, or not);
// - everything else (the start of the input, big-endian input, surrogates,
//   a pending base letter or one at the end of the input, characters
//   without a code or without a code in this form, a unit that may begin a
//   hex form under a restore flag, less room than the longest code) goes to
//   the plain loop.
//
// Invariants kept here:
// - What the caller sees is what the plain loop gives, byte for byte; the
//   form's bytes are the very steps its code writer takes.
// - The fast path sets no errno and no state field but the form's own: it
//   runs only past the start of the input, with nothing pending.
//
// Form: a struct with
//   using state = ...;                       the form's state, in a local
//   static state load(const icv_state *);    and back
//   static void store(icv_state *, state);
//   static constexpr size_t max_bytes;       the longest code with what goes before it
//   static bool ascii_as_is(state);
//   static size_t bytes(uint16_t code, state &, unsigned char *out);  0: not here
#ifndef QOR_UTF16_FAST_ENCODE_H
#define QOR_UTF16_FAST_ENCODE_H

#include <cstddef>

#include "utf16_ascii_block.h"
#include "utf16_reader.h"
#include "x0213_encoder.h"

namespace qor_fast_encode {

// One BMP character from U+0080 on at in (u, its unit): its code and the
// units it takes (2 for a base letter with its mark), or false when it needs
// the plain loop (no code, or a letter whose mark may come with the next
// call). Surrogates have no index entry: they leave by the test for no code.
inline bool bmp_code(uint32_t u, const unsigned char *in, const unsigned char *in_end,
                     uint16_t &code, unsigned &taken) {
    code = x0213_rev_bmp(u);
    taken = 2;
    if (code < X0213_REV_DOUBLE_FIRST && (code < 0xA1 || code > 0xDF)) {
        const unsigned k = static_cast<unsigned>(code - X0213_REV_BASE_FIRST);
        if (k >= X0213_REV_BASE_COUNT || in_end - in < 4) {
            return false;
        }
        // A base letter: one code with its mark, else its own.
        const uint16_t pair = qor_x0213_pair_code(k, in[2] | (in[3] << 8));
        code = pair != 0 ? pair : _qor_x0213_rev_bases[k].own;
        taken = pair != 0 ? 4 : 2;
    }
    return true;
}

template <class Form>
void run(icv_state *st, qor_cursors &c, bool restoring) {
    const unsigned char *in = c.in;
    const unsigned char *const in_end = c.in + c.inleft;
    unsigned char *out = c.out;
    unsigned char *const out_end = c.out + c.outleft;
    typename Form::state s = Form::load(st);
#if defined(__SSE2__)
    // Blocks of eight units with room for eight of the longest codes: the
    // ASCII units at the front of a block are narrowed at once while the
    // form writes them as they are, the rest go one by one through the
    // reverse index, up to the block's end or the next ASCII unit that the
    // next block can narrow.
    while (in_end - in >= 16 && static_cast<size_t>(out_end - out) >= 8 * Form::max_bytes) {
        unsigned rest = 8;
        if (Form::ascii_as_is(s)) {
            rest = qor_utf16_narrow_ascii_block(in, in_end, out, out_end, restoring);
            if (rest == 0) {
                continue;
            }
        }
        // A base letter at the block's end may take the unit after it.
        for (const unsigned char *block_end = in + 2 * rest; in < block_end;) {
            const uint32_t u = in[0] | (in[1] << 8);
            uint16_t code = static_cast<uint16_t>(u);
            unsigned taken = 2;
            if (u < 0x80) {
                if (restoring && (u == 'I' || u == 'N')) {
                    goto done;
                }
                if (Form::ascii_as_is(s)) {
                    break;
                }
            } else if (!bmp_code(u, in, in_end, code, taken)) {
                goto done;
            }
            const size_t n = Form::bytes(code, s, out);
            if (n == 0) {
                goto done;
            }
            out += n;
            in += taken;
        }
    }
#endif
    // Unit by unit, with a room check each.
    while (in_end - in >= 2 && static_cast<size_t>(out_end - out) >= Form::max_bytes) {
        const uint32_t u = in[0] | (in[1] << 8);
        uint16_t code = static_cast<uint16_t>(u);
        unsigned taken = 2;
        if (u < 0x80) {
            if (restoring && (u == 'I' || u == 'N')) {
                break;
            }
        } else if (!bmp_code(u, in, in_end, code, taken)) {
            break;
        }
        const size_t n = Form::bytes(code, s, out);
        if (n == 0) {
            break;
        }
        out += n;
        in += taken;
    }
#if defined(__SSE2__)
done:
    __attribute__((unused));
#endif
    Form::store(st, s);
    c.inleft -= static_cast<size_t>(in - c.in);
    c.outleft -= static_cast<size_t>(out - c.out);
    c.in = in;
    c.out = out;
}

}  // namespace qor_fast_encode

// The convert call with the fast path of Form, the plain loop with writer
// for the rest, with the contract of _icv_iconv.
template <class Form>
size_t qor_utf16_encode_fast(const qor_code_writer *writer, icv_state *st,
                             const unsigned char **inbuf, size_t *inleft, unsigned char **outbuf,
                             size_t *outleft) {
    if (inbuf == nullptr || *inbuf == nullptr || *inleft == 0) {
        return qor_x0213_encode(&qor_utf16_reader, writer, st, inbuf, inleft, outbuf, outleft,
                                false);
    }
    const bool restoring = (st->flags & ICV_RESTORE_HEX_MASK) != 0;
    for (;;) {
        if (st->bom_written != 0 && st->byte_order == 1 &&
            (st->shift_state >> QOR_X0213_PENDING_SHIFT) == 0) {
            qor_cursors c{*inbuf, *inleft, *outbuf, *outleft};
            qor_fast_encode::run<Form>(st, c, restoring);
            *inbuf = c.in;
            *inleft = c.inleft;
            *outbuf = c.out;
            *outleft = c.outleft;
            if (c.inleft == 0) {
                return static_cast<size_t>(st->non_identical_count);
            }
        }
        if (qor_x0213_encode(&qor_utf16_reader, writer, st, inbuf, inleft, outbuf, outleft, true) ==
            static_cast<size_t>(-1)) {
            return static_cast<size_t>(-1);
        }
        if (*inleft == 0) {
            return static_cast<size_t>(st->non_identical_count);
        }
    }
}

// qor_utf16_encode_fast with a given writer, as a convert call.
template <class Form, const qor_code_writer *Writer>
size_t qor_utf16_convert_fast(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                              unsigned char **outbuf, size_t *outleft) {
    return qor_utf16_encode_fast<Form>(Writer, st, inbuf, inleft, outbuf, outleft);
}

#endif
