// The AVX2 kernel (with BMI1, BMI2 and POPCNT): 64-byte rounds at a fixed
// stride while at least 65 bytes of input and 128 bytes of room are left, the
// rest in the SSSE3 kernel's 16-byte blocks.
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
// - the other double-byte codes are packed densely, eight lanes at a time,
//   and read from the table of codes by their two bytes (k_pair_units); the
//   units go back to their lanes with the inverse shuffles;
// - a code the table marks with its sentinel (two units, no character) is
//   taken in the round when it has two units, else the round ends before it;
// - the units of the character starts are packed eight lanes at a time and
//   stored; no store reaches past the last unit converted.
#include "kernels.h"

#if QOR_KERNELS_X86
#include <immintrin.h>

#include "round_masks.h"
#include "scalar_step.h"

#define QOR_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))

namespace qor_sjis_kernels {
namespace {

// Shuffle controls on 16-bit lanes: [mask] moves lane i of the source to
// the lane of the i-th set bit of mask and zeroes the others (the inverse of
// k_shuffle.pack).
struct alignas(16) expand_table {
    uint8_t lanes[256][16];
};

constexpr expand_table make_expand() {
    expand_table t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned from = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            const bool set = ((m >> lane) & 1) != 0;
            t.lanes[m][2 * lane] = set ? static_cast<uint8_t>(2 * from) : 0x80;
            t.lanes[m][2 * lane + 1] = set ? static_cast<uint8_t>(2 * from + 1) : 0x80;
            from += set ? 1 : 0;
        }
    }
    return t;
}

constexpr expand_table k_expand = make_expand();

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

QOR_AVX2_TARGET inline __m256i leads32(__m256i v) {
    using namespace qor_sjis;
    return _mm256_or_si256(in_range32(v, PLANE1_LEAD_LOW_FIRST, PLANE1_LEAD_LOW_LAST),
                           in_range32(v, PLANE1_LEAD_HIGH_FIRST, PLANE2_LEAD_LAST));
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
    return _mm256_add_epi16(units, _mm256_and_si256(high, units16(KANA_OFFSET)));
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

// The table indices of a round, packed, and what the table holds there.
struct alignas(32) round_buffers {
    uint16_t idx[64 + 16];
    uint16_t units[64 + 16];
    uint16_t lanes[64];
};

// The end of a round: the units stored, and the byte where the round ended
// when it did not take all its characters (64 otherwise).
struct round_end {
    unsigned char *out;
    unsigned end;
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
    const uint64_t leads = bits64(leads32(v0), leads32(v1)) & ~carry;
    const uint64_t starts = ~trail_positions(leads) & ~carry;
    uint64_t doubles = starts & leads;
    const uint64_t bad_trail = ~bits64(trails32(t0), trails32(t1));
    const uint64_t stop =
        starts & (bits64(illegal32(v0), illegal32(v1)) | hex | (doubles & bad_trail));
    unsigned end = stop == 0 ? 64 : static_cast<unsigned>(_tzcnt_u64(stop));
    uint64_t kept = below(end);
    doubles &= kept;

    // Each byte as a single byte, and as a lead byte its code, in byte order
    // (16 lanes a vector).
    __m256i units[4], codes[4];
    {
        const __m256i a0 = _mm256_permute4x64_epi64(v0, 0xD8);
        const __m256i a1 = _mm256_permute4x64_epi64(v1, 0xD8);
        const __m256i b0 = _mm256_permute4x64_epi64(t0, 0xD8);
        const __m256i b1 = _mm256_permute4x64_epi64(t1, 0xD8);
        codes[0] = _mm256_unpacklo_epi8(b0, a0);
        codes[1] = _mm256_unpackhi_epi8(b0, a0);
        codes[2] = _mm256_unpacklo_epi8(b1, a1);
        codes[3] = _mm256_unpackhi_epi8(b1, a1);
        units[0] = widen16(_mm256_castsi256_si128(v0));
        units[1] = widen16(_mm256_extracti128_si256(v0, 1));
        units[2] = widen16(_mm256_castsi256_si128(v1));
        units[3] = widen16(_mm256_extracti128_si256(v1, 1));
    }
    // Hiragana and katakana in registers (only a lead byte 0x82 or 0x83 gives
    // such a code, so no other start has one).
    __m256i fast[4];
    for (unsigned q = 0; q < 4; ++q) {
        const __m256i h = _mm256_sub_epi16(codes[q], units16(HIRAGANA_FIRST));
        const __m256i k = _mm256_sub_epi16(codes[q], units16(KATAKANA_FIRST));
        const __m256i is_h = _mm256_cmpeq_epi16(_mm256_subs_epu16(h, units16(HIRAGANA_COUNT - 1)),
                                                _mm256_setzero_si256());
        const __m256i is_k = _mm256_cmpeq_epi16(_mm256_subs_epu16(k, units16(KATAKANA_COUNT - 1)),
                                                _mm256_setzero_si256());
        // One lower after 83 7F, which is no character.
        const __m256i kana = _mm256_add_epi16(_mm256_add_epi16(k, units16(KATAKANA_UNIT)),
                                              _mm256_cmpgt_epi16(k, units16(0x3F)));
        const __m256i hira = _mm256_add_epi16(h, units16(HIRAGANA_UNIT));
        units[q] = _mm256_blendv_epi8(_mm256_blendv_epi8(units[q], kana, is_k), hira, is_h);
        fast[q] = _mm256_or_si256(is_h, is_k);
    }
    const uint64_t fast_bits =
        lane_bits(fast[0], fast[1]) | static_cast<uint64_t>(lane_bits(fast[2], fast[3])) << 32;
    const uint64_t need = doubles & ~fast_bits;
    uint64_t seconds = 0;
    if (need != 0) {
        // The codes to read, packed.
        unsigned packed = 0;
        for (unsigned g = 0; g < 8; ++g) {
            const unsigned m = static_cast<unsigned>(need >> (8 * g)) & 0xFF;
            const __m128i idx = _mm_and_si128(half(codes[g / 2], g % 2), _mm_set1_epi16(0x3FFF));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(b.idx + packed),
                             _mm_shuffle_epi8(idx, control(k_shuffle.pack, m)));
            packed += k_shuffle.count[m];
        }
        // The table reads, one at a time: on this kind of core a gather of
        // eight costs more than eight loads, and the reads follow the packed
        // indices just stored (whole stores, small loads: forwarded).
        bool sentinel = false;
        for (unsigned j = 0; j < packed; ++j) {
            const uint16_t u = k_pair_units[b.idx[j]];
            b.units[j] = u;
            sentinel |= u == PAIR_SENTINEL;
        }
        // Back to their lanes.
        unsigned taken = 0;
        for (unsigned q = 0; q < 4; ++q) {
            const unsigned m0 = static_cast<unsigned>(need >> (16 * q)) & 0xFF;
            const unsigned m1 = static_cast<unsigned>(need >> (16 * q + 8)) & 0xFF;
            const __m128i c0 = control(k_expand.lanes, m0);
            const __m128i c1 = control(k_expand.lanes, m1);
            const __m128i u0 = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(b.units + taken)), c0);
            taken += k_shuffle.count[m0];
            const __m128i u1 = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(b.units + taken)), c1);
            taken += k_shuffle.count[m1];
            const __m256i got = _mm256_inserti128_si256(_mm256_castsi128_si256(u0), u1, 1);
            const __m256i ctl = _mm256_inserti128_si256(_mm256_castsi128_si256(c0), c1, 1);
            // The control's lanes that take no unit have the high bit set.
            units[q] = _mm256_blendv_epi8(got, units[q], ctl);
        }
        // Codes of two units, or for the plain loop, are rare: in the lanes,
        // one at a time.
        if (sentinel) [[unlikely]] {
            for (unsigned q = 0; q < 4; ++q) {
                _mm256_store_si256(reinterpret_cast<__m256i *>(b.lanes + 16 * q), units[q]);
            }
            for (uint64_t d = need; d != 0; d = _blsr_u64(d)) {
                const unsigned i = static_cast<unsigned>(_tzcnt_u64(d));
                if (b.lanes[i] != PAIR_SENTINEL) {
                    continue;
                }
                const unsigned v = double_byte_value(p[i], p[i + 1]);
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
            _mm_shuffle_epi8(half(units[g / 2], g % 2), control(k_shuffle.pack, m));
        if (done + 8 <= total) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * done), packed);
        } else {
            store_units(out + 2 * done, packed, k_shuffle.count[m]);
        }
        done += k_shuffle.count[m];
    }
    carry = end == 64 ? doubles >> 63 : 0;
    return {out + 2 * total, end};
}

template <bool Restore>
QOR_AVX2_TARGET void rounds(const unsigned char *&in_ref, const unsigned char *in_end,
                            unsigned char *&out_ref, unsigned char *out_end) {
    if (in_end - in_ref < 65 || out_end - out_ref < 128) {
        // No room for a round: the set-up would cost more than the blocks.
        qor_sjis_utf16_blocks_ssse3(in_ref, in_end, out_ref, out_end, Restore);
        return;
    }
    round_buffers b;
    std::memset(&b, 0, sizeof b);
    const unsigned char *p = in_ref;
    unsigned char *out = out_ref;
    uint64_t carry = 0;  // 1: byte 0 of the next round ends the last character
    while (in_end - p >= 65 && out_end - out >= 128) {
        const round_end e = round64<Restore>(p, out, carry, b);
        out = e.out;
        if (e.end != 64) {
            in_ref = p + e.end;  // the plain step takes the character there
            out_ref = out;
            return;
        }
        p += 64;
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
    if (in_end - in < 65 || out_end - out < 128) {
        return qor_sjis_utf16_ssse3(in, in_end, out, out_end, restore_hex);  // no room for a round
    }
    return qor_sjis_kernels::run_kernel(in, in_end, out, out_end, restore_hex,
                                        qor_sjis_kernels::avx2_blocks);
}
#endif
