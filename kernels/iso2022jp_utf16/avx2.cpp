// The AVX2 kernel of the ISO-2022-JP-2004 decoder (with BMI1, BMI2 and
// POPCNT): rounds of 64 bytes while at least 67 bytes are left, the plain
// kernel for the rest and, for up to 256 bytes, for what a round cannot take,
// after which the rounds go on. Like the plain kernel it is entered in the set
// in force, takes only what ends within as many bytes as the output has units
// of room, and the set where it stops is that of the last designation it took.
//
// A round reads its 64 bytes and the three windows a byte, two and three bytes
// later, so that it sees every designation that begins in it and the second
// byte of a pair at its last byte. In a round:
// - ESC ( B, ESC $ B and ESC $ ( Q are found in the vector (an ESC followed by
//   '(' 'B', '$' 'B' or '$' '(' 'Q'); any other ESC ends the round there;
// - the designations cut the window into runs, each in the set in force at its
//   start (carried from the round before); a run in a two-byte set has its
//   pairs at its even offsets;
// - ASCII bytes are widened; hiragana and katakana, linear in the code, are
//   converted in registers; the other pairs are packed eight lanes at a time
//   and read from the plane-1 table, and go back to their lanes with the
//   inverse shuffles; a value of two units is resolved on its own;
// - under ESC $ B a pair must be one of JIS X 0208: a row that it has whole
//   passes by a bit test in the vector, the kana in registers are its own, and
//   the other pairs are tested one by one;
// - the round ends at the first byte it cannot take (one above 0x7F, CR or LF
//   or any other byte that begins no pair in a two-byte set, a pair cut by a
//   designation, hex text to restore, a position without a character);
// - the units of the characters are packed eight lanes at a time and stored;
//   no store reaches past the last unit converted.
// Plane 2 (ESC $ ( P) and the designations other than those three go to the
// plain kernel.
#include "kernel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstring>

#include "avx2_lanes.h"
#include "iso2022jp_decoder.h"
#include "lane_shuffles.h"
#include "plain_kernel_steps.h"
#include "round_masks.h"
#include "x0213_tables.h"

namespace {

using namespace qor_iso2022jp;
using namespace qor_avx2_lanes;
using qor_lanes::k_shuffles;
using qor_sjis_kernels::below;

constexpr uint64_t EVEN_BYTES = 0x5555555555555555ULL;

// Rows 4 and 5 from cell 1 (0x2421 and 0x2521 on): U+3041 and U+30A1 on. JIS
// X 0208 has 83 hiragana and 86 katakana; plane 1's other three hiragana go
// through the table (the fast-path test checks the kana against it).
constexpr unsigned HIRAGANA_FIRST = 0x2421, KATAKANA_FIRST = 0x2521;
constexpr unsigned HIRAGANA_CELLS = 83, KATAKANA_CELLS = 86;
constexpr unsigned HIRAGANA_UNIT = 0x3041, KATAKANA_UNIT = 0x30A1;

// The rows (from 0) of plane 1 that JIS X 0208 has whole, bit (row & 7) of
// byte row >> 3.
struct alignas(16) row_bits {
    uint8_t bytes[16];
};

constexpr row_bits make_whole_rows() {
    row_bits r{};
    for (unsigned row = 1; row <= X0213_ROWS; ++row) {
        bool whole = true;
        for (unsigned cell = 1; cell <= X0213_CELLS; ++cell) {
            whole = whole && qor_jis::jisx0208_has(row, cell);
        }
        if (whole) {
            r.bytes[(row - 1) >> 3] =
                static_cast<uint8_t>(r.bytes[(row - 1) >> 3] | (1u << ((row - 1) & 7)));
        }
    }
    return r;
}

inline constexpr row_bits k_whole_rows = make_whole_rows();
alignas(16) inline constexpr uint8_t k_bit_of[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                     1, 2, 4, 8, 16, 32, 64, 128};

// Bits s to e - 1 (s <= e <= 64).
inline uint64_t span(unsigned s, unsigned e) {
    return below(e) & ~below(s);
}

// Bytes 0x21-0x7E.
QOR_AVX2_TARGET inline uint64_t pair_bytes(__m256i a, __m256i b) {
    return bits64(in_range32(a, PAIR_FIRST, PAIR_LAST), in_range32(b, PAIR_FIRST, PAIR_LAST));
}

// The rows JIS X 0208 has whole, of the bytes as first bytes of pairs.
QOR_AVX2_TARGET inline __m256i whole_row32(__m256i v) {
    const __m256i row = _mm256_sub_epi8(v, bytes32(PAIR_FIRST));
    const __m256i table = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i *>(&k_whole_rows)));
    const __m256i bit_of =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(k_bit_of)));
    const __m256i byte_at = _mm256_and_si256(_mm256_srli_epi16(row, 3), bytes32(0x0F));
    const __m256i bit = _mm256_shuffle_epi8(bit_of, _mm256_and_si256(row, bytes32(7)));
    const __m256i has = _mm256_and_si256(_mm256_shuffle_epi8(table, byte_at), bit);
    return _mm256_cmpeq_epi8(_mm256_cmpeq_epi8(has, _mm256_setzero_si256()),
                             _mm256_setzero_si256());
}

// The two units of the pair first, second whose plane-table value v is not
// one unit; false when it has no character.
inline bool two_units(unsigned first_byte, unsigned second_byte, uint16_t v, unsigned &first,
                      unsigned &second) {
    const auto e16 = static_cast<uint16_t>((first_byte + 0x80) << 8 | (second_byte + 0x80));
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
    uint16_t idx[64];
    uint16_t lanes[64];
    uint16_t stage[64 + 8];
};

// Copies n units (up to 64) from the stage, storing nothing past them.
QOR_AVX2_TARGET inline void copy_units(unsigned char *out, const uint16_t *stage, unsigned n) {
    if (n >= 16) {
        for (unsigned k = 0; k + 16 < n; k += 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * k),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(stage + k)));
        }
        // The last 16 units, over those already copied.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * (n - 16)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(stage + n - 16)));
        return;
    }
    if (n >= 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(stage)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * (n - 8)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(stage + n - 8)));
        return;
    }
    store_units(out, _mm_loadu_si128(reinterpret_cast<const __m128i *>(stage)), n);
}

struct round_end {
    unsigned char *out;
    unsigned consumed;  // bytes the round took, up to 67
    uint32_t set;       // in force after them
    bool stopped;       // before a byte the round cannot take
};

QOR_AVX2_TARGET inline void widen64(__m256i v0, __m256i v1, unsigned char *out) {
    __m256i *dst = reinterpret_cast<__m256i *>(out);
    _mm256_storeu_si256(dst, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v0)));
    _mm256_storeu_si256(dst + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v0, 1)));
    _mm256_storeu_si256(dst + 2, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v1)));
    _mm256_storeu_si256(dst + 3, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v1, 1)));
}

// A window of 32 pairs in the two-byte set (JIS X 0208 or plane 1) with no
// ESC in it: the pairs at its even bytes, the units in byte order. Converts
// them when each is a character of the set of one unit and returns true;
// else stores nothing and returns false, for the round to take.
QOR_AVX2_TARGET inline bool pairs64(const unsigned char *p, __m256i v0, __m256i v1, uint32_t set,
                                    unsigned char *out, round_buffers &b) {
    if (~pair_bytes(v0, v1) != 0) {
        return false;
    }
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                          0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m256i row_cell_weights = _mm256_set1_epi16(static_cast<short>(1 << 8 | X0213_CELLS));
    __m256i units[2], index[2], kana[2];
#pragma GCC unroll 2
    for (unsigned h = 0; h < 2; ++h) {
        const __m256i v = h == 0 ? v0 : v1;
        const __m256i code = _mm256_shuffle_epi8(v, swap);
        index[h] = _mm256_maddubs_epi16(_mm256_sub_epi8(v, bytes32(PAIR_FIRST)), row_cell_weights);
        const __m256i hira = _mm256_sub_epi16(code, units16(HIRAGANA_FIRST));
        const __m256i kata = _mm256_sub_epi16(code, units16(KATAKANA_FIRST));
        const __m256i is_h = _mm256_cmpeq_epi16(
            _mm256_subs_epu16(hira, units16(HIRAGANA_CELLS - 1)), _mm256_setzero_si256());
        const __m256i is_k = _mm256_cmpeq_epi16(
            _mm256_subs_epu16(kata, units16(KATAKANA_CELLS - 1)), _mm256_setzero_si256());
        units[h] = _mm256_blendv_epi8(_mm256_add_epi16(kata, units16(KATAKANA_UNIT)),
                                      _mm256_add_epi16(hira, units16(HIRAGANA_UNIT)), is_h);
        kana[h] = _mm256_or_si256(is_h, is_k);
    }
    const uint32_t need = ~lane_bits(kana[0], kana[1]);
    if (set == SET_JISX0208) {
        // The first byte of each pair is the low byte of its lane.
        const uint32_t whole =
            lane_bits(_mm256_slli_epi16(whole_row32(v0), 8), _mm256_slli_epi16(whole_row32(v1), 8));
        for (uint32_t test = need & ~whole; test != 0; test = _blsr_u32(test)) {
            const unsigned i = 2 * static_cast<unsigned>(_tzcnt_u32(test));
            if (!qor_jis::jisx0208_has(p[i] - 0x20, p[i + 1] - 0x20)) {
                return false;
            }
        }
    }
    if (need != 0) {
#pragma GCC unroll 2
        for (unsigned h = 0; h < 2; ++h) {
            _mm256_store_si256(reinterpret_cast<__m256i *>(b.idx + 16 * h), index[h]);
            _mm256_store_si256(reinterpret_cast<__m256i *>(b.lanes + 16 * h), units[h]);
        }
        uint16_t top = 0;
        for (uint32_t d = need; d != 0; d = _blsr_u32(d)) {
            const unsigned i = static_cast<unsigned>(_tzcnt_u32(d));
            const uint16_t u = _qor_tbl_jisx0208_to_ucs2[b.idx[i]];
            b.lanes[i] = u;
            top = u > top ? u : top;
        }
        if (!qor_kernel::is_plain_unit(top)) {
            return false;
        }
#pragma GCC unroll 2
        for (unsigned h = 0; h < 2; ++h) {
            units[h] = _mm256_load_si256(reinterpret_cast<const __m256i *>(b.lanes + 16 * h));
        }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), units[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), units[1]);
    return true;
}

// One round at p (67 bytes readable) in the set (ASCII, JIS X 0208 or plane
// 1), storing at out (room for a unit a byte).
template <bool Restore>
QOR_AVX2_TARGET inline round_end round64(const unsigned char *p, unsigned char *out, uint32_t set,
                                         round_buffers &b) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    const uint64_t esc = eq(v0, v1, ESC);
    const uint64_t high = bits64(v0, v1);
    const uint64_t hex = Restore ? hex_mask(v0, v1) : 0;
    if (set == SET_ASCII && (esc | high | hex) == 0) {
        widen64(v0, v1, out);
        return {out + 128, 64, set, false};
    }
    if (set != SET_ASCII && esc == 0 && pairs64(p, v0, v1, set, out, b)) {
        return {out + 64, 64, set, false};
    }
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 33));

    // The designations the round takes, by the set they put in force.
    uint64_t to_ascii = 0, to_jisx0208 = 0, to_plane1 = 0;
    if (esc != 0) {
        const __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 2));
        const __m256i u1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 34));
        const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 3));
        const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 35));
        const uint64_t dollar = eq(t0, t1, '$');
        const uint64_t final_b = eq(u0, u1, 'B');
        to_ascii = esc & eq(t0, t1, '(') & final_b;
        to_jisx0208 = esc & dollar & final_b;
        to_plane1 = esc & dollar & eq(u0, u1, '(') & eq(w0, w1, 'Q');
    }
    const uint64_t designations = to_ascii | to_jisx0208 | to_plane1;
    const uint64_t other_esc = esc & ~designations;
    const unsigned limit = other_esc == 0 ? 64 : static_cast<unsigned>(_tzcnt_u64(other_esc));

    // The runs between the designations: ASCII bytes, and first bytes of
    // pairs at the even offsets of the runs in a two-byte set.
    uint64_t ascii = 0, leads = 0, leads_jisx0208 = 0;
    unsigned s = 0;
    uint32_t in_force = set;
    const uint64_t taken = designations & below(limit);
    // Text that goes back and forth between ASCII and JIS X 0208: the bytes
    // in the two-byte set are those after an odd number of designations from
    // the set in force, by a prefix XOR of the designations.
    uint64_t twobyte = taken;
#pragma GCC unroll 6
    for (unsigned k = 1; k < 64; k *= 2) {
        twobyte ^= twobyte << k;
    }
    twobyte ^= set == SET_JISX0208 ? ~0ull : 0;
    if (set != SET_PLANE1 && (to_plane1 & taken) == 0 &&
        (((to_jisx0208 & ~twobyte) | (to_ascii & twobyte)) & taken) == 0) {
        const uint64_t characters = ~(taken | taken << 1 | taken << 2) & below(limit);
        ascii = characters & ~twobyte;
        const uint64_t pairs = characters & twobyte;
        leads = pairs & ~qor_sjis_kernels::trail_positions(pairs);
        leads_jisx0208 = leads;
        if (taken != 0) {
            const unsigned last = 63 - static_cast<unsigned>(__builtin_clzll(taken));
            s = last + 3;
            in_force = (to_ascii >> last & 1) != 0 ? SET_ASCII : SET_JISX0208;
        }
    } else {
        // Any other text, one run at a time.
        for (uint64_t rest = taken;; rest = _blsr_u64(rest)) {
            const unsigned e = rest == 0 ? limit : static_cast<unsigned>(_tzcnt_u64(rest));
            if (s < e) {
                const uint64_t run = span(s, e);
                if (in_force == SET_ASCII) {
                    ascii |= run;
                } else {
                    const uint64_t l = run & (EVEN_BYTES << (s & 1));
                    leads |= l;
                    leads_jisx0208 |= in_force == SET_JISX0208 ? l : 0;
                }
            }
            if (rest == 0) {
                break;
            }
            const uint64_t at = _blsi_u64(rest);
            in_force = (to_ascii & at) != 0      ? SET_ASCII
                       : (to_jisx0208 & at) != 0 ? SET_JISX0208
                                                 : SET_PLANE1;
            s = e + ((to_plane1 & at) != 0 ? 4 : 3);
        }
    }

    // Per byte: its code as the first byte of a pair (first << 8 | second)
    // and its unit as ASCII or kana, in byte order (16 lanes a vector).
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
    const __m256i row_cell_weights = _mm256_set1_epi16(static_cast<short>(1 << 8 | X0213_CELLS));
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                          0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    __m256i kana[4];
#pragma GCC unroll 4
    for (unsigned q = 0; q < 4; ++q) {
        // Row and cell from 0 in the bytes of each lane: row * 94 + cell.
        const __m256i rc =
            _mm256_sub_epi8(_mm256_shuffle_epi8(codes[q], swap), bytes32(PAIR_FIRST));
        index[q] = _mm256_maddubs_epi16(rc, row_cell_weights);
        const __m256i h = _mm256_sub_epi16(codes[q], units16(HIRAGANA_FIRST));
        const __m256i k = _mm256_sub_epi16(codes[q], units16(KATAKANA_FIRST));
        const __m256i is_h = _mm256_cmpeq_epi16(_mm256_subs_epu16(h, units16(HIRAGANA_CELLS - 1)),
                                                _mm256_setzero_si256());
        const __m256i is_k = _mm256_cmpeq_epi16(_mm256_subs_epu16(k, units16(KATAKANA_CELLS - 1)),
                                                _mm256_setzero_si256());
        units[q] = _mm256_blendv_epi8(
            _mm256_blendv_epi8(units[q], _mm256_add_epi16(k, units16(KATAKANA_UNIT)), is_k),
            _mm256_add_epi16(h, units16(HIRAGANA_UNIT)), is_h);
        kana[q] = _mm256_or_si256(is_h, is_k);
    }
    const uint64_t kana_bits =
        lane_bits(kana[0], kana[1]) | static_cast<uint64_t>(lane_bits(kana[2], kana[3])) << 32;
    // ASCII bytes that look like the first byte of kana keep their byte.
    if (const uint64_t fix = ascii & kana_bits; fix != 0) [[unlikely]] {
#pragma GCC unroll 4
        for (unsigned q = 0; q < 4; ++q) {
            const uint32_t a = static_cast<uint32_t>(fix >> (16 * q)) & 0xFFFF;
            const __m256i sel = _mm256_cmpeq_epi16(
                _mm256_and_si256(
                    units16(a), _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048,
                                                  4096, 8192, 16384, -32768)),
                _mm256_setzero_si256());
            const __m256i widened = _mm256_cvtepu8_epi16(q < 2 ? half(v0, q) : half(v1, q - 2));
            units[q] = _mm256_blendv_epi8(widened, units[q], sel);
        }
    }

    uint64_t bad = (ascii & (high | hex)) | (leads & ~(pair_bytes(v0, v1) & pair_bytes(t0, t1)));
    if (limit < 64) {
        bad |= 1ull << limit;
    }
    if (leads_jisx0208 != 0) {
        const uint64_t whole = bits64(whole_row32(v0), whole_row32(v1));
        const uint64_t below_bad = bad == 0 ? ~0ull : below(static_cast<unsigned>(_tzcnt_u64(bad)));
        for (uint64_t test = leads_jisx0208 & ~whole & ~kana_bits & below_bad; test != 0;
             test = _blsr_u64(test)) {
            const unsigned i = static_cast<unsigned>(_tzcnt_u64(test));
            if (!qor_jis::jisx0208_has(p[i] - 0x20, p[i + 1] - 0x20)) {
                bad |= 1ull << i;
                break;
            }
        }
    }
    unsigned stop = bad == 0 ? 64 : static_cast<unsigned>(_tzcnt_u64(bad));
    uint64_t kept = below(stop);
    uint64_t need = leads & ~kana_bits & kept;
    uint64_t seconds = 0;
    if (need != 0) {
// One read of the table for each pair, into its lane.
#pragma GCC unroll 4
        for (unsigned q = 0; q < 4; ++q) {
            _mm256_store_si256(reinterpret_cast<__m256i *>(b.idx + 16 * q), index[q]);
            _mm256_store_si256(reinterpret_cast<__m256i *>(b.lanes + 16 * q), units[q]);
        }
        uint16_t top = 0;
        for (uint64_t d = need; d != 0; d = _blsr_u64(d)) {
            const unsigned i = static_cast<unsigned>(_tzcnt_u64(d));
            const uint16_t u = _qor_tbl_jisx0208_to_ucs2[b.idx[i]];
            b.lanes[i] = u;
            top = u > top ? u : top;
        }
        // Any value from the surrogates on may be more or less than one unit.
        if (!qor_kernel::is_plain_unit(top)) [[unlikely]] {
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
                    stop = i;
                    kept = below(i);
                    seconds &= kept;
                    break;
                }
                b.lanes[i] = static_cast<uint16_t>(first);
                b.lanes[i + 1] = static_cast<uint16_t>(second);
                seconds |= 2ull << i;
            }
        }
#pragma GCC unroll 4
        for (unsigned q = 0; q < 4; ++q) {
            units[q] = _mm256_load_si256(reinterpret_cast<const __m256i *>(b.lanes + 16 * q));
        }
    }
    const uint64_t keep = ((ascii | leads) & kept) | seconds;
    const unsigned total = static_cast<unsigned>(_mm_popcnt_u64(keep));
    // Packed eight lanes at a time into the stage, then copied out exactly.
    unsigned done = 0;
#pragma GCC unroll 8
    for (unsigned g = 0; g < 8; ++g) {
        const unsigned m = static_cast<unsigned>(keep >> (8 * g)) & 0xFF;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b.stage + done),
                         _mm_shuffle_epi8(half(units[g / 2], g % 2), control(k_shuffles.pack, m)));
        done += static_cast<unsigned>(_mm_popcnt_u32(m));
    }
    copy_units(out, b.stage, total);
    unsigned char *const end_out = out + 2 * total;
    if (stop < 64) {
        // The set of the last designation before the stop.
        const uint64_t taken = designations & kept;
        if (taken != 0) {
            const uint64_t last = 1ull << (63 - __builtin_clzll(taken));
            set = (to_ascii & last) != 0      ? SET_ASCII
                  : (to_jisx0208 & last) != 0 ? SET_JISX0208
                                              : SET_PLANE1;
        }
        return {end_out, stop, set, true};
    }
    // A designation may end past byte 63, and so may a pair that begins at it.
    const unsigned consumed = s >= 64 ? s : in_force != SET_ASCII && ((64 - s) & 1) != 0 ? 65 : 64;
    return {end_out, consumed, in_force, false};
}

// The rounds from in while 67 bytes are left before end in a set they take.
// True when they ended before a byte they cannot take.
template <bool Restore>
QOR_AVX2_TARGET bool rounds(const unsigned char *&in, const unsigned char *end, unsigned char *&out,
                            uint32_t &set) {
    if (end - in < 67 || set == SET_PLANE2) {
        return false;  // short calls pay for no buffers
    }
    round_buffers b;
    std::memset(&b, 0, sizeof b);
    while (end - in >= 67 && set != SET_PLANE2) {
        const round_end e = round64<Restore>(in, out, set, b);
        in += e.consumed;
        out = e.out;
        set = e.set;
        if (e.stopped) {
            return true;
        }
    }
    return false;
}

// The rounds and the plain kernel's steps from in (67 bytes or more before
// end) in the set.
[[gnu::noinline]] QOR_AVX2_TARGET qor_kernel_progress wide(const unsigned char *in,
                                                           const unsigned char *end,
                                                           unsigned char *out,
                                                           unsigned char *out_end, uint32_t set,
                                                           bool restore_hex) {
    for (;;) {
        const bool stopped =
            restore_hex ? rounds<true>(in, end, out, set) : rounds<false>(in, end, out, set);
        const qor_utf16_kernel plain = qor_iso2022jp_kernel(set);
        if (!stopped && set != SET_PLANE2) {
            return plain(in, end, out, out_end, restore_hex);
        }
        // What a round cannot take, or plane 2, with the plain kernel for up
        // to 256 bytes, or nothing when the plain loop must take it.
        const unsigned char *const step_end = end - in > 256 ? in + 256 : end;
        const qor_kernel_progress step = plain(in, step_end, out, out_end, restore_hex);
        if (step.in == in || step.in == end) {
            return step;
        }
        const void *esc = memrchr(in, ESC, static_cast<size_t>(step.in - in));
        if (esc != nullptr) {
            const auto *at = static_cast<const unsigned char *>(esc);
            set = qor_iso2022jp_designation(at, static_cast<size_t>(step.in - at))->set;
        }
        in = step.in;
        out = step.out;
    }
}

// Calls too short for a round go straight to the plain kernel.
template <uint32_t START>
qor_kernel_progress kernel(const unsigned char *in, const unsigned char *in_end, unsigned char *out,
                           unsigned char *out_end, bool restore_hex) {
    // Each byte gives at most one unit: what ends within end fits.
    const size_t room = static_cast<size_t>(out_end - out) / 2;
    const unsigned char *const end = static_cast<size_t>(in_end - in) <= room ? in_end : in + room;
    if (end - in < 67) {
        return qor_iso2022jp_kernel(START)(in, end, out, out_end, restore_hex);
    }
    return wide(in, end, out, out_end, START, restore_hex);
}

}  // namespace

qor_utf16_kernel qor_iso2022jp_kernel_avx2(uint32_t set) {
    switch (set) {
        case SET_ASCII:
            return kernel<SET_ASCII>;
        case SET_JISX0208:
            return kernel<SET_JISX0208>;
        case SET_PLANE1:
            return kernel<SET_PLANE1>;
        case SET_PLANE2:
            return kernel<SET_PLANE2>;
        default:  // JIS X 0201 Roman: the plain loop
            return nullptr;
    }
}
#endif
