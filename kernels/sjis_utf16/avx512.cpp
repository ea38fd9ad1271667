// The AVX-512 kernel (BW, VL, VBMI, VBMI2, with BMI2): 64 bytes a round while
// at least 64 bytes of input and 128 bytes of room are left, the rest in the
// SSSE3 kernel's 16-byte blocks.
//
// A round classifies its 64 bytes with one byte permute, finds the character
// starts and the first stop with 64-bit masks (round_masks.h), compresses the
// lead and trail bytes of its double-byte characters (at most 32) into 16-bit
// lanes, takes the start of each one's row from two small tables held in
// registers, and reads the plane tables with gathers. Values that one unit
// does not write as they stand (0xD800-0xDBFF, 0xFFFD and up) are resolved one
// by one: a character above U+FFFF or a composed pair gives two units, the
// second carried in the lane of the trail byte; anything else ends the round
// before that character. All 64 bytes are then widened, the double-byte units
// expanded into the lanes of their lead bytes, the lanes of the characters
// compressed together and stored with masked stores that end at the last
// unit converted.
//
// The same rounds write UTF-8 for the UTF-8 writer (qor_sjis_utf8_avx512,
// while 64 bytes of input and 192 bytes of room are left): a round of ASCII
// is stored as it stands; in the others the units of the characters are
// compressed into consecutive lanes and turned into UTF-8 in 32-bit lanes by
// the AVX-512 transcoder's steps (utf16_utf8/avx512_steps.h), a round with a
// character of two units through the steps that read surrogate pairs.
#include "kernels.h"

#if QOR_KERNELS_X86
// GCC 12's AVX-512 intrinsics start some results from an undefined vector,
// which its flow analysis reports as uninitialised at -O1.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "../utf16_utf8/avx512_steps.h"
#include "round_masks.h"
#include "scalar_step.h"

#define QOR_AVX512_TARGET                                                          \
    __attribute__((                                                                \
        target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt," \
               "ssse3")))

namespace qor_sjis_kernels {
namespace {

// Byte classes of 0x80-0xFF, by the byte's low seven bits.
constexpr uint8_t CLASS_LEAD = 1;
constexpr uint8_t CLASS_ILLEGAL = 2;
constexpr uint8_t CLASS_TRAIL = 4;

struct alignas(64) class_table {
    uint8_t v[128];
};

constexpr class_table make_classes() {
    class_table t{};
    for (unsigned i = 0; i < 128; ++i) {
        const unsigned b = 0x80 + i;
        t.v[i] = static_cast<uint8_t>((qor_sjis::is_lead(b) ? CLASS_LEAD : 0) |
                                      (qor_sjis::is_illegal_first(b) ? CLASS_ILLEGAL : 0) |
                                      (qor_sjis::is_trail(b) ? CLASS_TRAIL : 0));
    }
    return t;
}

constexpr class_table k_classes = make_classes();

// The values a round keeps in registers.
struct round_constants {
    __m512i class_lo, class_hi;                      // k_classes
    __m512i odd_lo, odd_hi;                          // k_row_start.v[0]
    __m512i even_lo, even_hi;                        // k_row_start.v[1]
    __m512i plane2_offset;                           // plane-2 table less plane-1 table, in units
    __m512i plane1_last;                             // the last entry of each table: its gather
    __m512i plane2_last;                             // would read past the table
    __m512i lane_numbers;                            // 0-31 in 16-bit lanes
    __m512i b_lead, b_illegal, b_trail, b_40, b_3f;  // bytes
    __m512i w_kana, w_9f, w_80, w_40, w_1, w_f0, w_d800, w_400, w_fffd;  // 16-bit lanes
    __m512i d_fffe;                                                      // 32-bit lanes
    const void *plane1;
};

QOR_AVX512_TARGET round_constants load_constants() {
    round_constants k;
    k.class_lo = _mm512_load_si512(k_classes.v);
    k.class_hi = _mm512_load_si512(k_classes.v + 64);
    k.odd_lo = _mm512_load_si512(k_row_start.v[0]);
    k.odd_hi = _mm512_load_si512(k_row_start.v[0] + 32);
    k.even_lo = _mm512_load_si512(k_row_start.v[1]);
    k.even_hi = _mm512_load_si512(k_row_start.v[1] + 32);
    // Both tables are 16-bit arrays of one object file: their distance in
    // units fits a 32-bit index.
    const auto p1 = reinterpret_cast<intptr_t>(_qor_tbl_jisx0208_to_ucs2);
    const auto p2 = reinterpret_cast<intptr_t>(_qor_tbl_jisx0213p2_to_ucs2);
    const int offset = static_cast<int>((p2 - p1) / 2);
    k.plane2_offset = _mm512_set1_epi32(offset);
    k.plane1_last = _mm512_set1_epi32(X0213_PLANE_SIZE - 1);
    k.plane2_last = _mm512_set1_epi32(offset + X0213_PLANE_SIZE - 1);
    k.plane1 = _qor_tbl_jisx0208_to_ucs2;
    k.lane_numbers = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                      16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    k.b_lead = _mm512_set1_epi8(CLASS_LEAD);
    k.b_illegal = _mm512_set1_epi8(CLASS_ILLEGAL);
    k.b_trail = _mm512_set1_epi8(CLASS_TRAIL);
    k.b_40 = _mm512_set1_epi8(0x40);
    k.b_3f = _mm512_set1_epi8(0x3F);
    k.w_kana = _mm512_set1_epi16(static_cast<short>(KANA_OFFSET));
    k.w_9f = _mm512_set1_epi16(0x9F);
    k.w_80 = _mm512_set1_epi16(0x80);
    k.w_40 = _mm512_set1_epi16(0x40);
    k.w_1 = _mm512_set1_epi16(1);
    k.w_f0 = _mm512_set1_epi16(0xF0);
    k.w_d800 = _mm512_set1_epi16(static_cast<short>(0xD800));
    k.w_400 = _mm512_set1_epi16(0x400);
    k.w_fffd = _mm512_set1_epi16(static_cast<short>(0xFFFD));
    k.d_fffe = _mm512_set1_epi32(0xFFFE);
    return k;
}

// Gathers the plane-table values of 16 indices (lanes below n). A lane whose
// read would pass the end of a table gets 0xFFFE, which the round resolves
// on its own.
QOR_AVX512_TARGET inline __m256i gather16(const round_constants &k, __m512i index,
                                          __mmask16 lanes) {
    const __mmask16 safe = _mm512_mask_cmpneq_epi32_mask(
        _mm512_mask_cmpneq_epi32_mask(lanes, index, k.plane1_last), index, k.plane2_last);
    const __m512i values = _mm512_mask_i32gather_epi32(k.d_fffe, safe, index, k.plane1, 2);
    return _mm512_cvtepi32_epi16(values);
}

struct resolved {
    __m512i first;   // the units, patched
    __m512i second;  // the second units of the characters of two
    uint32_t two;    // lanes of the characters of two units
    unsigned cut;    // lane of the first character the round cannot take, or 32
};

// The units of a round's double-byte characters whose values need more than
// one unit as they stand (lanes in special).
__attribute__((noinline)) QOR_AVX512_TARGET resolved resolve(__m512i lead_bytes,
                                                             __m512i trail_bytes, uint32_t special,
                                                             __m512i first) {
    alignas(64) uint8_t leads[64];
    alignas(64) uint8_t trails[64];
    alignas(64) uint16_t units[32];
    alignas(64) uint16_t seconds[32] = {};
    _mm512_store_si512(leads, lead_bytes);
    _mm512_store_si512(trails, trail_bytes);
    _mm512_store_si512(units, first);
    unsigned cut = 32;
    uint32_t two = 0;
    for (uint32_t s = special; s != 0; s &= s - 1) {
        const unsigned j = static_cast<unsigned>(__builtin_ctz(s));
        const unsigned v = double_byte_value(leads[j], trails[j]);
        unsigned a = v;
        unsigned b = 0;
        if (needs_more(v) != 0) {
            if (!two_units(leads[j], trails[j], v, a, b)) {
                cut = j;
                break;
            }
            two |= 1u << j;
            seconds[j] = static_cast<uint16_t>(b);
        }
        units[j] = static_cast<uint16_t>(a);
    }
    return {_mm512_load_si512(units), _mm512_load_si512(seconds), two, cut};
}

// The last step of a round, which stores its characters: their units as they
// stand (128 bytes of room a round) ...
struct utf16_store {
    // 64 ASCII bytes.
    QOR_AVX512_TARGET static void ascii(__m512i v, unsigned char *&out) {
        _mm512_storeu_si512(out, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
        _mm512_storeu_si512(out + 64, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
        out += 128;
    }

    // The units of the lanes in keep (w0 lanes 0-31, w1 lanes 32-63); two is
    // set when some of them are the second units of characters of two.
    QOR_AVX512_TARGET static void units(const round_constants &k, __m512i w0, __m512i w1,
                                        uint64_t keep, bool two, unsigned char *&out) {
        (void)k;
        (void)two;
        const uint32_t keep_low = static_cast<uint32_t>(keep);
        const uint32_t keep_high = static_cast<uint32_t>(keep >> 32);
        const unsigned n0 = static_cast<unsigned>(__builtin_popcount(keep_low));
        const unsigned n1 = static_cast<unsigned>(__builtin_popcount(keep_high));
        _mm512_mask_storeu_epi16(out, _bzhi_u32(~0u, n0),
                                 _mm512_maskz_compress_epi16(keep_low, w0));
        _mm512_mask_storeu_epi16(out + 2 * n0, _bzhi_u32(~0u, n1),
                                 _mm512_maskz_compress_epi16(keep_high, w1));
        out += 2 * (n0 + n1);
    }
};

// ... or in UTF-8 (192 bytes of room: a byte of input gives at most 3).
struct utf8_store {
    static constexpr long ROOM = 192;

    QOR_AVX512_TARGET static void ascii(__m512i v, unsigned char *&out) {
        _mm512_storeu_si512(out, v);
        out += 64;
    }

    // The units compressed into 64 lanes (lo, then the first lanes of hi),
    // each turned into its bytes in 32-bit lanes. Characters of two units
    // (surrogate pairs among them) take the steps that read pairs.
    QOR_AVX512_TARGET static void units(const round_constants &k, __m512i w0, __m512i w1,
                                        uint64_t keep, bool two, unsigned char *&out) {
        const uint32_t keep_low = static_cast<uint32_t>(keep);
        const uint32_t keep_high = static_cast<uint32_t>(keep >> 32);
        const unsigned n0 = static_cast<unsigned>(__builtin_popcount(keep_low));
        const unsigned n = n0 + static_cast<unsigned>(__builtin_popcount(keep_high));
        const __m512i c0 = _mm512_maskz_compress_epi16(keep_low, w0);
        const __m512i c1 = _mm512_maskz_compress_epi16(keep_high, w1);
        // c1 turned up by n0 lanes: its first 32 - n0 units follow those of
        // c0, the others are lanes 32 on.
        const __m512i hi = _mm512_permutexvar_epi16(
            _mm512_sub_epi16(k.lane_numbers, _mm512_set1_epi16(static_cast<short>(n0))), c1);
        const __m512i lo = _mm512_mask_mov_epi16(c0, ~_bzhi_u32(~0u, n0), hi);
        if (two) {
            alignas(64) unsigned char units[128];
            _mm512_store_si512(units, lo);
            _mm512_store_si512(units + 64, hi);
            out = qor_utf8_kernels::units_utf8(units, n, out);
            return;
        }
        const uint64_t lanes = _bzhi_u64(~0ull, n);
        out = qor_utf8_kernels::bmp_half(_mm512_castsi512_si256(lo), static_cast<__mmask16>(lanes),
                                         out);
        if (n > 16) {
            out = qor_utf8_kernels::bmp_half(_mm512_extracti64x4_epi64(lo, 1),
                                             static_cast<__mmask16>(lanes >> 16), out);
        }
        if (n > 32) {
            out = qor_utf8_kernels::bmp_half(_mm512_castsi512_si256(hi),
                                             static_cast<__mmask16>(lanes >> 32), out);
        }
        if (n > 48) {
            out = qor_utf8_kernels::bmp_half(_mm512_extracti64x4_epi64(hi, 1),
                                             static_cast<__mmask16>(lanes >> 48), out);
        }
    }
};

// One round at in, which has 64 bytes of input and Store::ROOM bytes of
// room. Returns false when it ended before a character that it cannot take.
template <bool Restore, class Store>
QOR_AVX512_TARGET inline bool round64(const unsigned char *&in, unsigned char *&out,
                                      const round_constants &k) {
    const __m512i kana = k.w_kana;
    const __m512i v = _mm512_loadu_si512(in);
    const uint64_t high = _mm512_movepi8_mask(v);
    uint64_t hex = 0;
    if (Restore) {
        const __mmask64 in_letters = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('I')) |
                                     _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('N'));
        const __mmask64 li_letters = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('L')) |
                                     _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('I'));
        hex = hex_starts(in_letters, li_letters, _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('-')));
    }
    if ((high | hex) == 0) {
        Store::ascii(v, out);
        in += 64;
        return true;
    }
    const __m512i low_half = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v));
    const __m512i high_half = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1));
    const __m512i classes = _mm512_permutex2var_epi8(k.class_lo, v, k.class_hi);
    const uint64_t leads = _mm512_mask_test_epi8_mask(high, classes, k.b_lead);
    const uint64_t illegal = _mm512_mask_test_epi8_mask(high, classes, k.b_illegal);
    const uint64_t trails_valid = _mm512_mask_test_epi8_mask(high, classes, k.b_trail) |
                                  _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, k.b_40), k.b_3f);
    round_cut cut = cut_round(leads, illegal, trails_valid, hex);

    // Single bytes: every byte from 0x80 on gets the katakana offset (only
    // katakana among them stay).
    __m512i w0 = _mm512_mask_add_epi16(low_half, static_cast<__mmask32>(high), low_half, kana);
    __m512i w1 =
        _mm512_mask_add_epi16(high_half, static_cast<__mmask32>(high >> 32), high_half, kana);
    uint64_t seconds_at = 0;
    if (cut.doubles != 0) {
        const unsigned n = static_cast<unsigned>(__builtin_popcountll(cut.doubles));
        const __m512i lead_bytes = _mm512_maskz_compress_epi8(cut.doubles, v);
        const __m512i trail_bytes = _mm512_maskz_compress_epi8(cut.doubles << 1, v);
        const __m512i lead = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(lead_bytes));
        const __m512i trail = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(trail_bytes));
        // Cell - 1: trail - 0x40 in the odd row, one less from 0x80 on;
        // trail - 0x9F in the even row.
        const __mmask32 even = _mm512_cmpge_epu16_mask(trail, k.w_9f);
        const __mmask32 past_7f = _mm512_cmpge_epu16_mask(trail, k.w_80);
        __m512i cell = _mm512_sub_epi16(trail, k.w_40);
        cell = _mm512_mask_sub_epi16(cell, past_7f, cell, k.w_1);
        cell = _mm512_mask_sub_epi16(cell, even, trail, k.w_9f);
        const __m512i row =
            _mm512_mask_mov_epi16(_mm512_permutex2var_epi16(k.odd_lo, lead, k.odd_hi), even,
                                  _mm512_permutex2var_epi16(k.even_lo, lead, k.even_hi));
        const __m512i index = _mm512_add_epi16(row, cell);
        const __mmask32 plane2 = _mm512_cmpge_epu16_mask(lead, k.w_f0);
        const __mmask32 lanes = static_cast<__mmask32>(_bzhi_u32(~0u, n));
        __m512i i0 = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(index));
        i0 = _mm512_mask_add_epi32(i0, static_cast<__mmask16>(plane2), i0, k.plane2_offset);
        __m512i units = _mm512_castsi256_si512(gather16(k, i0, static_cast<__mmask16>(lanes)));
        if (n > 16) {
            __m512i i1 = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(index, 1));
            i1 = _mm512_mask_add_epi32(i1, static_cast<__mmask16>(plane2 >> 16), i1,
                                       k.plane2_offset);
            units =
                _mm512_inserti64x4(units, gather16(k, i1, static_cast<__mmask16>(lanes >> 16)), 1);
        }
        const __mmask32 special =
            lanes & (_mm512_cmplt_epu16_mask(_mm512_sub_epi16(units, k.w_d800), k.w_400) |
                     _mm512_cmpge_epu16_mask(units, k.w_fffd));
        uint64_t doubles = cut.doubles;
        if (special != 0) {
            const resolved r = resolve(lead_bytes, trail_bytes, special, units);
            units = r.first;
            const __m512i second = r.second;
            const uint32_t two = r.two;
            const unsigned lane = r.cut;
            if (lane < 32) {
                // End the round before that character.
                cut.end = static_cast<unsigned>(__builtin_ctzll(_pdep_u64(1ull << lane, doubles)));
                cut.stopped = true;
                const uint64_t kept = below(cut.end);
                cut.starts &= kept;
                doubles &= kept;
            }
            if (two != 0) {
                // The second units go to the lanes of the trail bytes.
                seconds_at = _pdep_u64(two, doubles) << 1;
                const uint64_t trail_lanes = doubles << 1;
                const uint32_t low_trails = static_cast<uint32_t>(trail_lanes);
                w0 = _mm512_mask_expand_epi16(w0, low_trails, second);
                const __m512i shift = _mm512_add_epi16(
                    k.lane_numbers,
                    _mm512_set1_epi16(static_cast<short>(__builtin_popcount(low_trails))));
                w1 = _mm512_mask_expand_epi16(w1, static_cast<__mmask32>(trail_lanes >> 32),
                                              _mm512_permutexvar_epi16(shift, second));
            }
        }
        const uint32_t low_doubles = static_cast<uint32_t>(doubles);
        w0 = _mm512_mask_expand_epi16(w0, low_doubles, units);
        const __m512i shift = _mm512_add_epi16(
            k.lane_numbers, _mm512_set1_epi16(static_cast<short>(__builtin_popcount(low_doubles))));
        w1 = _mm512_mask_expand_epi16(w1, static_cast<__mmask32>(doubles >> 32),
                                      _mm512_permutexvar_epi16(shift, units));
    }
    Store::units(k, w0, w1, cut.starts | seconds_at, seconds_at != 0, out);
    in += cut.end;
    return !cut.stopped;
}

template <bool Restore>
QOR_AVX512_TARGET void rounds(const unsigned char *&in_ref, const unsigned char *in_end,
                              unsigned char *&out_ref, unsigned char *out_end) {
    if (in_end - in_ref < 64 || out_end - out_ref < 128) {
        // No room for a round: the constants would cost more than the blocks.
        qor_sjis_utf16_blocks_ssse3(in_ref, in_end, out_ref, out_end, Restore);
        return;
    }
    const round_constants k = load_constants();
    const unsigned char *in = in_ref;
    unsigned char *out = out_ref;
    bool go = true;
    while (in_end - in >= 64 && out_end - out >= 128 && go) {
        go = round64<Restore, utf16_store>(in, out, k);
    }
    if (go) {
        qor_sjis_utf16_blocks_ssse3(in, in_end, out, out_end, Restore);
    }
    in_ref = in;
    out_ref = out;
}

QOR_AVX512_TARGET void avx512_blocks(const unsigned char *&in, const unsigned char *in_end,
                                     unsigned char *&out, unsigned char *out_end, bool restore) {
    if (restore) {
        rounds<true>(in, in_end, out, out_end);
    } else {
        rounds<false>(in, in_end, out, out_end);
    }
}

// The rounds alone, writing UTF-8.
template <bool Restore>
QOR_AVX512_TARGET qor_utf8_rounds_progress utf8_rounds(const unsigned char *in,
                                                       const unsigned char *in_end,
                                                       unsigned char *out, unsigned char *out_end) {
    if (in_end - in < 64 || out_end - out < utf8_store::ROOM) {
        return {in, out, false};
    }
    const round_constants k = load_constants();
    bool go = true;
    while (go && in_end - in >= 64 && out_end - out >= utf8_store::ROOM) {
        go = round64<Restore, utf8_store>(in, out, k);
    }
    return {in, out, !go};
}

}  // namespace
}  // namespace qor_sjis_kernels

QOR_AVX512_TARGET qor_kernel_progress qor_sjis_utf16_avx512(const unsigned char *in,
                                                            const unsigned char *in_end,
                                                            unsigned char *out,
                                                            unsigned char *out_end,
                                                            bool restore_hex) {
    if (in_end - in < 64 || out_end - out < 128) {
        return qor_sjis_utf16_ssse3(in, in_end, out, out_end, restore_hex);  // no room for a round
    }
    return qor_sjis_kernels::run_kernel(in, in_end, out, out_end, restore_hex,
                                        qor_sjis_kernels::avx512_blocks);
}

QOR_AVX512_TARGET qor_utf8_rounds_progress qor_sjis_utf8_avx512(const unsigned char *in,
                                                                const unsigned char *in_end,
                                                                unsigned char *out,
                                                                unsigned char *out_end,
                                                                bool restore_hex) {
    return restore_hex ? qor_sjis_kernels::utf8_rounds<true>(in, in_end, out, out_end)
                       : qor_sjis_kernels::utf8_rounds<false>(in, in_end, out, out_end);
}
#endif
