// The fast path of every module that reads UTF-16 or UTF-8 and writes a JIS
// X 0213 byte form through the shared loop (Shift_JIS-2004, EUC-JIS-2004,
// ISO-2022-JP-2004). It runs the common characters itself, with the cursors
// and the byte form's state in locals, and hands every other item to the
// plain loop, one at a time:
// - with SSE2, stretches bounded once by the input and the room (16 bytes
//   of input and room for a block's longest codes past every character):
//   an ASCII character, while the form writes it as it is (Form::ascii_as_is:
//   the byte of each character, nothing before it), starts a block of 16
//   input bytes whose ASCII front is copied or narrowed at once; the other
//   characters go one by one; character by character near the ends of the
//   buffers. A BMP character goes through the form's flat table where it has
//   one (Form::direct: one read, x0213_flat.h), else through one read of the
//   reverse index and the form's bytes (Form::bytes); a base letter with the
//   character after it (its mark, or not);
// - everything else (the start of the input, what the input form leaves to
//   its reader: big-endian UTF-16, surrogates, UTF-8 past three bytes or
//   ill-formed; a pending base letter or one whose next character is not
//   wholly in the input, characters without a code or without a code in
//   this form, a character that may begin a hex form under a restore flag,
//   less room than the longest code) goes to the plain loop.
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
//   static size_t direct(uint32_t u, bool mark_next, state &, unsigned char *out);
//       a BMP character from U+0080 on written from the form's flat table
//       (bytes stored at out may be dropped: 0, the reverse index's way);
//       a kana base letter only when mark_next is false (the character
//       after it is wholly in the input and not the kana mark)
//   static size_t bytes(uint16_t code, state &, unsigned char *out);  0: not here
//
// In, the input form: a struct with
//   static constexpr const qor_unicode_reader *reader();
//   static bool ready(const icv_state *);     past the start, in a form read here
//   static constexpr ptrdiff_t min_bytes;     the shortest character
//   static constexpr size_t block_chars;      the most characters in 16 bytes
//   static unsigned read(in, in_end, uint32_t &cp);  bytes taken; 0: not here
//   static unsigned read_in_block(in, in_end, uint32_t &cp);
//       the same, 16 bytes or more before in_end: no check of the input's
//       end where a unit is whole
//   static bool kana_mark_after<InBlock>(u, next, in_end);
//       u, before next, may be a kana base letter, and the character at next
//       is the kana mark or may be one the input cuts (true for any u is
//       right too; InBlock: 16 bytes or more from the character before next)
//   static bool ascii_at(in);                 an ASCII character at in
//   static unsigned ascii_block(in, in_end, out, out_end, restoring);
//       with 16 bytes of input and room for block_chars codes: writes the
//       ASCII at the front (not 'I', 'N' under restoring), moves in and out
//       past it, returns the bytes of the 16 left to the caller (0: none)
#ifndef QOR_X0213_FAST_ENCODE_H
#define QOR_X0213_FAST_ENCODE_H

#include <cstddef>
#include <cstring>

#include "utf16_ascii_block.h"
#include "utf16_reader.h"
#include "utf8_reader.h"
#include "x0213_encode_kernels.h"
#include "x0213_encoder.h"
#include "x0213_marks.h"

namespace qor_fast_encode {

// A base letter k (its index entry), with next just past it: its code, with
// the mark's bytes added to taken when the character after it is its mark,
// or false when it needs the plain loop (the character after it is not
// wholly in the input, or not read here).
template <class In>
[[gnu::always_inline]] inline bool base_code(unsigned k, const unsigned char *next,
                                             const unsigned char *in_end, uint16_t &code,
                                             unsigned &taken) {
    if (in_end - next < In::min_bytes) {
        return false;
    }
    uint32_t mark = 0;
    const unsigned mark_taken = In::read(next, in_end, mark);
    if (mark_taken == 0) {
        return false;
    }
    // One code with its mark, else its own.
    const uint16_t pair = qor_x0213_pair_code(k, mark);
    code = pair != 0 ? pair : _qor_x0213_rev_bases[k].own;
    taken += pair != 0 ? mark_taken : 0;
    return true;
}

// One character at in, with room for Form::max_bytes at out: written, in
// and out moved past it, and true; or false with nothing moved when it
// needs the plain loop. BMP characters from U+0080 on go through one read of
// the reverse index; surrogates have no index entry and leave by the test
// for no code. A pair of bytes (the common case) is tested first.
template <class Form, class In, bool InBlock>
[[gnu::always_inline]] inline bool step(const unsigned char *&in, const unsigned char *in_end,
                                        unsigned char *&out, typename Form::state &s,
                                        bool restoring) {
    uint32_t u = 0;
    unsigned taken = InBlock ? In::read_in_block(in, in_end, u) : In::read(in, in_end, u);
    if (taken == 0) {
        return false;
    }
    uint16_t code = static_cast<uint16_t>(u);
    if (u < 0x80) {
        if (restoring && (u == 'I' || u == 'N')) {
            return false;
        }
        if (Form::ascii_as_is(s)) {
            *out++ = static_cast<unsigned char>(u);
            in += taken;
            return true;
        }
    } else {
        // The form's own index first, then the reverse index.
        const bool mark_next = In::template kana_mark_after<InBlock>(u, in + taken, in_end);
        if (const size_t n = Form::direct(u, mark_next, s, out); n != 0) {
            out += n;
            in += taken;
            return true;
        }
        code = x0213_rev_bmp(u);
        const bool single_byte = code >= 0xA1 && code <= 0xDF;
        if (code < X0213_REV_DOUBLE_FIRST && !single_byte) {
            const unsigned k = static_cast<unsigned>(code - X0213_REV_BASE_FIRST);
            if (k >= X0213_REV_BASE_COUNT || !base_code<In>(k, in + taken, in_end, code, taken)) {
                return false;
            }
        }
    }
    const size_t n = Form::bytes(code, s, out);
    if (n == 0) {
        return false;
    }
    out += n;
    in += taken;
    return true;
}

// Little-endian UTF-16 units past the mark; surrogates to the plain loop.
struct utf16le_input {
    static constexpr const qor_unicode_reader *reader() { return &qor_utf16_reader; }
    static constexpr bool utf8 = false;  // the UTF-16 rounds
    static bool ready(const icv_state *st) { return st->bom_written != 0 && st->byte_order == 1; }
    static constexpr ptrdiff_t min_bytes = 2;
    static constexpr size_t block_chars = 8;
    static unsigned read(const unsigned char *in, const unsigned char *in_end, uint32_t &cp) {
        if (in_end - in < 2) {
            return 0;
        }
        cp = in[0] | (in[1] << 8);
        return 2;
    }
    static unsigned read_in_block(const unsigned char *in, const unsigned char *, uint32_t &cp) {
        cp = in[0] | (in[1] << 8);
        return 2;
    }
    // Whatever u is: one unit's test costs less than a test of u.
    template <bool InBlock>
    static bool kana_mark_after(uint32_t, const unsigned char *next, const unsigned char *in_end) {
        if (!InBlock && in_end - next < 2) {
            return true;
        }
        return (next[0] | (next[1] << 8)) == X0213_KANA_MARK;
    }
    static bool ascii_at(const unsigned char *in) { return (in[0] | (in[1] << 8)) < 0x80; }
#if defined(__SSE2__)
    static unsigned ascii_block(const unsigned char *&in, const unsigned char *in_end,
                                unsigned char *&out, const unsigned char *out_end, bool restoring) {
        return 2 * qor_utf16_narrow_ascii_block(in, in_end, out, out_end, restoring);
    }
#endif
};

// UTF-8 past the start (where a mark may stand): well-formed sequences of
// one to three bytes; longer ones and ill-formed bytes to the plain loop.
struct utf8_input {
    static constexpr const qor_unicode_reader *reader() { return &qor_utf8_reader; }
    static constexpr bool utf8 = true;  // the UTF-8 rounds, windows of 16 bytes
    static bool ready(const icv_state *st) { return st->bom_written != 0; }
    static constexpr ptrdiff_t min_bytes = 1;
    static constexpr size_t block_chars = 16;
    static unsigned read(const unsigned char *in, const unsigned char *in_end, uint32_t &cp) {
        if (in_end - in < 1) {
            return 0;
        }
        if (in[0] < 0x80) {
            cp = in[0];
            return 1;
        }
        // Three bytes (kana and kanji) checked in place; an overlong form
        // to the plain loop.
        const size_t left = static_cast<size_t>(in_end - in);
        if (qor_utf8_decode3_unchecked(in, left, &cp)) {
            return cp >= 0x800 ? 3 : 0;
        }
        const int n = qor_utf8_decode(in, left, &cp);
        return n > 0 && n <= 3 ? static_cast<unsigned>(n) : 0;
    }
    static unsigned read_in_block(const unsigned char *in, const unsigned char *in_end,
                                  uint32_t &cp) {
        if (in[0] < 0x80) {
            cp = in[0];
            return 1;
        }
        // At least 16 bytes of input: no check of its end for three bytes.
        if (qor_utf8_decode3_unchecked(in, 16, &cp)) {
            return cp >= 0x800 ? 3 : 0;
        }
        const int n = qor_utf8_decode(in, static_cast<size_t>(in_end - in), &cp);
        return n > 0 && n <= 3 ? static_cast<unsigned>(n) : 0;
    }
    // Only when u may be a kana base letter: three bytes' test costs more
    // than a test of u. Within the last three bytes the character at next
    // may be a longer sequence that the input cuts, which the plain loop's
    // reader cannot tell from a mark to come: a kana base letter there is
    // left to it.
    template <bool InBlock>
    static bool kana_mark_after(uint32_t u, const unsigned char *next,
                                const unsigned char *in_end) {
        static_assert(X0213_KANA_MARK >= 0x800 && X0213_KANA_MARK <= 0xFFFF);
        if (u - X0213_KANA_BASE_FIRST > X0213_KANA_BASE_LAST - X0213_KANA_BASE_FIRST) {
            return false;
        }
        if (!InBlock && in_end - next < 4) {
            return true;
        }
        return (next[0] == (0xE0 | X0213_KANA_MARK >> 12)) &
               (next[1] == (0x80 | ((X0213_KANA_MARK >> 6) & 0x3F))) &
               (next[2] == (0x80 | (X0213_KANA_MARK & 0x3F)));
    }
    static bool ascii_at(const unsigned char *in) { return in[0] < 0x80; }
#if defined(__SSE2__)
    // The ASCII bytes at the front of 16 copied at once; when all 16 are,
    // also the ASCII run after them while input and room last (not under
    // restoring). Sixteen bytes are stored at out whatever the count.
    static unsigned ascii_block(const unsigned char *&in, const unsigned char *in_end,
                                unsigned char *&out, const unsigned char *out_end, bool restoring) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        __m128i other = v;  // the high bit: not ASCII
        if (restoring) {
            other = _mm_or_si128(other, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('I')),
                                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('N'))));
        }
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(other));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
        if (mask != 0) {
            const unsigned leading = static_cast<unsigned>(__builtin_ctz(mask));
            in += leading;
            out += leading;
            return 16 - leading;
        }
        in += 16;
        out += 16;
        if (restoring) {
            return 0;
        }
        // The run moves both cursors alike: one bound for both.
        const ptrdiff_t in_left = in_end - in;
        const ptrdiff_t room = out_end - out;
        const unsigned char *const last = in + (in_left < room ? in_left : room) - 16;
        while (in <= last) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
            if (_mm_movemask_epi8(w) != 0) {
                break;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), w);
            in += 16;
            out += 16;
        }
        return 0;
    }
#endif
};

}  // namespace qor_fast_encode

namespace qor_fast_encode {

// Whether Form has a flat table (x0213_flat.h) for the rounds.
template <class Form>
concept has_flat = requires {
    Form::flat;
};

// The rounds of Form over UTF-16 units: its own (Form::rounds, which may
// read and keep its state), else those of the flat table alone.
template <class Form>
concept has_own_rounds = requires(const unsigned char *&in, const unsigned char *in_end,
                                  unsigned char *&out, const unsigned char *out_end,
                                  typename Form::state &s, bool restoring) {
    Form::rounds(in, in_end, out, out_end, s, restoring);
};

template <class Form>
inline void form_rounds(const unsigned char *&in, const unsigned char *in_end, unsigned char *&out,
                        const unsigned char *out_end, typename Form::state &s, bool restoring) {
    if constexpr (has_own_rounds<Form>) {
        Form::rounds(in, in_end, out, out_end, s, restoring);
    } else {
        qor_x0213_utf16_rounds_avx2(in, in_end, out, out_end, Form::flat, restoring);
    }
}

// Whether input and room are left for the rounds.
inline bool round_space(const unsigned char *in, const unsigned char *in_end,
                        const unsigned char *out, const unsigned char *out_end) {
    return in_end - in >= QOR_X0213_ROUND_INPUT && out_end - out >= QOR_X0213_ROUND_ROOM;
}

// The AVX2 rounds, and the step at each character they stop before: false
// when a step needs the plain loop. From UTF-8, ASCII runs are copied
// first.
template <class Form, class In, bool restoring>
bool rounds_here(const unsigned char *&in, const unsigned char *in_end, unsigned char *&out,
                 unsigned char *out_end, typename Form::state &s);

// In::ascii_block out of line, its cursors in registers.
template <class In>
[[gnu::noinline]] void ascii_runs(const unsigned char *&in_ref, const unsigned char *in_end,
                                  unsigned char *&out_ref, const unsigned char *out_end,
                                  bool restoring) {
    const unsigned char *in = in_ref;
    unsigned char *out = out_ref;
    In::ascii_block(in, in_end, out, out_end, restoring);
    in_ref = in;
    out_ref = out;
}

// The same with the cursors in locals (the caller's may live in memory).
template <class Form, class In, bool restoring>
bool rounds(const unsigned char *&in_ref, const unsigned char *in_end, unsigned char *&out_ref,
            unsigned char *out_end, typename Form::state &s) {
    const unsigned char *in = in_ref;
    unsigned char *out = out_ref;
    const bool more = rounds_here<Form, In, restoring>(in, in_end, out, out_end, s);
    in_ref = in;
    out_ref = out;
    return more;
}

template <class Form, class In, bool restoring>
bool rounds_here(const unsigned char *&in, const unsigned char *in_end, unsigned char *&out,
                 unsigned char *out_end, typename Form::state &s) {
    if constexpr (!In::utf8) {
        while (round_space(in, in_end, out, out_end)) {
            form_rounds<Form>(in, in_end, out, out_end, s, restoring);
            if (round_space(in, in_end, out, out_end) &&
                !step<Form, In, true>(in, in_end, out, s, restoring)) {
                return false;
            }
        }
    } else {
        while (round_space(in, in_end, out, out_end)) {
            if (Form::ascii_as_is(s) && In::ascii_at(in)) {
                const unsigned char *const before = in;
                ascii_runs<In>(in, in_end, out, out_end, restoring);
                if (in != before && !round_space(in, in_end, out, out_end)) {
                    break;
                }
            }
            qor_x0213_utf8_rounds_avx2(in, in_end, out, out_end, Form::flat, restoring);
            if (round_space(in, in_end, out, out_end) &&
                !step<Form, In, true>(in, in_end, out, s, restoring)) {
                return false;
            }
        }
    }
    return true;
}

// restoring is a constant of each copy: one register fewer in the loops.
template <class Form, class In, bool restoring, int Kernel>
void run(icv_state *st, qor_cursors &c) {
    const unsigned char *in = c.in;
    const unsigned char *const in_end = c.in + c.inleft;
    unsigned char *out = c.out;
    unsigned char *const out_end = qor_room_end(c.out, c.outleft, c.inleft);
    typename Form::state s = Form::load(st);
    [[maybe_unused]] constexpr size_t block_room = In::block_chars * Form::max_bytes;
    // The rounds from UTF-8 write the flat table's codes as they are; a form
    // with rounds of its own (a set in force) has them over UTF-16 only.
    if constexpr (Kernel == QOR_X0213_ENCODE_AVX2 && has_flat<Form> &&
                  !(In::utf8 && has_own_rounds<Form>)) {
        if (!rounds<Form, In, restoring>(in, in_end, out, out_end, s)) {
            goto done;
        }
    }
#if defined(__SSE2__)
    // Stretches in which each character has 16 bytes of input and room for
    // the longest codes of a block after it: no check but the stretch's end
    // (a character takes at least In::min_bytes and writes at most
    // Form::max_bytes; an ASCII run writes less than that). An ASCII
    // character, while the form writes it as it is, starts a block: the
    // ASCII at its front written at once (with the run after it when the
    // whole block is ASCII); every other character goes through step.
    while (Kernel != QOR_X0213_ENCODE_PORTABLE && in_end - in >= 16 &&
           static_cast<size_t>(out_end - out) >= block_room) {
        const size_t by_input = static_cast<size_t>(in_end - in) - 16;
        const size_t by_room =
            (static_cast<size_t>(out_end - out) - block_room) / Form::max_bytes * In::min_bytes;
        const unsigned char *const stretch_end = in + (by_input < by_room ? by_input : by_room);
        do {
            if (Form::ascii_as_is(s) && In::ascii_at(in)) {
                const unsigned char *const before = in;
                In::ascii_block(in, in_end, out, out_end, restoring);
                if (in == before) {
                    goto done;  // 'I' or 'N' under a restore flag
                }
            } else if (!step<Form, In, true>(in, in_end, out, s, restoring)) {
                goto done;
            }
        } while (in < stretch_end);
    }
#endif
    // Character by character, with a room check each.
    while (in_end - in >= In::min_bytes && static_cast<size_t>(out_end - out) >= Form::max_bytes) {
        if (!step<Form, In, false>(in, in_end, out, s, restoring)) {
            break;
        }
    }
done:
    __attribute__((unused));
    Form::store(st, s);
    c.inleft -= static_cast<size_t>(in - c.in);
    c.outleft -= static_cast<size_t>(out - c.out);
    c.in = in;
    c.out = out;
}

// The copies of run for each kernel, without and with a restore flag.
template <class Form, class In>
struct runs {
    using fn = void (*)(icv_state *, qor_cursors &);
    template <int Kernel>
    static constexpr fn pick(bool restoring) {
        return restoring ? run<Form, In, true, Kernel> : run<Form, In, false, Kernel>;
    }
    static fn of(int kernel, bool restoring) {
        switch (kernel) {
            case QOR_X0213_ENCODE_SSE2:
                return pick<QOR_X0213_ENCODE_SSE2>(restoring);
            case QOR_X0213_ENCODE_AVX2:
                return pick<QOR_X0213_ENCODE_AVX2>(restoring);
            default:
                return pick<QOR_X0213_ENCODE_PORTABLE>(restoring);
        }
    }
};

}  // namespace qor_fast_encode

// The convert call with the fast path of Form over the input form In on the
// given kernel (one this CPU runs), the plain loop with writer for the rest,
// with the contract of _icv_iconv.
template <class Form, class In>
size_t qor_x0213_encode_fast(int kernel, const qor_code_writer *writer, icv_state *st,
                             const unsigned char **inbuf, size_t *inleft, unsigned char **outbuf,
                             size_t *outleft) {
    if (inbuf == nullptr || *inbuf == nullptr || *inleft == 0) {
        return qor_x0213_encode(In::reader(), writer, st, inbuf, inleft, outbuf, outleft, false);
    }
    qor_report::begin(st, *inbuf, *outbuf);
    const auto run =
        qor_fast_encode::runs<Form, In>::of(kernel, (st->flags & ICV_RESTORE_HEX_MASK) != 0);
    for (;;) {
        if (In::ready(st) && (st->shift_state >> QOR_X0213_PENDING_SHIFT) == 0) {
            qor_cursors c{*inbuf, *inleft, *outbuf, *outleft};
            run(st, c);
            *inbuf = c.in;
            *inleft = c.inleft;
            *outbuf = c.out;
            *outleft = c.outleft;
            if (c.inleft == 0) {
                return static_cast<size_t>(st->non_identical_count);
            }
        }
        if (qor_x0213_encode(In::reader(), writer, st, inbuf, inleft, outbuf, outleft, true) ==
            static_cast<size_t>(-1)) {
            return static_cast<size_t>(-1);
        }
        if (*inleft == 0) {
            return static_cast<size_t>(st->non_identical_count);
        }
    }
}

// The convert calls of a module with the fast path of Form over In and
// Writer for the plain loop: on the kernel chosen for this CPU, and on a
// kernel by id (for the tests; -1 and nothing done for one the CPU lacks).
template <class Form, class In, const qor_code_writer *Writer>
struct qor_x0213_fast_module {
    static constexpr const qor_unicode_reader *reader = In::reader();
    static constexpr const qor_code_writer *writer = Writer;
    static size_t convert(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                          unsigned char **outbuf, size_t *outleft) {
        static const int chosen = qor_x0213_encode_kernel_chosen();
        return qor_x0213_encode_fast<Form, In>(chosen, Writer, st, inbuf, inleft, outbuf, outleft);
    }
    static size_t convert_on(int kernel, icv_state *st, const unsigned char **inbuf, size_t *inleft,
                             unsigned char **outbuf, size_t *outleft) {
        if (!qor_x0213_encode_kernel_runs(kernel)) {
            errno = ENOSYS;
            return static_cast<size_t>(-1);
        }
        return qor_x0213_encode_fast<Form, In>(kernel, Writer, st, inbuf, inleft, outbuf, outleft);
    }
};

// The module's convert calls from UTF-16 and from UTF-8.
template <class Form, const qor_code_writer *Writer>
using qor_utf16_fast_module = qor_x0213_fast_module<Form, qor_fast_encode::utf16le_input, Writer>;
template <class Form, const qor_code_writer *Writer>
using qor_utf8_fast_module = qor_x0213_fast_module<Form, qor_fast_encode::utf8_input, Writer>;

#endif
