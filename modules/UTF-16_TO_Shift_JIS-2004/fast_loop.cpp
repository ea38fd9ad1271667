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

// One BMP character from U+0080 on at in, through the reverse index: its
// code stored, and the bytes it took returned (4 for a base letter with its
// mark); 0 when it needs the plain loop (a surrogate, no code, a base letter
// at the end of the input). The caller has made sure of 2 bytes of room.
inline unsigned put_bmp(const unsigned char *in, const unsigned char *in_end, unsigned char *&out) {
    // Surrogates have no index entry: they leave by the test for no code.
    const uint32_t u = in[0] | (in[1] << 8);
    uint16_t v = x0213_rev_bmp(u);
    unsigned taken = 2;
    if (v < X0213_REV_DOUBLE_FIRST) {
        if (static_cast<unsigned>(v - 0xA1) < 0x3F) {
            *out++ = static_cast<unsigned char>(v);
            return 2;
        }
        const unsigned k = static_cast<unsigned>(v - X0213_REV_BASE_FIRST);
        if (k >= X0213_REV_BASE_COUNT || in_end - in < 4) {
            return 0;  // no code, or a letter whose mark may come with the next call
        }
        // A base letter: one code with its mark, else its own.
        const uint32_t next = in[2] | (in[3] << 8);
        const uint16_t pair = qor_sjis_pair_code(k, next);
        v = pair != 0 ? pair : _qor_x0213_rev_bases[k].own;
        taken = pair != 0 ? 4 : 2;
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint16_t bytes = __builtin_bswap16(v);  // lead byte first
#else
    const uint16_t bytes = v;
#endif
    std::memcpy(out, &bytes, 2);
    out += 2;
    return taken;
}

template <bool Sse2>
void run_fast(qor_cursors &c, bool restoring) {
    const unsigned char *in = c.in;
    const unsigned char *const in_end = c.in + c.inleft;
    unsigned char *out = c.out;
    unsigned char *const out_end = c.out + c.outleft;
#if defined(__SSE2__)
    if constexpr (Sse2) {
        // Blocks of eight units with room for all of them as double bytes:
        // the ASCII units at the front of a block are narrowed at once, the
        // rest go one by one through the reverse index.
        const __m128i non_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
        const __m128i zero = _mm_setzero_si128();
        const __m128i letter_i = _mm_set1_epi16('I');
        const __m128i letter_n = _mm_set1_epi16('N');
        while (in_end - in >= 16 && out_end - out >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
            __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, non_ascii), zero);
            if (restoring) {
                ascii = _mm_andnot_si128(
                    _mm_or_si128(_mm_cmpeq_epi16(v, letter_i), _mm_cmpeq_epi16(v, letter_n)),
                    ascii);
            }
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ascii));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(v, v));
            if (mask == 0xFFFF) {
                in += 16;
                out += 8;
                // An ASCII run: sixteen units at a time while it lasts.
                while (!restoring && in_end - in >= 32 && out_end - out >= 16) {
                    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
                    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16));
                    const __m128i any = _mm_and_si128(_mm_or_si128(v0, v1), non_ascii);
                    if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)) != 0xFFFF) {
                        break;
                    }
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(v0, v1));
                    in += 32;
                    out += 16;
                }
                continue;
            }
            const unsigned leading = static_cast<unsigned>(__builtin_ctz(~mask)) / 2;
            in += 2 * leading;
            out += leading;
            // Then the run of other units, up to the block's end: each through
            // the reverse index, until an ASCII unit begins the next block.
            // A base letter at the block's end may take the unit after it,
            // which lies in the input: 16 bytes were left.
            for (const unsigned char *block_end = in + 2 * (8 - leading); in < block_end;) {
                const uint32_t u = in[0] | (in[1] << 8);
                if (u < 0x80) {
                    if (restoring && (u == 'I' || u == 'N')) {
                        goto done;
                    }
                    break;
                }
                const unsigned taken = put_bmp(in, in_end, out);
                if (taken == 0) {
                    goto done;
                }
                in += taken;
            }
        }
    }
#endif
    // Unit by unit, with a room check each.
    while (in_end - in >= 2) {
        const uint32_t u = in[0] | (in[1] << 8);
        if (u < 0x80) {
            if (out == out_end || (restoring && (u == 'I' || u == 'N'))) {
                break;
            }
            *out++ = static_cast<unsigned char>(u);
            in += 2;
            continue;
        }
        const unsigned taken = out_end - out < 2 ? 0 : put_bmp(in, in_end, out);
        if (taken == 0) {
            break;
        }
        in += taken;
    }
#if defined(__SSE2__)
done:
    __attribute__((unused));
#endif
    c.inleft -= static_cast<size_t>(in - c.in);
    c.outleft -= static_cast<size_t>(out - c.out);
    c.in = in;
    c.out = out;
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
