// What every AVX2 round of the encoders' fast path does alike: 16 UTF-16
// units to their places in a flat table (x0213_flat.h), and their entries
// read with two gathers of eight.
#ifndef QOR_KERNELS_X0213_FLAT_AVX2_H
#define QOR_KERNELS_X0213_FLAT_AVX2_H

#include <immintrin.h>

#include <cstdint>

#include "x0213_flat.h"

#define QOR_ROUNDS_AVX2 __attribute__((target("avx2,bmi,popcnt")))

namespace qor_flat_avx2 {

QOR_ROUNDS_AVX2 inline __m256i units16(unsigned u) {
    return _mm256_set1_epi16(static_cast<short>(u));
}

// The place of each unit in the flat table (x0213_flat_index), with the
// table's bounds as 16-bit lanes: the first high unit, the end of the low
// ones, their distance and the gap's place.
QOR_ROUNDS_AVX2 inline __m256i flat_places(__m256i v, __m256i high_first, __m256i low_end,
                                           __m256i distance, __m256i gap) {
    const __m256i high = _mm256_cmpeq_epi16(_mm256_max_epu16(v, high_first), v);
    const __m256i past_low = _mm256_cmpeq_epi16(_mm256_max_epu16(v, low_end), v);
    const __m256i moved = _mm256_sub_epi16(v, _mm256_and_si256(high, distance));
    return _mm256_blendv_epi8(moved, gap, _mm256_andnot_si256(high, past_low));
}

QOR_ROUNDS_AVX2 inline __m256i flat_places(__m256i v) {
    return flat_places(v, units16(X0213_FLAT_HIGH_FIRST), units16(X0213_FLAT_LOW_END),
                       units16(X0213_FLAT_HIGH_FIRST - X0213_FLAT_LOW_END),
                       units16(X0213_FLAT_GAP));
}

// The 32-bit words of table at the 16 indexes (16-bit lanes), as two
// vectors of eight: lanes 0-7, then 8-15.
template <int Scale>
QOR_ROUNDS_AVX2 inline void gather16(__m256i indexes, const void *table, __m256i &lo, __m256i &hi) {
    const int *base = static_cast<const int *>(table);
    lo =
        _mm256_i32gather_epi32(base, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(indexes)), Scale);
    hi = _mm256_i32gather_epi32(base, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(indexes, 1)),
                                Scale);
}

// Two vectors of eight 32-bit lanes (below 0x10000) as 16 16-bit lanes in
// order.
QOR_ROUNDS_AVX2 inline __m256i narrow16(__m256i lo, __m256i hi) {
    // packus works in 128-bit halves: lanes 0-3, 8-11, 4-7, 12-15.
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
}

// The entries of the 16 places, as 16-bit lanes in order (low16: 0xFFFF in
// each 32-bit lane).
QOR_ROUNDS_AVX2 inline __m256i entries(__m256i places, const uint16_t *flat, __m256i low16) {
    __m256i lo, hi;
    gather16<2>(places, flat, lo, hi);
    return narrow16(_mm256_and_si256(lo, low16), _mm256_and_si256(hi, low16));
}

QOR_ROUNDS_AVX2 inline __m256i entries(__m256i places, const uint16_t *flat) {
    return entries(places, flat, _mm256_set1_epi32(0xFFFF));
}

}  // namespace qor_flat_avx2

#endif
