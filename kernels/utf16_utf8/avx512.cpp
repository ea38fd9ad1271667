// The AVX-512 transcoder (BW, VL, VBMI, VBMI2, with BMI2): 32 units a round
// of two halves of 16, the rest with masked loads.
//
// A round of only ASCII units narrows them to bytes. A round without
// surrogates widens each unit into a 32-bit lane whose last one to three
// bytes are its UTF-8: the 6-bit groups picked out of the lanes by one
// multishift, their marks put in by lane kind, the bytes before them left
// out of the compress. Otherwise each unit of a half gets its bytes in order:
// the code point's 6-bit groups are spread over the lane's four bytes, each
// with a continuation mark, and shifted right by the bytes the unit does not
// need, its first byte's mark put right by one exclusive or. A high
// surrogate takes the low surrogate of the next lane and writes all four
// bytes of the pair; the low surrogate's lane writes none. The lanes' bytes
// are compressed together and stored with a masked store that ends at the
// last byte written.
#include "transcoder.h"

#if QOR_UTF8_KERNELS_X86
// GCC 12's AVX-512 intrinsics start some results from an undefined vector,
// which its flow analysis reports as uninitialised at -O1.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "avx512_steps.h"

using qor_utf8_kernels::bmp_half;
using qor_utf8_kernels::half;
using qor_utf8_kernels::units_utf8;

QOR_UTF8_AVX512_TARGET unsigned char *qor_utf16_utf8_avx512(const unsigned char *units,
                                                            const unsigned char *units_end,
                                                            unsigned char *out) {
    size_t left = static_cast<size_t>(units_end - units) / 2;
    // Rounds of 32 units with the unit after them readable.
    while (left >= 33) {
        const __m512i v = _mm512_loadu_si512(units);
        const __mmask32 surrogates = _mm512_cmpeq_epi16_mask(
            _mm512_and_si512(v, _mm512_set1_epi16(static_cast<short>(0xF800))),
            _mm512_set1_epi16(static_cast<short>(0xD800)));
        if (_mm512_cmpge_epu16_mask(v, _mm512_set1_epi16(0x80)) == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm512_cvtepi16_epi8(v));
            out += 32;
        } else if (surrogates == 0) {
            out = bmp_half(_mm512_castsi512_si256(v), 0xFFFF, out);
            out = bmp_half(_mm512_extracti64x4_epi64(v, 1), 0xFFFF, out);
        } else {
            out = half(units, 0xFFFF, 0xFFFF, out);
            out = half(units + 32, 0xFFFF, 0xFFFF, out);
        }
        units += 64;
        left -= 32;
    }
    return units_utf8(units, left, out);
}
#endif
