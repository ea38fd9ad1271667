// The convert call. It runs the common characters itself, with the cursors in
// locals, and hands every other item to the plain loop (conversion_loop.cpp),
// one at a time:
// - ASCII, eight units at a time with SSE2 (narrowed with one pack), and BMP
//   characters with a code of their own, each through one read of the
//   reverse index;
// - everything else (the start of the input, big-endian input, surrogates,
//   base letters and a pending one, characters without a code, a unit that
//   may begin a hex form under a restore flag, a character that does not
//   fit) goes to the plain loop.
//
// Invariants kept here:
// - A character is stored only when it fits; what the caller sees is what
//   the plain loop gives, byte for byte.
// - The fast path sets no errno and touches no state field: it runs only
//   past the start of the input, with nothing pending, and writes only
//   identical codes.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sjis_encoder.h"
#include "utf16_sjis2004.h"

namespace {

template <bool Sse2>
void run_fast(qor_cursors &c, bool restoring) {
    const unsigned char *in = c.in;
    size_t inleft = c.inleft;
    unsigned char *out = c.out;
    size_t outleft = c.outleft;
    for (;;) {
#if defined(__SSE2__)
        if constexpr (Sse2) {
            const __m128i non_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
            const __m128i zero = _mm_setzero_si128();
            const __m128i letter_i = _mm_set1_epi16('I');
            const __m128i letter_n = _mm_set1_epi16('N');
            while (inleft >= 16 && outleft >= 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
                __m128i stop = _mm_cmpeq_epi16(_mm_and_si128(v, non_ascii), zero);
                if (restoring) {
                    stop = _mm_andnot_si128(
                        _mm_or_si128(_mm_cmpeq_epi16(v, letter_i), _mm_cmpeq_epi16(v, letter_n)),
                        stop);
                }
                if (_mm_movemask_epi8(stop) != 0xFFFF) {
                    break;
                }
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(v, v));
                in += 16;
                inleft -= 16;
                out += 8;
                outleft -= 8;
            }
        }
#endif
        // Unit by unit, until an ASCII unit has been written (then the block
        // step may take over again) or a unit needs the plain loop.
        for (;;) {
            if (inleft < 2) {
                goto done;
            }
            const uint32_t u = in[0] | (in[1] << 8);
            if (u < 0x80) {
                if (outleft < 1 || (restoring && (u == 'I' || u == 'N'))) {
                    goto done;
                }
                *out++ = static_cast<unsigned char>(u);
                outleft--;
                in += 2;
                inleft -= 2;
                break;
            }
            if (u >= 0xD800 && u <= 0xDFFF) {
                goto done;
            }
            const uint16_t v = x0213_rev_bmp(u);
            if (v >= X0213_REV_DOUBLE_FIRST) {
                if (outleft < 2) {
                    goto done;
                }
                out[0] = static_cast<unsigned char>(v >> 8);
                out[1] = static_cast<unsigned char>(v);
                out += 2;
                outleft -= 2;
            } else if (v >= 0xA1 && v <= 0xDF) {
                if (outleft < 1) {
                    goto done;
                }
                *out++ = static_cast<unsigned char>(v);
                outleft--;
            } else {
                goto done;  // a base letter, or no code
            }
            in += 2;
            inleft -= 2;
        }
    }
done:
    c.in = in;
    c.inleft = inleft;
    c.out = out;
    c.outleft = outleft;
}

template <bool Sse2>
size_t iconv_fast(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                  unsigned char **outbuf, size_t *outleft) {
    if (inbuf == nullptr || *inbuf == nullptr || *inleft == 0) {
        return qor_utf16_sjis_iconv_reference(st, inbuf, inleft, outbuf, outleft);
    }
    const bool restoring = (st->flags & ICV_RESTORE_HEX_MASK) != 0;
    for (;;) {
        if (st->bom_written != 0 && st->byte_order == 1 && st->shift_state == 0) {
            qor_cursors c{*inbuf, *inleft, *outbuf, *outleft};
            run_fast<Sse2>(c, restoring);
            *inbuf = c.in;
            *inleft = c.inleft;
            *outbuf = c.out;
            *outleft = c.outleft;
            if (c.inleft == 0) {
                return static_cast<size_t>(st->non_identical_count);
            }
        }
        if (qor_utf16_sjis_iconv_one(st, inbuf, inleft, outbuf, outleft) ==
            static_cast<size_t>(-1)) {
            return static_cast<size_t>(-1);
        }
        if (*inleft == 0) {
            return static_cast<size_t>(st->non_identical_count);
        }
    }
}

}  // namespace

extern "C" QOR_ICV_EXPORT size_t _icv_iconv(icv_state *st, const unsigned char **inbuf,
                                            size_t *inleft, unsigned char **outbuf,
                                            size_t *outleft) {
    return iconv_fast<true>(st, inbuf, inleft, outbuf, outleft);
}

size_t qor_utf16_sjis_iconv_scalar(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                   unsigned char **outbuf, size_t *outleft) {
    return iconv_fast<false>(st, inbuf, inleft, outbuf, outleft);
}
