// Small AVX2 steps that the decoder families' rounds share: broadcasts, byte
// masks of two vectors as one 64-bit word, ranges, the hex-form starts, one
// bit per 16-bit lane, and exact-length stores of up to eight units. Compiled
// for AVX2 through target attributes, like the rounds that include them.
#ifndef QOR_KERNELS_AVX2_LANES_H
#define QOR_KERNELS_AVX2_LANES_H

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "round_masks.h"

#define QOR_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))

namespace qor_avx2_lanes {
namespace {

QOR_AVX2_TARGET inline __m256i bytes32(unsigned b) {
    return _mm256_set1_epi8(static_cast<char>(b));
}

QOR_AVX2_TARGET inline __m256i units16(unsigned u) {
    return _mm256_set1_epi16(static_cast<short>(u));
}

QOR_AVX2_TARGET inline uint64_t bits64(__m256i low, __m256i high) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// Bytes in lo-hi.
QOR_AVX2_TARGET inline __m256i in_range32(__m256i v, unsigned lo, unsigned hi) {
    const __m256i d = _mm256_sub_epi8(v, bytes32(lo));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(d, bytes32(hi - lo)), d);
}

QOR_AVX2_TARGET inline uint64_t eq(__m256i a, __m256i b, unsigned c) {
    return bits64(_mm256_cmpeq_epi8(a, bytes32(c)), _mm256_cmpeq_epi8(b, bytes32(c)));
}

QOR_AVX2_TARGET inline uint64_t hex_mask(__m256i v0, __m256i v1) {
    const uint64_t i = eq(v0, v1, 'I');
    return qor_sjis_kernels::hex_starts(i | eq(v0, v1, 'N'), i | eq(v0, v1, 'L'), eq(v0, v1, '-'));
}

// One bit per 16-bit lane of two mask vectors (all ones or zero per lane).
QOR_AVX2_TARGET inline uint32_t lane_bits(__m256i a, __m256i b) {
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
    return static_cast<uint32_t>(_mm256_movemask_epi8(packed));
}

// Stores the first n (0-8) units of v.
QOR_AVX2_TARGET inline void store_units(unsigned char *out, __m128i v, unsigned n) {
    if (n == 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
        return;
    }
    if ((n & 4) != 0) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), v);
        v = _mm_srli_si128(v, 8);
        out += 8;
    }
    if ((n & 2) != 0) {
        const uint32_t two = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
        std::memcpy(out, &two, 4);
        v = _mm_srli_si128(v, 4);
        out += 4;
    }
    if ((n & 1) != 0) {
        const uint16_t one = static_cast<uint16_t>(_mm_cvtsi128_si32(v));
        std::memcpy(out, &one, 2);
    }
}

QOR_AVX2_TARGET inline __m128i half(__m256i v, unsigned h) {
    return h == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
}

QOR_AVX2_TARGET inline __m128i control(const uint8_t (*table)[16], unsigned mask) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(table[mask]));
}

}  // namespace
}  // namespace qor_avx2_lanes

#endif
#endif
