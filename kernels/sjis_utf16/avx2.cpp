// The AVX2 kernel (with BMI1, BMI2 and POPCNT): 64 bytes a round while at
// least 65 bytes of input and 128 bytes of room are left, the rest in the
// SSSE3 kernel's 16-byte blocks.
//
// A round classifies its 64 bytes in two 32-byte halves and finds the
// character starts and the first stop with 64-bit masks (round_masks.h). It
// computes, for every byte as if it were a lead byte, the plane-table index of
// the character it would start (row from arithmetic and a byte shuffle over
// the plane-2 rows, cell from the next byte), and reads the values of the
// double-byte characters with masked gathers. The values go over the lanes of
// the lead bytes in the widened single bytes; a value that one unit does not
// write as it stands is resolved on its own (a character above U+FFFF or a
// composed pair also writes the lane of its trail byte; anything else ends
// the round before it). The lanes of the characters are packed eight at a
// time with byte shuffles; every store ends at the last unit converted.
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

// Rows - 1 of the plane-2 lead bytes by their low four bits: odd and even row.
struct alignas(32) plane2_row_table {
    uint8_t odd[32];
    uint8_t even[32];
};

constexpr plane2_row_table make_plane2_rows() {
    plane2_row_table t{};
    for (unsigned b = qor_sjis::PLANE2_LEAD_FIRST; b <= qor_sjis::PLANE2_LEAD_LAST; ++b) {
        for (unsigned half = 0; half < 2; ++half) {
            t.odd[16 * half + (b & 0xF)] =
                static_cast<uint8_t>(qor_sjis::row_of(b, qor_sjis::TRAIL_LOW_FIRST) - 1);
            t.even[16 * half + (b & 0xF)] =
                static_cast<uint8_t>(qor_sjis::row_of(b, qor_sjis::TRAIL_EVEN_ROW_FIRST) - 1);
        }
    }
    return t;
}

constexpr plane2_row_table k_plane2_rows = make_plane2_rows();

// The plane-1 rows follow from the lead byte: 2 * (lead - 0x81) for the odd
// row of 0x81-0x9F, 2 * (lead - 0xE0) + 62 from 0xE0 on.
constexpr bool plane1_rows_are_linear() {
    for (unsigned b = 0; b < 256; ++b) {
        if (qor_sjis::is_plane1_lead(b)) {
            const unsigned odd =
                b <= qor_sjis::PLANE1_LEAD_LOW_LAST ? 2 * (b - 0x81) : 2 * (b - 0xE0) + 62;
            if (qor_sjis::row_of(b, qor_sjis::TRAIL_LOW_FIRST) != odd + 1 ||
                qor_sjis::row_of(b, qor_sjis::TRAIL_EVEN_ROW_FIRST) != odd + 2) {
                return false;
            }
        }
    }
    return true;
}
static_assert(plane1_rows_are_linear());

// What a round keeps in registers.
struct round_constants {
    __m256i plane2_odd, plane2_even;
    __m256i plane2_offset;             // plane-2 table less plane-1 table, in units
    __m256i plane1_last, plane2_last;  // gathers there would read past a table
    __m256i lane_bits;                 // 1, 2, 4, ... 128 in 32-bit lanes
    const int *plane1;
};

QOR_AVX2_TARGET round_constants load_constants() {
    round_constants k;
    k.plane2_odd = _mm256_load_si256(reinterpret_cast<const __m256i *>(k_plane2_rows.odd));
    k.plane2_even = _mm256_load_si256(reinterpret_cast<const __m256i *>(k_plane2_rows.even));
    // Both tables are 16-bit arrays of one object file: their distance in
    // units fits a 32-bit index.
    const auto p1 = reinterpret_cast<intptr_t>(_qor_tbl_jisx0208_to_ucs2);
    const auto p2 = reinterpret_cast<intptr_t>(_qor_tbl_jisx0213p2_to_ucs2);
    const int offset = static_cast<int>((p2 - p1) / 2);
    k.plane2_offset = _mm256_set1_epi32(offset);
    k.plane1_last = _mm256_set1_epi32(X0213_PLANE_SIZE - 1);
    k.plane2_last = _mm256_set1_epi32(offset + X0213_PLANE_SIZE - 1);
    k.lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    k.plane1 = reinterpret_cast<const int *>(_qor_tbl_jisx0208_to_ucs2);
    return k;
}

// Plane-table indices (row - 1) * 94 + cell - 1 of 32 bytes taken as lead
// bytes, each with the byte after it as trail byte, as 16-bit lanes of two
// vectors; meaningful where the pair is a character.
QOR_AVX2_TARGET inline void indices32(__m256i lead, __m256i trail, const round_constants &k,
                                      __m256i &low, __m256i &high) {
    const __m256i even = _mm256_cmpeq_epi8(_mm256_max_epu8(trail, bytes32(0x9F)), trail);
    const __m256i past_7f = _mm256_cmpgt_epi8(_mm256_setzero_si256(), trail);  // from 0x80 on
    // Cell - 1: trail - 0x40 (one less from 0x80 on) or, in the even row, trail - 0x9F.
    const __m256i odd_cell = _mm256_add_epi8(_mm256_sub_epi8(trail, bytes32(0x40)), past_7f);
    const __m256i cell = _mm256_blendv_epi8(odd_cell, _mm256_sub_epi8(trail, bytes32(0x9F)), even);
    // Row - 1 in plane 1: 2 * lead - 2 or, from 0xE0 on, 2 * lead - 0x82 (in bytes), and one
    // more in the even row; in plane 2 from the table.
    const __m256i twice = _mm256_add_epi8(lead, lead);
    const __m256i upper = _mm256_cmpeq_epi8(_mm256_max_epu8(lead, bytes32(0xE0)), lead);
    __m256i row = _mm256_sub_epi8(twice, _mm256_blendv_epi8(bytes32(2), bytes32(0x82), upper));
    row = _mm256_sub_epi8(row, even);
    const __m256i plane2 = _mm256_cmpeq_epi8(_mm256_max_epu8(lead, bytes32(0xF0)), lead);
    const __m256i nibble = _mm256_and_si256(lead, bytes32(0x0F));
    const __m256i row2 = _mm256_blendv_epi8(_mm256_shuffle_epi8(k.plane2_odd, nibble),
                                            _mm256_shuffle_epi8(k.plane2_even, nibble), even);
    row = _mm256_blendv_epi8(row, row2, plane2);
    const __m256i cells = _mm256_set1_epi16(X0213_CELLS);
    low = _mm256_add_epi16(
        _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(row)), cells),
        _mm256_cvtepu8_epi16(_mm256_castsi256_si128(cell)));
    high = _mm256_add_epi16(
        _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(row, 1)), cells),
        _mm256_cvtepu8_epi16(_mm256_extracti128_si256(cell, 1)));
}

// The plane-table values at 8 indices (16-bit lanes in idx), read where bit i
// of lanes is set, with plane2 (bytes, all ones for plane 2) selecting the
// table; 0xFFFE elsewhere and where the read would pass the end of a table.
QOR_AVX2_TARGET inline __m256i gather8(__m128i idx, __m128i plane2, unsigned lanes,
                                       const round_constants &k) {
    __m256i index = _mm256_cvtepu16_epi32(idx);
    index =
        _mm256_add_epi32(index, _mm256_and_si256(_mm256_cvtepi8_epi32(plane2), k.plane2_offset));
    const __m256i bits = _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(lanes)), k.lane_bits);
    __m256i mask = _mm256_cmpeq_epi32(bits, k.lane_bits);
    mask = _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpeq_epi32(index, k.plane1_last),
                                               _mm256_cmpeq_epi32(index, k.plane2_last)),
                               mask);
    // Each read takes the entry and the one after it: keep the entry.
    return _mm256_and_si256(
        _mm256_mask_i32gather_epi32(_mm256_set1_epi32(0xFFFE), k.plane1, index, mask, 2),
        _mm256_set1_epi32(0xFFFF));
}

// One round at in, which has 65 bytes of input and 128 bytes of room.
// Returns false when it ended before a character that it cannot take.
template <bool Restore>
QOR_AVX2_TARGET inline bool round64(const unsigned char *&in, unsigned char *&out,
                                    const round_constants &k) {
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
    if (cut.doubles != 0) {
        const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 1));
        const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 33));
        __m256i idx[4];
        indices32(v0, t0, k, idx[0], idx[1]);
        indices32(v1, t1, k, idx[2], idx[3]);
        const __m256i p2_0 = _mm256_cmpeq_epi8(_mm256_max_epu8(v0, bytes32(0xF0)), v0);
        const __m256i p2_1 = _mm256_cmpeq_epi8(_mm256_max_epu8(v1, bytes32(0xF0)), v1);
        const __m128i p2[4] = {_mm256_castsi256_si128(p2_0), _mm256_extracti128_si256(p2_0, 1),
                               _mm256_castsi256_si128(p2_1), _mm256_extracti128_si256(p2_1, 1)};
        uint64_t special = 0;
        for (unsigned q = 0; q < 4; ++q) {
            const unsigned bits = static_cast<unsigned>(cut.doubles >> (16 * q)) & 0xFFFF;
            if (bits == 0) {
                continue;
            }
            const __m256i lo = gather8(_mm256_castsi256_si128(idx[q]), p2[q], bits & 0xFF, k);
            const __m256i hi = gather8(_mm256_extracti128_si256(idx[q], 1),
                                       _mm_srli_si128(p2[q], 8), bits >> 8, k);
            const __m256i units = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
            // Over the lanes of the lead bytes.
            const __m256i lane_bit = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024,
                                                       2048, 4096, 8192, 16384, -32768);
            const __m256i where = _mm256_cmpeq_epi16(
                _mm256_and_si256(_mm256_set1_epi16(static_cast<short>(bits)), lane_bit), lane_bit);
            __m256i *lane = reinterpret_cast<__m256i *>(lanes + 16 * q);
            _mm256_store_si256(lane, _mm256_blendv_epi8(_mm256_load_si256(lane), units, where));
            // 0xD800-0xDBFF and 0xFFFD and up.
            const __m256i more = _mm256_or_si256(
                _mm256_cmpeq_epi16(
                    _mm256_and_si256(units, _mm256_set1_epi16(static_cast<short>(0xFC00))),
                    _mm256_set1_epi16(static_cast<short>(0xD800))),
                _mm256_cmpeq_epi16(_mm256_adds_epu16(units, _mm256_set1_epi16(2)),
                                   _mm256_set1_epi16(-1)));
            const unsigned more_bits = static_cast<unsigned>(_pext_u32(
                static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(more, where))),
                0x55555555u));
            special |= static_cast<uint64_t>(more_bits) << (16 * q);
        }
        for (uint64_t d = special; d != 0; d = _blsr_u64(d)) {
            const unsigned i = static_cast<unsigned>(_tzcnt_u64(d));
            const unsigned b0 = in[i];
            const unsigned b1 = in[i + 1];
            const unsigned v = double_byte_value(b0, b1);
            unsigned a = v;
            unsigned b = 0;
            if (needs_more(v) != 0) {
                if (!two_units(b0, b1, v, a, b)) {
                    cut.end = i;
                    cut.stopped = true;
                    cut.starts &= below(i);
                    seconds &= below(i);
                    break;
                }
                lanes[i + 1] = static_cast<uint16_t>(b);
                seconds |= 2ull << i;
            }
            lanes[i] = static_cast<uint16_t>(a);
        }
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
QOR_AVX2_TARGET void rounds(const unsigned char *&in_ref, const unsigned char *in_end,
                            unsigned char *&out_ref, unsigned char *out_end) {
    if (in_end - in_ref < 65 || out_end - out_ref < 128) {
        // No room for a round: the constants would cost more than the blocks.
        qor_sjis_utf16_blocks_ssse3(in_ref, in_end, out_ref, out_end, Restore);
        return;
    }
    const round_constants k = load_constants();
    const unsigned char *in = in_ref;
    unsigned char *out = out_ref;
    bool go = true;
    while (in_end - in >= 65 && out_end - out >= 128 && go) {
        go = round64<Restore>(in, out, k);
    }
    if (go) {
        qor_sjis_utf16_blocks_ssse3(in, in_end, out, out_end, Restore);
    }
    in_ref = in;
    out_ref = out;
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
    if (in_end - in < 65 || out_end - out < 128) {
        return qor_sjis_utf16_ssse3(in, in_end, out, out_end, restore_hex);  // no room for a round
    }
    return qor_sjis_kernels::run_kernel(in, in_end, out, out_end, restore_hex,
                                        qor_sjis_kernels::avx2_blocks);
}
#endif
