// The AVX2 kernel (with BMI1, BMI2 and POPCNT): 64 bytes a round while at
// least 64 bytes of input and 128 bytes of room are left, the rest in the
// SSSE3 kernel's 16-byte blocks.
//
// A round classifies its 64 bytes in two 32-byte halves, finds the character
// starts and the first stop with 64-bit masks (round_masks.h), widens all
// bytes as single bytes into a buffer of 64 lanes, writes the unit of each
// double-byte character over the lane of its lead byte (a character above
// U+FFFF or a composed pair also over the lane of its trail byte; anything
// else that one table read does not give ends the round before it), and packs
// the lanes of the characters, eight at a time, with byte shuffles. Every
// store ends at the last unit converted.
#include "kernels.h"

#if QOR_KERNELS_X86
#include <immintrin.h>

#include "round_masks.h"
#include "scalar_step.h"

#define QOR_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))

namespace qor_sjis_kernels {
namespace {

QOR_AVX2_TARGET inline __m256i bytes32(unsigned b) {
    return _mm256_set1_epi8(static_cast<char>(b));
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

struct byte_classes {
    __m256i leads, illegal, trails;
};

QOR_AVX2_TARGET inline byte_classes classify(__m256i v) {
    using namespace qor_sjis;
    const __m256i leads =
        _mm256_or_si256(in_range32(v, PLANE1_LEAD_LOW_FIRST, PLANE1_LEAD_LOW_LAST),
                        in_range32(v, PLANE1_LEAD_HIGH_FIRST, PLANE2_LEAD_LAST));
    const __m256i high_illegal = _mm256_cmpeq_epi8(_mm256_max_epu8(v, bytes32(0xFD)), v);
    const __m256i illegal = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, bytes32(0x80)), _mm256_cmpeq_epi8(v, bytes32(0xA0))),
        high_illegal);
    const __m256i trails = _mm256_andnot_si256(_mm256_cmpeq_epi8(v, bytes32(0x7F)),
                                               in_range32(v, TRAIL_LOW_FIRST, TRAIL_HIGH_LAST));
    return {leads, illegal, trails};
}

QOR_AVX2_TARGET inline uint64_t eq(__m256i a, __m256i b, unsigned c) {
    return bits64(_mm256_cmpeq_epi8(a, bytes32(c)), _mm256_cmpeq_epi8(b, bytes32(c)));
}

QOR_AVX2_TARGET inline uint64_t hex_mask(__m256i v0, __m256i v1) {
    const uint64_t i = eq(v0, v1, 'I');
    return hex_starts(i | eq(v0, v1, 'N'), i | eq(v0, v1, 'L'), eq(v0, v1, '-'));
}

// 16 bytes as 16 units of single bytes: from 0x80 on with the katakana offset.
QOR_AVX2_TARGET inline __m256i widen16(__m128i b) {
    const __m256i units = _mm256_cvtepu8_epi16(b);
    const __m256i high = _mm256_srai_epi16(_mm256_cvtepi8_epi16(b), 15);
    return _mm256_add_epi16(units, _mm256_and_si256(high, _mm256_set1_epi16(KANA_OFFSET)));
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

// One round at in, which has 64 bytes of input and 128 bytes of room.
// Returns false when it ended before a character that it cannot take.
template <bool Restore>
QOR_AVX2_TARGET inline bool round64(const unsigned char *&in, unsigned char *&out) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32));
    const uint64_t high = bits64(v0, v1);
    const uint64_t hex = Restore ? hex_mask(v0, v1) : 0;
    if ((high | hex) == 0) {
        __m256i *dst = reinterpret_cast<__m256i *>(out);
        _mm256_storeu_si256(dst, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v0)));
        _mm256_storeu_si256(dst + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v0, 1)));
        _mm256_storeu_si256(dst + 2, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v1)));
        _mm256_storeu_si256(dst + 3, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v1, 1)));
        in += 64;
        out += 128;
        return true;
    }
    const byte_classes c0 = classify(v0);
    const byte_classes c1 = classify(v1);
    round_cut cut = cut_round(bits64(c0.leads, c1.leads), bits64(c0.illegal, c1.illegal),
                              bits64(c0.trails, c1.trails), hex);

    alignas(32) uint16_t lanes[64];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), widen16(_mm256_castsi256_si128(v0)));
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes + 16),
                       widen16(_mm256_extracti128_si256(v0, 1)));
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes + 32),
                       widen16(_mm256_castsi256_si128(v1)));
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes + 48),
                       widen16(_mm256_extracti128_si256(v1, 1)));
    uint64_t seconds = 0;
    for (uint64_t d = cut.doubles; d != 0; d = _blsr_u64(d)) {
        const unsigned i = static_cast<unsigned>(_tzcnt_u64(d));
        const unsigned b0 = in[i];
        const unsigned b1 = in[i + 1];
        const unsigned v = k_lead.row[k_trail_split.row[b1] + b0][k_trail_split.cell[b1]];
        if (needs_more(v) == 0) {
            lanes[i] = static_cast<uint16_t>(v);
            continue;
        }
        unsigned a = 0;
        unsigned b = 0;
        if (!two_units(b0, b1, v, a, b)) {
            cut.end = i;
            cut.stopped = true;
            cut.starts &= below(i);
            break;
        }
        lanes[i] = static_cast<uint16_t>(a);
        lanes[i + 1] = static_cast<uint16_t>(b);
        seconds |= 2ull << i;
    }
    const uint64_t keep = cut.starts | seconds;
    const unsigned total = static_cast<unsigned>(_mm_popcnt_u64(keep));
    unsigned done = 0;
    for (unsigned g = 0; g < 8; ++g) {
        const unsigned m = static_cast<unsigned>(keep >> (8 * g)) & 0xFF;
        const unsigned n = k_shuffle.count[m];
        const __m128i packed =
            _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(lanes + 8 * g)),
                             _mm_load_si128(reinterpret_cast<const __m128i *>(k_shuffle.pack[m])));
        if (done + 8 <= total) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * done), packed);
        } else {
            store_units(out + 2 * done, packed, n);
        }
        done += n;
    }
    in += cut.end;
    out += 2 * total;
    return !cut.stopped;
}

template <bool Restore>
QOR_AVX2_TARGET void rounds(const unsigned char *&in, const unsigned char *in_end,
                            unsigned char *&out, unsigned char *out_end) {
    while (in_end - in >= 64 && out_end - out >= 128) {
        if (!round64<Restore>(in, out)) {
            return;
        }
    }
    qor_sjis_utf16_blocks_ssse3(in, in_end, out, out_end, Restore);
}

QOR_AVX2_TARGET void avx2_blocks(const unsigned char *&in, const unsigned char *in_end,
                                 unsigned char *&out, unsigned char *out_end, bool restore) {
    if (restore) {
        rounds<true>(in, in_end, out, out_end);
    } else {
        rounds<false>(in, in_end, out, out_end);
    }
}

}  // namespace
}  // namespace qor_sjis_kernels

QOR_AVX2_TARGET qor_kernel_progress qor_sjis_utf16_avx2(const unsigned char *in,
                                                        const unsigned char *in_end,
                                                        unsigned char *out, unsigned char *out_end,
                                                        bool restore_hex) {
    return qor_sjis_kernels::run_kernel(in, in_end, out, out_end, restore_hex,
                                        qor_sjis_kernels::avx2_blocks);
}
#endif
