// The AVX2 kernel (with BMI1, BMI2 and POPCNT): 64-byte rounds at a fixed
// stride while at least 65 bytes of input and 128 bytes of room are left, the
// rest, and calls with less than 512 bytes, in the SSSE3 kernel's 16-byte
// blocks.
//
// A round reads its 64 bytes and, a byte later, the 64 bytes that follow each
// (the trail bytes), so that a character that starts at byte 63 is converted
// by its round; a one-bit carry tells the next round that its byte 0 is that
// character's trail byte, and the next load never waits for a round's masks.
// In a round:
// - 64-bit masks give the lead bytes, the character starts and the first
//   byte the round cannot take (round_masks.h);
// - every byte is widened to a unit as a single byte, and as a lead byte its
//   code (lead << 8 | trail) is formed;
// - hiragana and katakana, linear in the code, are converted in registers;
// - the other double-byte codes are read from the table of codes by their
//   two bytes (k_pair_units) one at a time, straight into the lane of their
//   lead byte, across a block of rounds after the block's masks and before
//   its stores. AVX2 has no compress or expand: packing the indices for
//   full gathers and putting the units back costs more than these scalar
//   reads (two loads a cycle) on the text the kernel is for;
// - a code the table marks with its sentinel (two units, no character) is
//   taken in the round when it has two units, else the round ends before it;
// - the units of the character starts are packed eight lanes at a time and
//   stored; no store reaches past the last unit converted.
#include "kernels.h"

#if QOR_KERNELS_X86
#include <immintrin.h>

#include <algorithm>

#include "avx2_lanes.h"
#include "lane_shuffles.h"
#include "round_masks.h"
#include "scalar_step.h"

namespace qor_sjis_kernels {
namespace {

using qor_lanes::k_shuffles;
using namespace qor_avx2_lanes;

// Flipping bit 5 moves the lead bytes 81-9F to A1-BF and E0-FC to C0-DC, one
// range; no other byte lands in it.
constexpr unsigned LEAD_FLIP = 0x20;
static_assert((qor_sjis::PLANE1_LEAD_LOW_LAST ^ LEAD_FLIP) + 1 ==
              (qor_sjis::PLANE1_LEAD_HIGH_FIRST ^ LEAD_FLIP));

QOR_AVX2_TARGET inline __m256i leads32(__m256i v) {
    using namespace qor_sjis;
    return in_range32(_mm256_xor_si256(v, bytes32(LEAD_FLIP)), PLANE1_LEAD_LOW_FIRST ^ LEAD_FLIP,
                      PLANE2_LEAD_LAST ^ LEAD_FLIP);
}

QOR_AVX2_TARGET inline __m256i illegal32(__m256i v) {
    const __m256i high_illegal = _mm256_cmpeq_epi8(_mm256_max_epu8(v, bytes32(0xFD)), v);
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, bytes32(0x80)), _mm256_cmpeq_epi8(v, bytes32(0xA0))),
        high_illegal);
}

QOR_AVX2_TARGET inline __m256i trails32(__m256i t) {
    using namespace qor_sjis;
    return _mm256_andnot_si256(_mm256_cmpeq_epi8(t, bytes32(0x7F)),
                               in_range32(t, TRAIL_LOW_FIRST, TRAIL_HIGH_LAST));
}

// The 16-bit constants of a round's lane steps, a vector each. The rounds
// read them through a pointer the compiler cannot follow, so that they stay
// memory operands: built from immediates they took registers and were
// rebuilt every round.
enum lane_constant : unsigned {
    HIRAGANA_BASE,
    KATAKANA_BASE,
    HIRAGANA_LAST,
    KATAKANA_LAST,
    HIRAGANA_START,
    KATAKANA_START,
    KATAKANA_GAP,
    SINGLE_HIGH,
    INDEX_BITS,
    LANE_CONSTANTS,
};
struct alignas(32) lane_constants {
    uint16_t v[LANE_CONSTANTS][16];
};
constexpr lane_constants make_lane_constants() {
    const unsigned values[LANE_CONSTANTS] = {HIRAGANA_FIRST,
                                             KATAKANA_FIRST,
                                             HIRAGANA_COUNT - 1,
                                             KATAKANA_COUNT - 1,
                                             HIRAGANA_UNIT,
                                             KATAKANA_UNIT,
                                             0x3F,
                                             KANA_OFFSET,
                                             0x3FFF};
    lane_constants c{};
    for (unsigned i = 0; i < LANE_CONSTANTS; ++i) {
        for (unsigned lane = 0; lane < 16; ++lane) {
            c.v[i][lane] = static_cast<uint16_t>(values[i]);
        }
    }
    return c;
}
inline constexpr lane_constants k_lane_constants = make_lane_constants();

QOR_AVX2_TARGET inline __m256i lane_constant_of(const lane_constants *k, lane_constant i) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(k->v[i]));
}

// 16 bytes as 16 units of single bytes: from 0x80 on with the katakana offset.
QOR_AVX2_TARGET inline __m256i widen16(__m128i b, const lane_constants *k) {
    const __m256i units = _mm256_cvtepu8_epi16(b);
    const __m256i high = _mm256_srai_epi16(_mm256_cvtepi8_epi16(b), 15);
    return _mm256_add_epi16(units, _mm256_and_si256(high, lane_constant_of(k, SINGLE_HIGH)));
}

// Rounds a block: their table reads are made together, after the rounds'
// masks and before their stores, so that no load waits on a store just made.
constexpr unsigned BLOCK = 16;

// Calls with less input go to the SSSE3 kernel: measured, a call of 256
// bytes of prose costs it about 215 ns against 350 ns in rounds.
constexpr long SHORT_INPUT = 512;

// What a block's first pass leaves for the others.
struct alignas(32) block_buffers {
    uint16_t lanes[BLOCK][64];          // per round: the units of its lanes so far
    uint16_t idx[BLOCK][64];            // per round: the table index of each lane's code
    uint64_t keep[BLOCK], need[BLOCK];  // per round: its character starts, its lanes from the table
    unsigned end[BLOCK];                // per round: 64, or the byte it ends before
};

// Pass 1 of the round r at p (65 bytes readable): masks, the units of single
// bytes and kana, the table indices of the other codes. Returns the byte
// where the round ends (64 when it takes all its characters).
template <bool Restore>
QOR_AVX2_TARGET __attribute__((always_inline)) inline unsigned pass1(const unsigned char *p,
                                                                     uint64_t &carry,
                                                                     block_buffers &b, unsigned r,
                                                                     const lane_constants *k) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 33));
    const uint64_t hex = Restore ? hex_mask(v0, v1) : 0;
    const uint64_t leads = bits64(leads32(v0), leads32(v1)) & ~carry;
    const uint64_t starts = ~trail_positions(leads) & ~carry;
    uint64_t doubles = starts & leads;
    const uint64_t bad_trail = ~bits64(trails32(t0), trails32(t1));
    const uint64_t stop =
        starts & (bits64(illegal32(v0), illegal32(v1)) | hex | (doubles & bad_trail));
    const unsigned end = stop == 0 ? 64 : static_cast<unsigned>(_tzcnt_u64(stop));
    const uint64_t kept = below(end);
    doubles &= kept;

    // Each byte as a single byte, and as a lead byte its code, in byte order
    // (16 lanes a vector).
    const __m256i a0 = _mm256_permute4x64_epi64(v0, 0xD8);
    const __m256i a1 = _mm256_permute4x64_epi64(v1, 0xD8);
    const __m256i b0 = _mm256_permute4x64_epi64(t0, 0xD8);
    const __m256i b1 = _mm256_permute4x64_epi64(t1, 0xD8);
    const __m256i codes[4] = {_mm256_unpacklo_epi8(b0, a0), _mm256_unpackhi_epi8(b0, a0),
                              _mm256_unpacklo_epi8(b1, a1), _mm256_unpackhi_epi8(b1, a1)};
    const __m128i singles[4] = {_mm256_castsi256_si128(v0), _mm256_extracti128_si256(v0, 1),
                                _mm256_castsi256_si128(v1), _mm256_extracti128_si256(v1, 1)};
    // Hiragana and katakana in registers (only a lead byte 0x82 or 0x83 gives
    // such a code, so no other start has one).
    __m256i fast[4];
#pragma GCC unroll 4
    for (unsigned q = 0; q < 4; ++q) {
        const __m256i h = _mm256_sub_epi16(codes[q], lane_constant_of(k, HIRAGANA_BASE));
        const __m256i kt = _mm256_sub_epi16(codes[q], lane_constant_of(k, KATAKANA_BASE));
        const __m256i is_h = _mm256_cmpeq_epi16(
            _mm256_subs_epu16(h, lane_constant_of(k, HIRAGANA_LAST)), _mm256_setzero_si256());
        const __m256i is_k = _mm256_cmpeq_epi16(
            _mm256_subs_epu16(kt, lane_constant_of(k, KATAKANA_LAST)), _mm256_setzero_si256());
        // One lower after 83 7F, which is no character.
        const __m256i kana =
            _mm256_add_epi16(_mm256_add_epi16(kt, lane_constant_of(k, KATAKANA_START)),
                             _mm256_cmpgt_epi16(kt, lane_constant_of(k, KATAKANA_GAP)));
        const __m256i hira = _mm256_add_epi16(h, lane_constant_of(k, HIRAGANA_START));
        const __m256i units =
            _mm256_blendv_epi8(_mm256_blendv_epi8(widen16(singles[q], k), kana, is_k), hira, is_h);
        _mm256_store_si256(reinterpret_cast<__m256i *>(b.lanes[r] + 16 * q), units);
        fast[q] = _mm256_or_si256(is_h, is_k);
    }
    const uint64_t fast_bits =
        lane_bits(fast[0], fast[1]) | static_cast<uint64_t>(lane_bits(fast[2], fast[3])) << 32;
    const uint64_t need = doubles & ~fast_bits;
    if (need != 0) {
#pragma GCC unroll 4
        for (unsigned q = 0; q < 4; ++q) {
            _mm256_store_si256(reinterpret_cast<__m256i *>(b.idx[r] + 16 * q),
                               _mm256_and_si256(codes[q], lane_constant_of(k, INDEX_BITS)));
        }
    }
    b.keep[r] = starts & kept;
    b.need[r] = need;
    b.end[r] = end;
    carry = end == 64 ? doubles >> 63 : 0;
    return end;
}

// The units that the lanes of mask packed into v, stored at out: a full
// store when the round's units go on past the eighth.
QOR_AVX2_TARGET __attribute__((always_inline)) inline void put_units(unsigned char *out, __m128i v,
                                                                     unsigned mask, bool full) {
    if (full) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
    } else {
        store_units(out, v, static_cast<unsigned>(_mm_popcnt_u32(mask)));
    }
}

// Pass 3 of the round r at p: the codes of two units, the round's units
// stored at out. Returns the end of what it stored; *end is 64, or the byte
// the round ends before.
QOR_AVX2_TARGET __attribute__((always_inline)) inline unsigned char *pass3(
    const unsigned char *p, unsigned char *out, block_buffers &b, unsigned r, unsigned *end) {
    uint64_t keep = b.keep[r];
    *end = b.end[r];
    __m256i units[4];
#pragma GCC unroll 4
    for (unsigned q = 0; q < 4; ++q) {
        units[q] = _mm256_load_si256(reinterpret_cast<const __m256i *>(b.lanes[r] + 16 * q));
    }
    if (b.need[r] != 0) {
        // Only a lane read from the table can hold the sentinel: a single
        // byte's unit is at most 0xFFBF.
        const __m256i s = units16(PAIR_SENTINEL);
        const __m256i sent = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi16(units[0], s), _mm256_cmpeq_epi16(units[1], s)),
            _mm256_or_si256(_mm256_cmpeq_epi16(units[2], s), _mm256_cmpeq_epi16(units[3], s)));
        // Codes of two units, or for the plain loop, are rare: in the lanes,
        // one at a time.
        if (!_mm256_testz_si256(sent, sent)) [[unlikely]] {
            uint16_t *lanes = b.lanes[r];
            for (uint64_t d = b.need[r]; d != 0; d = _blsr_u64(d)) {
                const unsigned i = static_cast<unsigned>(_tzcnt_u64(d));
                if (lanes[i] != PAIR_SENTINEL) {
                    continue;
                }
                const unsigned v = double_byte_value(p[i], p[i + 1]);
                unsigned a = 0;
                unsigned c = 0;
                // At byte 63 the second unit has no lane: the round ends there.
                if (i == 63 || !two_units(p[i], p[i + 1], v, a, c)) {
                    *end = i;
                    keep &= below(i);
                    break;
                }
                lanes[i] = static_cast<uint16_t>(a);
                lanes[i + 1] = static_cast<uint16_t>(c);
                keep |= 2ull << i;
            }
            for (unsigned q = 0; q < 4; ++q) {
                units[q] = _mm256_load_si256(reinterpret_cast<const __m256i *>(lanes + 16 * q));
            }
        }
    }
    // Sixteen lanes a shuffle (one control per half); a half's store is a
    // full one while it ends within the round's units, else exact.
    const unsigned total = static_cast<unsigned>(_mm_popcnt_u64(keep));
    unsigned done = 0;
#pragma GCC unroll 4
    for (unsigned q = 0; q < 4; ++q) {
        const unsigned m0 = static_cast<unsigned>(keep >> (16 * q)) & 0xFF;
        const unsigned m1 = static_cast<unsigned>(keep >> (16 * q + 8)) & 0xFF;
        const __m256i ctl = _mm256_inserti128_si256(
            _mm256_castsi128_si256(control(k_shuffles.pack, m0)), control(k_shuffles.pack, m1), 1);
        const __m256i packed = _mm256_shuffle_epi8(units[q], ctl);
        put_units(out + 2 * done, _mm256_castsi256_si128(packed), m0, done + 8 <= total);
        done += static_cast<unsigned>(_mm_popcnt_u32(m0));
        put_units(out + 2 * done, _mm256_extracti128_si256(packed, 1), m1, done + 8 <= total);
        done += static_cast<unsigned>(_mm_popcnt_u32(m1));
    }
    return out + 2 * total;
}

// Whether the 64 bytes at p are ASCII (and, restoring, hold no hex text),
// and if so their units stored at out.
template <bool Restore>
QOR_AVX2_TARGET inline bool ascii_round(const unsigned char *p, unsigned char *out) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    if ((bits64(v0, v1) | (Restore ? hex_mask(v0, v1) : 0)) != 0) {
        return false;
    }
    __m256i *dst = reinterpret_cast<__m256i *>(out);
    _mm256_storeu_si256(dst, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v0)));
    _mm256_storeu_si256(dst + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v0, 1)));
    _mm256_storeu_si256(dst + 2, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v1)));
    _mm256_storeu_si256(dst + 3, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v1, 1)));
    return true;
}

template <bool Restore>
QOR_AVX2_TARGET void rounds(const unsigned char *&in_ref, const unsigned char *in_end,
                            unsigned char *&out_ref, unsigned char *out_end) {
    if (in_end - in_ref < 65 || out_end - out_ref < 128) {
        // No room for a round: the set-up would cost more than the blocks.
        qor_sjis_utf16_blocks_ssse3(in_ref, in_end, out_ref, out_end, Restore);
        return;
    }
    // Not cleared: a round reads the indices of its table lanes alone.
    block_buffers b;
    const lane_constants *k = &k_lane_constants;
    __asm__("" : "+r"(k));
    const unsigned char *p = in_ref;
    unsigned char *out = out_ref;
    uint64_t carry = 0;  // 1: byte 0 of the next round ends the last character
    for (;;) {
        // Rounds that surely have their input (65 bytes) and room (128).
        long avail = std::min((in_end - p - 1) / 64, (out_end - out) / 128);
        while (avail > 0 && carry == 0 && ascii_round<Restore>(p, out)) {
            p += 64;
            out += 128;
            --avail;
        }
        if (avail <= 0) {
            break;
        }
        const unsigned n = avail < static_cast<long>(BLOCK) ? static_cast<unsigned>(avail) : BLOCK;
        unsigned rounds_in = n;
        for (unsigned r = 0; r < n; ++r) {
            if (pass1<Restore>(p + 64 * r, carry, b, r, k) != 64) {
                rounds_in = r + 1;
                break;
            }
        }
        // Pass 2: the table reads, into the lanes of their lead bytes.
        for (unsigned r = 0; r < rounds_in; ++r) {
            const uint16_t *idx = b.idx[r];
            uint16_t *lanes = b.lanes[r];
            for (uint64_t d = b.need[r]; d != 0; d = _blsr_u64(d)) {
                const unsigned i = static_cast<unsigned>(_tzcnt_u64(d));
                lanes[i] = k_pair_units[idx[i]];
            }
        }
        for (unsigned r = 0; r < rounds_in; ++r) {
            unsigned end = 64;
            out = pass3(p, out, b, r, &end);
            if (end != 64) {
                in_ref = p + end;  // the plain step takes the character there
                out_ref = out;
                return;
            }
            p += 64;
        }
    }
    const unsigned char *in = p + carry;
    qor_sjis_utf16_blocks_ssse3(in, in_end, out, out_end, Restore);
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
    if (in_end - in < qor_sjis_kernels::SHORT_INPUT || out_end - out < 128) {
        return qor_sjis_utf16_ssse3(in, in_end, out, out_end, restore_hex);  // too short for rounds
    }
    return qor_sjis_kernels::run_kernel(in, in_end, out, out_end, restore_hex,
                                        qor_sjis_kernels::avx2_blocks);
}
#endif
