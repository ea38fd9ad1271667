// The AVX2 rounds of the encoders' fast path (kernels.h).
//
// UTF-16, 16 units a round:
//   1. all ASCII (and, under restoring, no 'I' or 'N', which may begin a hex
//      form): narrowed with one pack, 16 bytes stored, the next round;
//   2. else each unit's place in the flat table (x0213_flat_index, in 16-bit
//      lanes), its entry read with two gathers of eight (ASCII lanes read
//      their own entry, the unit itself), packed back to 16 bits;
//   3. the round keeps the lanes before the first stop: a special entry,
//      the lane before one (a base letter before its mark), 'I' or 'N'
//      under restoring, and lane 15 when the unit after the round is
//      special; 16 lanes when nothing stops;
//   4. each half of eight lanes packed with one byte shuffle from a table
//      by its mask of two-byte entries (the first byte, the entry's high
//      one, then the second), two 16-byte stores, out moved past the kept
//      lanes' bytes. The input cursor moves by a constant 32 bytes when
//      nothing stops, so that the next round's loads and gathers need not
//      wait for this round's entries.
#include "x0213_encode_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <array>

#include "x0213_flat.h"

#define QOR_ROUNDS_AVX2 __attribute__((target("avx2,bmi,popcnt")))

namespace {

// The byte shuffle that packs eight 16-bit entries (little-endian in their
// lanes) to their bytes, first byte first, by the mask of the lanes whose
// entry is two bytes; bytes past the last are zero.
struct shuffle_table {
    alignas(16) uint8_t control[256][16];
};

constexpr shuffle_table make_shuffles() {
    shuffle_table t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned at = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((mask >> lane) & 1) {
                t.control[mask][at++] = static_cast<uint8_t>(2 * lane + 1);
            }
            t.control[mask][at++] = static_cast<uint8_t>(2 * lane);
        }
        while (at < 16) {
            t.control[mask][at++] = 0x80;
        }
    }
    return t;
}

constexpr shuffle_table k_shuffles = make_shuffles();

QOR_ROUNDS_AVX2 inline __m256i units16(unsigned u) {
    return _mm256_set1_epi16(static_cast<short>(u));
}

// The place of each unit in the flat table (x0213_flat_index).
QOR_ROUNDS_AVX2 inline __m256i flat_places(__m256i v) {
    const __m256i high = _mm256_cmpeq_epi16(_mm256_max_epu16(v, units16(X0213_FLAT_HIGH_FIRST)), v);
    const __m256i past_low =
        _mm256_cmpeq_epi16(_mm256_max_epu16(v, units16(X0213_FLAT_LOW_END)), v);
    const __m256i moved = _mm256_sub_epi16(
        v, _mm256_and_si256(high, units16(X0213_FLAT_HIGH_FIRST - X0213_FLAT_LOW_END)));
    return _mm256_blendv_epi8(moved, units16(X0213_FLAT_GAP), _mm256_andnot_si256(high, past_low));
}

// The entries of the 16 places, as 16-bit lanes in order.
QOR_ROUNDS_AVX2 inline __m256i entries(__m256i places, const uint16_t *flat) {
    const int *base = reinterpret_cast<const int *>(flat);
    const __m256i lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(places));
    const __m256i hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(places, 1));
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i glo = _mm256_and_si256(_mm256_i32gather_epi32(base, lo, 2), low16);
    const __m256i ghi = _mm256_and_si256(_mm256_i32gather_epi32(base, hi, 2), low16);
    // packus works in 128-bit halves: lanes 0-3, 8-11, 4-7, 12-15.
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(glo, ghi), 0xD8);
}

// Stores the bytes of the 16 entries in two halves; returns the bytes of the
// first n lanes.
QOR_ROUNDS_AVX2 inline unsigned store_entries(__m256i codes, unsigned n, unsigned char *out) {
    const __m256i one_byte =
        _mm256_cmpeq_epi16(_mm256_srli_epi16(codes, 8), _mm256_setzero_si256());
    const unsigned singles =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(one_byte, one_byte)));
    const unsigned two = ~singles;
    const unsigned lo = two & 0xFF;
    const unsigned hi = (two >> 16) & 0xFF;
    const __m256i control =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(k_shuffles.control[hi]),
                            reinterpret_cast<const __m128i *>(k_shuffles.control[lo]));
    const __m256i packed = _mm256_shuffle_epi8(codes, control);
    const unsigned first = 8 + static_cast<unsigned>(_mm_popcnt_u32(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + first), _mm256_extracti128_si256(packed, 1));
    const unsigned two16 = lo | hi << 8;
    return n + static_cast<unsigned>(_mm_popcnt_u32(two16 & ((1u << n) - 1)));
}

template <bool Restoring>
QOR_ROUNDS_AVX2 void utf16_rounds(const unsigned char *&in_ref, const unsigned char *in_end,
                                  unsigned char *&out_ref, const unsigned char *out_end,
                                  const uint16_t *flat) {
    const unsigned char *in = in_ref;
    unsigned char *out = out_ref;
    const __m256i non_ascii = units16(0xFF80);
    const __m256i special = units16(X0213_FLAT_SPECIAL);
    while (in_end - in >= QOR_X0213_ROUND_INPUT && out_end - out >= QOR_X0213_ROUND_ROOM) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
        unsigned hex = 0;  // two bits a unit, as movemask gives them
        if constexpr (Restoring) {
            hex = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(
                _mm256_cmpeq_epi16(v, units16('I')), _mm256_cmpeq_epi16(v, units16('N')))));
        }
        if (_mm256_testz_si256(v, non_ascii) && hex == 0) {
            const __m128i bytes =
                _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
            in += 32;
            out += 16;
            continue;
        }
        const __m256i codes = entries(flat_places(v), flat);
        const unsigned specials =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(codes, special)));
        const unsigned next = in[32] | (in[33] << 8);
        const unsigned next_special = flat[x0213_flat_index(next)] == X0213_FLAT_SPECIAL;
        const unsigned stop = specials | specials >> 2 | hex | next_special << 30;
        if (__builtin_expect(stop == 0, 1)) {
            out += store_entries(codes, 16, out);
            in += 32;
            continue;
        }
        const unsigned n = static_cast<unsigned>(__builtin_ctz(stop)) / 2;
        out += store_entries(codes, n, out);
        in += 2 * n;
        break;
    }
    in_ref = in;
    out_ref = out;
}

}  // namespace

void qor_x0213_utf16_rounds_avx2(const unsigned char *&in, const unsigned char *in_end,
                                 unsigned char *&out, const unsigned char *out_end,
                                 const uint16_t *flat, bool restoring) {
    if (restoring) {
        utf16_rounds<true>(in, in_end, out, out_end, flat);
    } else {
        utf16_rounds<false>(in, in_end, out, out_end, flat);
    }
}

void qor_x0213_utf8_rounds_avx2(const unsigned char *&, const unsigned char *, unsigned char *&,
                                const unsigned char *, const uint16_t *, bool) {}

#endif
