// The ASCII front of a block of eight little-endian UTF-16 units, for the
// encoders' fast paths whose byte form writes ASCII as single bytes: the
// units narrowed with one pack and stored at once.
#ifndef QOR_UTF16_ASCII_BLOCK_H
#define QOR_UTF16_ASCII_BLOCK_H

#if defined(__SSE2__)
#include <emmintrin.h>

// With 16 bytes of input at in and 8 bytes of room at out: narrows the ASCII
// units at the front of the eight (under restoring, not 'I' and 'N', which may
// begin a hex form) and moves in and out past them. When all eight are, also
// the ASCII run after them, sixteen units at a time while input and room
// last (not under restoring). Returns how many of the eight units are left
// to the caller: 0 when the block was all ASCII. Eight bytes are stored at
// out whatever the count.
inline unsigned qor_utf16_narrow_ascii_block(const unsigned char *&in, const unsigned char *in_end,
                                             unsigned char *&out, const unsigned char *out_end,
                                             bool restoring) {
    const __m128i non_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, non_ascii), zero);
    if (restoring) {
        ascii = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('I')),
                                              _mm_cmpeq_epi16(v, _mm_set1_epi16('N'))),
                                 ascii);
    }
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ascii));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(v, v));
    if (mask != 0xFFFF) {
        const unsigned leading = static_cast<unsigned>(__builtin_ctz(~mask)) / 2;
        in += 2 * leading;
        out += leading;
        return 8 - leading;
    }
    in += 16;
    out += 8;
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
    return 0;
}

#endif

#endif
