// The scanner of UTF-8 input (past the start), which the fast path of
// sjis_encoder_fast.h alternates with the plain loop:
// - ASCII runs, sixteen bytes at a time with SSE2, stored as they are;
// - two- and three-byte sequences, decoded and checked in place, each
//   through one read of the reverse index;
// - it stops before everything else (four-byte sequences, ill-formed and
//   cut sequences, characters without a code, a base letter whose next
//   character is not whole in the input, a byte that may begin a hex form
//   under a restore flag, a character that does not fit).
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sjis_module.h"
#include "utf8_reader.h"

namespace {

#if defined(__SSE2__)
constexpr bool have_sse2 = true;
#else
constexpr bool have_sse2 = false;
#endif

// With Ample the output room is at least the input left; every step keeps
// it so (no character takes more bytes of Shift_JIS-2004 than of UTF-8), and
// the room checks fall away.
template <bool Sse2, bool Ample>
void scan_with(qor_cursors *c, bool restoring) {
    const unsigned char *in = c->in;
    const unsigned char *const in_end = c->in + c->inleft;
    unsigned char *out = c->out;
    unsigned char *const out_end = qor_room_end(c->out, c->outleft, c->inleft);
    const auto room = [&](ptrdiff_t n) { return Ample || out_end - out >= n; };
    for (;;) {
#if defined(__SSE2__)
        if constexpr (Sse2) {
            // Blocks of sixteen bytes with room for all of them: stored
            // whole, and kept up to the first byte that is not plain ASCII.
            const __m128i letter_i = _mm_set1_epi8('I');
            const __m128i letter_n = _mm_set1_epi8('N');
            while (in_end - in >= 16 && room(16)) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
                unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(v));
                if (restoring) {
                    stop |= static_cast<unsigned>(_mm_movemask_epi8(
                        _mm_or_si128(_mm_cmpeq_epi8(v, letter_i), _mm_cmpeq_epi8(v, letter_n))));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
                if (stop == 0) {
                    in += 16;
                    out += 16;
                    continue;
                }
                const unsigned ascii = static_cast<unsigned>(__builtin_ctz(stop));
                in += ascii;
                out += ascii;
                break;
            }
        }
#endif
        // Character by character (with a room check each unless the room is
        // ample), until an ASCII byte where a block fits again.
        for (;;) {
            if (in == in_end) {
                goto done;
            }
            const uint32_t b0 = *in;
            if (b0 < 0x80) {
                if (!room(1) || (restoring && (b0 == 'I' || b0 == 'N'))) {
                    goto done;
                }
                if (Sse2 && have_sse2 && in_end - in >= 16 && room(16)) {
                    break;
                }
                *out++ = static_cast<unsigned char>(b0);
                ++in;
                continue;
            }
            if (!room(2)) {
                goto done;
            }
            // Three-byte sequences (kana and kanji among them) are checked
            // here but for their value: an overlong form is below U+0800,
            // and a surrogate has no code, so that it goes to the plain loop,
            // which reads it as illegal. The others go through the reader's
            // decoder.
            uint32_t cp = 0;
            int n = 3;
            if (qor_utf8_decode3_unchecked(in, static_cast<size_t>(in_end - in), &cp)) {
                if (cp < 0x800) {
                    goto done;
                }
            } else {
                n = qor_utf8_decode(in, static_cast<size_t>(in_end - in), &cp);
                if (n != 2 && n != 3) {
                    goto done;
                }
            }
            int next_length = 0;
            const auto next = [&] {
                const unsigned char *p = in + n;
                uint32_t mark = 0;
                next_length =
                    p == in_end ? 0 : qor_utf8_decode(p, static_cast<size_t>(in_end - p), &mark);
                // An ill-formed sequence is no mark.
                return next_length == 0 ? QOR_SJIS_NEXT_UNKNOWN : next_length < 0 ? 0 : mark;
            };
            const unsigned taken = qor_sjis_put_fast(cp, next, out);
            if (taken == 0) {
                goto done;
            }
            in += n + (taken == 2 ? next_length : 0);
        }
    }
done:
    c->inleft -= static_cast<size_t>(in - c->in);
    c->outleft -= static_cast<size_t>(out - c->out);
    c->in = in;
    c->out = out;
}

template <bool Sse2>
void scan(qor_cursors *c, bool restoring) {
    if (c->outleft >= c->inleft) {
        scan_with<Sse2, true>(c, restoring);
    } else {
        scan_with<Sse2, false>(c, restoring);
    }
}

bool fast_ready(const icv_state *st) {
    return st->bom_written != 0;
}

}  // namespace

const qor_sjis_input_form qor_sjis_module_input = {&qor_utf8_reader, fast_ready, scan<true>,
                                                   scan<false>};
