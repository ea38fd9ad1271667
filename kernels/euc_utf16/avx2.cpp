// The AVX2 kernel of the EUC-JIS-2004 decoder (with BMI1, BMI2 and POPCNT):
// 64-byte rounds at a fixed stride while at least 65 bytes of input and 128
// bytes of room are left; the plain kernel takes the rest, and, for up to a
// round's bytes, what a round cannot take (SS2 katakana, SS3 plane 2, a code
// of two units at a round's last byte), after which the rounds go on.
//
// A round reads its 64 bytes and, a byte later, the byte after each (the
// second bytes of the pairs), so that a pair that starts at byte 63 is
// converted by its round, and a one-bit carry tells the next round that its
// byte 0 is that pair's second byte. In a round:
// - 64-bit masks give the pair bytes (0xA1-0xFE), the character starts (a
//   run of pair bytes is a run of pairs) and the first byte the round cannot
//   take (round_masks.h);
// - ASCII bytes are widened; hiragana (row 4) and katakana (row 5), linear in
//   the cell, are converted in registers;
// - the other pairs' plane-1 indices, (row - 1) * 94 + cell - 1 in one
//   multiply-add of the two bytes, are packed eight lanes at a time and read
//   from the plane table; the units go back to their lanes with the inverse
//   shuffles, and a value of two units is resolved on its own;
// - the units of the character starts are packed eight lanes at a time and
//   stored; no store reaches past the last unit converted.
#include "kernel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstring>

#include "avx2_lanes.h"
#include "euc_iso2022jp_structure.h"
#include "lane_shuffles.h"
#include "plain_kernel_steps.h"
#include "round_masks.h"

namespace {

using qor_lanes::k_shuffles;
using namespace qor_avx2_lanes;
using qor_sjis_kernels::below;
using qor_sjis_kernels::trail_positions;

// Rows 4 and 5, cells 1-86: U+3041 on and U+30A1 on (the kernel test checks
// them against the plane table).
constexpr unsigned HIRAGANA_FIRST = 0xA4A1, KATAKANA_FIRST = 0xA5A1, KANA_CELLS = 86;
constexpr unsigned HIRAGANA_UNIT = 0x3041, KATAKANA_UNIT = 0x30A1;

// Bytes 0xA1-0xFE.
QOR_AVX2_TARGET inline __m256i pair_bytes32(__m256i v) {
    return in_range32(v, qor_euc::PAIR_FIRST, qor_euc::PAIR_LAST);
}

// The two units of the pair lead, second whose plane-table value v is not one
// unit; false when it has no character.
inline bool two_units(unsigned lead, unsigned second_byte, uint16_t v, unsigned &first,
                      unsigned &second) {
    const auto e16 = static_cast<uint16_t>(lead << 8 | second_byte);
    if (v == X0213_COMPOSED) {
        uint32_t s = 0;
        first = _qor_lookup_x0213_compose(e16, &s);
        second = s;
        return true;
    }
    if (x0213_is_nonbmp_marker(v)) {
        first = v;
        second = 0xDC00 + ((_qor_lookup_x0213_nonbmp(e16, v) - 0x10000) & 0x3FF);
        return true;
    }
    return false;
}

struct alignas(32) round_buffers {
    uint16_t idx[64 + 16];
    uint16_t units[64 + 16];
    uint16_t lanes[64];
};

struct round_end {
    unsigned char *out;
    unsigned end;  // 64, or the byte the round ends before
};

// One round at p (65 bytes readable), storing at out (128 bytes of room).
template <bool Restore>
QOR_AVX2_TARGET inline round_end round64(const unsigned char *p, unsigned char *out,
                                         uint64_t &carry, round_buffers &b) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    const uint64_t high = bits64(v0, v1);
    const uint64_t hex = Restore ? hex_mask(v0, v1) : 0;
    if ((high | hex | carry) == 0) {
        __m256i *dst = reinterpret_cast<__m256i *>(out);
        _mm256_storeu_si256(dst, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v0)));
        _mm256_storeu_si256(dst + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v0, 1)));
        _mm256_storeu_si256(dst + 2, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v1)));
        _mm256_storeu_si256(dst + 3, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v1, 1)));
        return {out + 128, 64};
    }
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 33));
    const uint64_t pair_bytes = bits64(pair_bytes32(v0), pair_bytes32(v1));
    const uint64_t leads = pair_bytes & ~carry;
    const uint64_t starts = ~trail_positions(leads) & ~carry;
    uint64_t doubles = starts & leads;
    const uint64_t bad_second = ~bits64(pair_bytes32(t0), pair_bytes32(t1));
    const uint64_t stop = starts & ((high & ~pair_bytes) | hex | (doubles & bad_second));
    unsigned end = stop == 0 ? 64 : static_cast<unsigned>(_tzcnt_u64(stop));
    uint64_t kept = below(end);
    doubles &= kept;

    // Per byte: its code as the first byte of a pair (lead << 8 | second) and
    // the plane-1 index of that pair, in byte order (16 lanes a vector).
    __m256i units[4], codes[4], index[4];
    {
        const __m256i a0 = _mm256_permute4x64_epi64(v0, 0xD8);
        const __m256i a1 = _mm256_permute4x64_epi64(v1, 0xD8);
        const __m256i b0 = _mm256_permute4x64_epi64(t0, 0xD8);
        const __m256i b1 = _mm256_permute4x64_epi64(t1, 0xD8);
        codes[0] = _mm256_unpacklo_epi8(b0, a0);
        codes[1] = _mm256_unpackhi_epi8(b0, a0);
        codes[2] = _mm256_unpacklo_epi8(b1, a1);
        codes[3] = _mm256_unpackhi_epi8(b1, a1);
        units[0] = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v0));
        units[1] = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v0, 1));
        units[2] = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v1));
        units[3] = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v1, 1));
    }
    // Row and cell from 0 in the bytes of each lane: row * 94 + cell.
    const __m256i row_cell_weights = _mm256_set1_epi16(static_cast<short>(1 << 8 | X0213_CELLS));
    __m256i fast[4];
    for (unsigned q = 0; q < 4; ++q) {
        const __m256i rc = _mm256_sub_epi8(
            _mm256_shuffle_epi8(
                codes[q], _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                           0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14)),
            bytes32(qor_euc::PAIR_FIRST));
        index[q] = _mm256_maddubs_epi16(rc, row_cell_weights);
        const __m256i h = _mm256_sub_epi16(codes[q], units16(HIRAGANA_FIRST));
        const __m256i k = _mm256_sub_epi16(codes[q], units16(KATAKANA_FIRST));
        const __m256i is_h = _mm256_cmpeq_epi16(_mm256_subs_epu16(h, units16(KANA_CELLS - 1)),
                                                _mm256_setzero_si256());
        const __m256i is_k = _mm256_cmpeq_epi16(_mm256_subs_epu16(k, units16(KANA_CELLS - 1)),
                                                _mm256_setzero_si256());
        units[q] = _mm256_blendv_epi8(
            _mm256_blendv_epi8(units[q], _mm256_add_epi16(k, units16(KATAKANA_UNIT)), is_k),
            _mm256_add_epi16(h, units16(HIRAGANA_UNIT)), is_h);
        fast[q] = _mm256_or_si256(is_h, is_k);
    }
    const uint64_t fast_bits =
        lane_bits(fast[0], fast[1]) | static_cast<uint64_t>(lane_bits(fast[2], fast[3])) << 32;
    const uint64_t need = doubles & ~fast_bits;
    uint64_t seconds = 0;
    if (need != 0) {
        unsigned packed = 0;
        for (unsigned g = 0; g < 8; ++g) {
            const unsigned m = static_cast<unsigned>(need >> (8 * g)) & 0xFF;
            _mm_storeu_si128(
                reinterpret_cast<__m128i *>(b.idx + packed),
                _mm_shuffle_epi8(half(index[g / 2], g % 2), control(k_shuffles.pack, m)));
            packed += k_shuffles.count[m];
        }
        bool special = false;
        for (unsigned j = 0; j < packed; ++j) {
            const uint16_t u = _qor_tbl_jisx0208_to_ucs2[b.idx[j]];
            b.units[j] = u;
            special |= !qor_kernel::is_single_unit(u);
        }
        unsigned taken = 0;
        for (unsigned q = 0; q < 4; ++q) {
            const unsigned m0 = static_cast<unsigned>(need >> (16 * q)) & 0xFF;
            const unsigned m1 = static_cast<unsigned>(need >> (16 * q + 8)) & 0xFF;
            const __m128i c0 = control(k_shuffles.expand, m0);
            const __m128i c1 = control(k_shuffles.expand, m1);
            const __m128i u0 = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(b.units + taken)), c0);
            taken += k_shuffles.count[m0];
            const __m128i u1 = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(b.units + taken)), c1);
            taken += k_shuffles.count[m1];
            const __m256i got = _mm256_inserti128_si256(_mm256_castsi128_si256(u0), u1, 1);
            const __m256i ctl = _mm256_inserti128_si256(_mm256_castsi128_si256(c0), c1, 1);
            // The control's lanes that take no unit have the high bit set.
            units[q] = _mm256_blendv_epi8(got, units[q], ctl);
        }
        if (special) [[unlikely]] {
            for (unsigned q = 0; q < 4; ++q) {
                _mm256_store_si256(reinterpret_cast<__m256i *>(b.lanes + 16 * q), units[q]);
            }
            for (uint64_t d = need; d != 0; d = _blsr_u64(d)) {
                const unsigned i = static_cast<unsigned>(_tzcnt_u64(d));
                const uint16_t v = b.lanes[i];
                if (qor_kernel::is_single_unit(v)) {
                    continue;
                }
                unsigned first = 0;
                unsigned second = 0;
                // At byte 63 the second unit has no lane: the round ends there.
                if (i == 63 || !two_units(p[i], p[i + 1], v, first, second)) {
                    end = i;
                    kept = below(i);
                    seconds &= kept;
                    break;
                }
                b.lanes[i] = static_cast<uint16_t>(first);
                b.lanes[i + 1] = static_cast<uint16_t>(second);
                seconds |= 2ull << i;
            }
            for (unsigned q = 0; q < 4; ++q) {
                units[q] = _mm256_load_si256(reinterpret_cast<const __m256i *>(b.lanes + 16 * q));
            }
        }
    }
    const uint64_t keep = (starts & kept) | seconds;
    const unsigned total = static_cast<unsigned>(_mm_popcnt_u64(keep));
    unsigned done = 0;
    for (unsigned g = 0; g < 8; ++g) {
        const unsigned m = static_cast<unsigned>(keep >> (8 * g)) & 0xFF;
        const __m128i packed =
            _mm_shuffle_epi8(half(units[g / 2], g % 2), control(k_shuffles.pack, m));
        if (done + 8 <= total) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * done), packed);
        } else {
            store_units(out + 2 * done, packed, k_shuffles.count[m]);
        }
        done += k_shuffles.count[m];
    }
    carry = end == 64 ? doubles >> 63 : 0;
    return {out + 2 * total, end};
}

// The rounds from in while they have input and room. True when they ended
// before a character they cannot take.
template <bool Restore>
QOR_AVX2_TARGET bool rounds(const unsigned char *&in, const unsigned char *in_end,
                            unsigned char *&out, unsigned char *out_end) {
    round_buffers b;
    std::memset(&b, 0, sizeof b);
    const unsigned char *p = in;
    uint64_t carry = 0;  // 1: byte 0 of the next round ends the last pair
    while (in_end - p >= 65 && out_end - out >= 128) {
        const round_end e = round64<Restore>(p, out, carry, b);
        out = e.out;
        if (e.end != 64) {
            in = p + e.end;
            return true;
        }
        p += 64;
    }
    in = p + carry;
    return false;
}

}  // namespace

QOR_AVX2_TARGET qor_kernel_progress qor_euc_kernel_avx2(const unsigned char *in,
                                                        const unsigned char *in_end,
                                                        unsigned char *out, unsigned char *out_end,
                                                        bool restore_hex) {
    for (;;) {
        if (in_end - in < 65 || out_end - out < 128) {
            return qor_euc_kernel(in, in_end, out, out_end, restore_hex);
        }
        const bool stopped = restore_hex ? rounds<true>(in, in_end, out, out_end)
                                         : rounds<false>(in, in_end, out, out_end);
        if (!stopped) {
            return qor_euc_kernel(in, in_end, out, out_end, restore_hex);
        }
        // What a round cannot take, with the plain kernel for up to a round's
        // bytes (SS3 codes come in runs: a round for each would cost a round
        // for three bytes), or nothing when the plain loop must take it.
        const unsigned char *const step_end = in_end - in > 256 ? in + 256 : in_end;
        const qor_kernel_progress step = qor_euc_kernel(in, step_end, out, out_end, restore_hex);
        if (step.in == in) {
            return step;
        }
        in = step.in;
        out = step.out;
    }
}
#endif
