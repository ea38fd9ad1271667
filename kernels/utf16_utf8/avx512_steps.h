// The in-register steps of the AVX-512 transcoder (BW, VL, VBMI, VBMI2, with
// BMI2), for the transcoder and for a decoder kernel that writes UTF-8 from
// its unit registers. The includer compiles them for that instruction set
// (QOR_UTF8_AVX512_TARGET or a wider target). Internal to the kernels' files.
#ifndef QOR_KERNELS_UTF16_UTF8_AVX512_STEPS_H
#define QOR_KERNELS_UTF16_UTF8_AVX512_STEPS_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define QOR_UTF8_AVX512_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

namespace qor_utf8_kernels {
namespace {

// Compresses the bytes `kept` of the lanes together and stores them at out;
// returns the end.
QOR_UTF8_AVX512_TARGET inline unsigned char *store_kept(__m512i lanes, __mmask64 kept,
                                                        unsigned char *out) {
    const __m512i packed = _mm512_maskz_compress_epi8(kept, lanes);
    const unsigned count = static_cast<unsigned>(_mm_popcnt_u64(kept));
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~0ULL, count), packed);
    return out + count;
}

// The UTF-8 of the units in `lanes` of 16, none of which is a surrogate. In
// each lane, byte 3 takes bits 0-7 of the unit, byte 2 bits 6-13, byte 1 bits
// 12-19 (bits 16-19 are clear); masked to their groups and marked, the last
// one to three bytes of the lane are its UTF-8 in order.
QOR_UTF8_AVX512_TARGET inline unsigned char *bmp_half(__m256i units, __mmask16 lanes,
                                                      unsigned char *out) {
    const __m512i u = _mm512_cvtepu16_epi32(units);
    const __mmask16 ge80 = _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(0x80));
    const __mmask16 ge800 = _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(0x800));
    const __m512i picks = _mm512_set1_epi64(0x20262C0000060C00);
    const __m512i groups = _mm512_multishift_epi64_epi8(picks, u);
    // ASCII keeps its seven bits; the others the 6-bit groups (4 bits first).
    const __m512i bits =
        _mm512_mask_mov_epi32(_mm512_set1_epi32(0x7F000000), ge80, _mm512_set1_epi32(0x3F3F0F00));
    __m512i marks = _mm512_maskz_mov_epi32(ge80, _mm512_set1_epi32(static_cast<int>(0x80C00000)));
    marks = _mm512_mask_mov_epi32(marks, ge800, _mm512_set1_epi32(static_cast<int>(0x8080E000)));
    const __m512i bytes = _mm512_ternarylogic_epi32(groups, bits, marks, 0xEA);  // (a & b) | c
    // Kept: byte 3 of every lane in lanes, and every byte with a mark there.
    const __m512i keep =
        _mm512_maskz_or_epi32(lanes, marks, _mm512_set1_epi32(static_cast<int>(0xFF000000)));
    return store_kept(bytes, _mm512_test_epi8_mask(keep, keep), out);
}

// The UTF-8 of up to 16 units (the lanes in `lanes`) at units, whose next
// units (the low surrogate of a high one) are the lanes in `next` at
// units + 2. Returns the end of what it stored.
QOR_UTF8_AVX512_TARGET inline unsigned char *half(const unsigned char *units, __mmask16 lanes,
                                                  __mmask16 next, unsigned char *out) {
    const __m512i u = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lanes, units));
    const __m512i nx = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(next, units + 2));
    const __mmask16 ge80 = _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(0x80));
    const __mmask16 ge800 = _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(0x800));
    const __m512i kind = _mm512_and_epi32(u, _mm512_set1_epi32(0xFC00));
    const __mmask16 high = _mm512_cmpeq_epi32_mask(kind, _mm512_set1_epi32(0xD800));
    const __mmask16 low = _mm512_cmpeq_epi32_mask(kind, _mm512_set1_epi32(0xDC00));
    // (high - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000
    const __m512i pair = _mm512_add_epi32(_mm512_slli_epi32(u, 10),
                                          _mm512_sub_epi32(nx, _mm512_set1_epi32(0x35FDC00)));
    const __m512i cp = _mm512_mask_mov_epi32(u, high, pair);

    // Bytes 3, 2, 1, 0 of the lane: the groups of bits 0-5, 6-11, 12-17 and
    // 18-20, each marked 10xxxxxx, the last 11110xxx.
    const __m512i groups = _mm512_ternarylogic_epi32(
        _mm512_and_epi32(_mm512_slli_epi32(cp, 24), _mm512_set1_epi32(0x3F000000)),
        _mm512_and_epi32(_mm512_slli_epi32(cp, 10), _mm512_set1_epi32(0x003F0000)),
        _mm512_and_epi32(_mm512_srli_epi32(cp, 4), _mm512_set1_epi32(0x00003F00)), 0xFE);
    const __m512i spread = _mm512_ternarylogic_epi32(groups, _mm512_srli_epi32(cp, 18),
                                                     _mm512_set1_epi32(0x808080F0), 0xFE);
    // Bits to shift out: 16 for two bytes, 8 for three, 0 for four, 32
    // (nothing left) for a low surrogate and a lane past the units.
    __m512i shift = _mm512_maskz_mov_epi32(ge80, _mm512_set1_epi32(16));
    shift = _mm512_mask_mov_epi32(shift, ge800, _mm512_set1_epi32(8));
    shift = _mm512_mask_mov_epi32(shift, high, _mm512_setzero_si512());
    shift =
        _mm512_mask_mov_epi32(shift, static_cast<__mmask16>(low | ~lanes), _mm512_set1_epi32(32));
    // The first byte's mark: 10xxxxxx to 110xxxxx or 1110xxxx.
    __m512i mark =
        _mm512_maskz_mov_epi32(static_cast<__mmask16>(ge80 & ~high), _mm512_set1_epi32(0x40));
    mark =
        _mm512_mask_mov_epi32(mark, static_cast<__mmask16>(ge800 & ~high), _mm512_set1_epi32(0x60));
    const __m512i multi = _mm512_xor_epi32(_mm512_srlv_epi32(spread, shift), mark);
    const __m512i bytes = _mm512_mask_mov_epi32(cp, ge80, multi);
    // ASCII lanes keep one byte (shift 24 of all ones).
    shift =
        _mm512_mask_mov_epi32(shift, static_cast<__mmask16>(~ge80 & lanes), _mm512_set1_epi32(24));
    const __m512i keep = _mm512_srlv_epi32(_mm512_set1_epi32(-1), shift);
    return store_kept(bytes, _mm512_test_epi8_mask(keep, keep), out);
}

// The UTF-8 of count well-formed units at units, read with masked loads
// (nothing past them); returns the end of what it stored.
QOR_UTF8_AVX512_TARGET inline unsigned char *units_utf8(const unsigned char *units, size_t count,
                                                        unsigned char *out) {
    while (count != 0) {
        const unsigned take = count >= 16 ? 16 : static_cast<unsigned>(count);
        const unsigned next = count >= 17 ? 16 : take - 1;
        out = half(units, static_cast<__mmask16>(_bzhi_u32(0xFFFF, take)),
                   static_cast<__mmask16>(_bzhi_u32(0xFFFF, next)), out);
        units += 2 * take;
        count -= take;
    }
    return out;
}

}  // namespace
}  // namespace qor_utf8_kernels

#endif
