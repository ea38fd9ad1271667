// The AVX2 kernel of the EUC-JIS-2004 decoder (with BMI1, BMI2 and POPCNT):
// 64-byte rounds while at least 66 bytes of input and 128 bytes of room are
// left; the plain kernel takes the rest, a few bytes at a character a round
// cannot take (a byte that is no character, a position without one, hex
// text to restore), and the bytes of rounds that are mostly table reads.
//
// A round reads its 64 bytes and, one and two bytes later, the bytes after
// each, so that a character that starts at byte 62 or 63 is converted by its
// round, and a carry (0-2 bytes) tells the next round how many of its first
// bytes that character took. In a round:
// - 64-bit masks give the pair bytes (0xA1-0xFE), SS2 and SS3, the character
//   starts (a run of pair bytes is a run of pairs; SS2 and SS3 begin
//   characters as a pair's first byte does, the third byte of an SS3 code
//   kept out of the runs) and the first byte the round cannot take
//   (round_masks.h);
// - ASCII bytes are widened; hiragana (row 4) and katakana (row 5), linear in
//   the cell, are converted in registers; every byte's plane-1 index,
//   (row - 1) * 94 + cell - 1, comes from one multiply-add of the two bytes;
// - the other pairs are read from the pair table (pair_units.h) one lane at
//   a time, and
//   SS2 katakana, SS3 plane 2 and values of two units (the second unit in the
//   lane of the next byte) on their own;
// - the units of the character starts are packed eight lanes at a time into
//   a stage of whole stores, copied out exactly: no store reaches past the
//   last unit converted.
#include "kernel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "avx2_lanes.h"
#include "euc_iso2022jp_structure.h"
#include "lane_shuffles.h"
#include "pair_units.h"
#include "plain_kernel_steps.h"
#include "round_masks.h"

namespace {

using qor_euc_kernels::k_pair_units;
using qor_euc_kernels::PAIR_SENTINEL;
using qor_lanes::k_shuffles;
using namespace qor_avx2_lanes;
using qor_sjis_kernels::below;
using qor_sjis_kernels::trail_positions;

// Rows 4 and 5, cells 1-86: U+3041 on and U+30A1 on (the table generator
// checks them against the plane table).
constexpr unsigned HIRAGANA_FIRST = 0xA4A1, KATAKANA_FIRST = 0xA5A1, KANA_CELLS = 86;
constexpr unsigned HIRAGANA_UNIT = 0x3041, KATAKANA_UNIT = 0x30A1;

// A round reads 66 bytes (an SS3 code at byte 63 ends at byte 65) and stores
// up to 128 bytes of units into the stage.
constexpr long ROUND_INPUT = 66;
constexpr long ROUND_ROOM = 128;
// The stage holds the units of up to this many rounds before they are copied
// out; and the plain kernel's window after a round stops.
constexpr unsigned STAGE_ROUNDS = 16;
constexpr long STEP_BYTES = 16;
// A round with more table reads than this gives its bytes to the plain
// kernel, for DENSE_BYTES, and twice as many each time the rounds find a
// dense one at once (the reads one at a time, through the lanes, cost
// more than the plain loop's).
constexpr int DENSE_READS = 26;
constexpr long DENSE_BYTES = 256;
constexpr long DENSE_MOST = 16384;  // after dense rounds again and again

// Bytes 0xA1-0xFE.
QOR_AVX2_TARGET inline __m256i pair_bytes32(__m256i v) {
    return in_range32(v, qor_euc::PAIR_FIRST, qor_euc::PAIR_LAST);
}

QOR_AVX2_TARGET inline uint64_t pair_mask(const unsigned char *p) {
    return bits64(pair_bytes32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))),
                  pair_bytes32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32))));
}

// The two units of the position e16 whose plane-table value v is not one
// unit (a composed character, or one beyond the BMP); false when it has no
// character.
inline bool two_units(uint16_t e16, uint16_t v, uint16_t &first, uint16_t &second) {
    if (v == X0213_COMPOSED) {
        uint32_t s = 0;
        first = static_cast<uint16_t>(_qor_lookup_x0213_compose(e16, &s));
        second = static_cast<uint16_t>(s);
        return true;
    }
    if (x0213_is_nonbmp_marker(v)) {
        first = v;
        second =
            static_cast<uint16_t>(0xDC00 + ((_qor_lookup_x0213_nonbmp(e16, v) - 0x10000) & 0x3FF));
        return true;
    }
    return false;
}

struct alignas(32) round_buffers {
    uint16_t idx[64];    // per byte: the plane-1 index of the pair it would start
    uint16_t lanes[64];  // per byte: the unit of the character it starts
    alignas(32) unsigned char stage[STAGE_ROUNDS * ROUND_ROOM];
};

// Why the rounds end before their input or room does.
enum class cut { none, for_plain, dense };

struct round_end {
    unsigned units;  // stored
    unsigned end;    // 64, or the byte the round ends before
    cut why;         // at end: for the plain kernel, or a round of table reads
    bool ascii;      // all ASCII, stored at ascii_out
};

// What a round takes beyond the pair table, byte i its start: an SS2
// katakana, an SS3 plane-2 code, or a pair whose value v is not one unit.
enum class rare { taken, no_lane, for_plain };

// Writes the unit (and the second at lane i + 1, setting its bit in
// seconds), or says why the round ends before the character: its second
// unit would have no lane (at byte 63), or the plain kernel must take it.
inline rare rare_character(const unsigned char *p, unsigned i, uint16_t v, round_buffers &b,
                           uint64_t &seconds) {
    uint16_t e16 = static_cast<uint16_t>(p[i] << 8 | p[i + 1]);
    if (p[i] == qor_euc::SS2) {
        b.lanes[i] = _qor_tbl_jisx0201kana_to_ucs2[p[i + 1] - qor_euc::KANA_FIRST];
        return rare::taken;
    }
    if (p[i] == qor_euc::SS3) {
        if (!qor_jis::plane2_has_row(p[i + 1] - (qor_euc::PAIR_FIRST - 1))) {
            return rare::for_plain;
        }
        v = _qor_tbl_jisx0213p2_to_ucs2[(p[i + 1] - qor_euc::PAIR_FIRST) * X0213_CELLS +
                                        (p[i + 2] - qor_euc::PAIR_FIRST)];
        e16 = static_cast<uint16_t>(p[i + 1] << 8 | (p[i + 2] - 0x80));
        if (qor_kernel::is_single_unit(v)) {
            b.lanes[i] = v;
            return rare::taken;
        }
    }
    uint16_t first = 0;
    uint16_t second = 0;
    if (!two_units(e16, v, first, second)) {
        return rare::for_plain;
    }
    if (i == 63) {
        return rare::no_lane;
    }
    b.lanes[i] = first;
    b.lanes[i + 1] = second;
    seconds |= 2ull << i;
    return rare::taken;
}

// The units of the lanes in keep (starts and second units), packed eight
// lanes at a time into out; every store is whole, the stage takes what lies
// past the last unit. Returns how many.
QOR_AVX2_TARGET inline unsigned pack_units(uint64_t keep, const round_buffers &b,
                                           unsigned char *out) {
    unsigned done = 0;
#pragma GCC unroll 8
    for (unsigned g = 0; g < 8; ++g) {
        const unsigned m = static_cast<unsigned>(keep >> (8 * g)) & 0xFF;
        const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i *>(b.lanes + 8 * g));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * done),
                         _mm_shuffle_epi8(lanes, control(k_shuffles.pack, m)));
        done += k_shuffles.count[m];
    }
    return done;
}

// One round at p (66 bytes readable), its units at out, or at ascii_out when
// all 64 bytes are ASCII (those stores are exact), 128 bytes of room at both.
// carry: the bytes (0-2) at p that the last round's character took; set for
// the next round.
template <bool Restore>
QOR_AVX2_TARGET inline round_end round64(const unsigned char *p, unsigned char *out,
                                         unsigned char *ascii_out, unsigned &carry,
                                         round_buffers &b) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    const uint64_t high = bits64(v0, v1);
    const uint64_t hex = Restore ? hex_mask(v0, v1) : 0;
    if ((high | hex | carry) == 0) {
        __m256i *dst = reinterpret_cast<__m256i *>(ascii_out);
        _mm256_storeu_si256(dst, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v0)));
        _mm256_storeu_si256(dst + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v0, 1)));
        _mm256_storeu_si256(dst + 2, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v1)));
        _mm256_storeu_si256(dst + 3, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v1, 1)));
        return {64, 64, cut::none, true};
    }
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 33));
    const uint64_t pair_bytes = bits64(pair_bytes32(v0), pair_bytes32(v1));
    const uint64_t pair_next = bits64(pair_bytes32(t0), pair_bytes32(t1));
    const uint64_t taken = below(carry);
    const uint64_t other = high & ~pair_bytes;
    uint64_t leads = 0;
    uint64_t starts = 0;
    uint64_t stop = 0;
    uint64_t ss3_starts = 0;
    uint64_t shifts = 0;  // SS2 and SS3 starts
    if (other == 0) [[likely]] {
        // ASCII and pairs: a run of pair bytes is a run of pairs.
        leads = pair_bytes & ~taken;
        starts = ~trail_positions(leads) & ~taken;
        stop = starts & (hex | (leads & ~pair_next));
    } else {
        // SS2 and SS3 begin characters as a pair's first byte does; the third
        // byte of an SS3 code is kept out of the runs and then out of the
        // starts.
        const uint64_t ss2 = eq(v0, v1, qor_euc::SS2);
        const uint64_t ss3 = eq(v0, v1, qor_euc::SS3);
        const uint64_t pair_after = pair_mask(p + 2);
        const uint64_t kana_next = bits64(in_range32(t0, qor_euc::KANA_FIRST, qor_euc::KANA_LAST),
                                          in_range32(t1, qor_euc::KANA_FIRST, qor_euc::KANA_LAST));
        leads = (pair_bytes | ss2 | ss3) & ~(ss3 << 2) & ~taken;
        const uint64_t firsts = ~trail_positions(leads) & ~taken;
        ss3_starts = firsts & ss3;
        starts = firsts & ~(ss3_starts << 2);
        shifts = starts & (ss2 | ss3);
        stop = starts & (hex | (other & ~(ss2 | ss3)) | (leads & ~(ss2 | ss3) & ~pair_next) |
                         (ss3 & ~(pair_next & pair_after)) | (ss2 & ~kana_next));
    }
    unsigned end = stop == 0 ? 64 : static_cast<unsigned>(_tzcnt_u64(stop));
    bool stopped = stop != 0;
    uint64_t kept = below(end);
    uint64_t doubles = starts & leads & kept;

    // Per byte: its unit (ASCII, and hiragana and katakana as the first
    // byte of a pair), and the plane-1 index of the pair it would start,
    // (row - 1) * 94 + cell - 1 from the two bytes side by side.
    const __m256i row_cell_weights = _mm256_set1_epi16(static_cast<short>(X0213_CELLS << 8 | 1));
    uint32_t fast_half[2];
    {
        const __m256i a0 = _mm256_permute4x64_epi64(v0, 0xD8);
        const __m256i a1 = _mm256_permute4x64_epi64(v1, 0xD8);
        const __m256i b0 = _mm256_permute4x64_epi64(t0, 0xD8);
        const __m256i b1 = _mm256_permute4x64_epi64(t1, 0xD8);
        const __m256i codes[4] = {_mm256_unpacklo_epi8(b0, a0), _mm256_unpackhi_epi8(b0, a0),
                                  _mm256_unpacklo_epi8(b1, a1), _mm256_unpackhi_epi8(b1, a1)};
        const __m256i widened[4] = {_mm256_cvtepu8_epi16(_mm256_castsi256_si128(v0)),
                                    _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v0, 1)),
                                    _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v1)),
                                    _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v1, 1))};
        __m256i fast[4];
        for (unsigned q = 0; q < 4; ++q) {
            const __m256i rc = _mm256_sub_epi8(codes[q], bytes32(qor_euc::PAIR_FIRST));
            _mm256_store_si256(reinterpret_cast<__m256i *>(b.idx + 16 * q),
                               _mm256_maddubs_epi16(rc, row_cell_weights));
            const __m256i h = _mm256_sub_epi16(codes[q], units16(HIRAGANA_FIRST));
            const __m256i k = _mm256_sub_epi16(codes[q], units16(KATAKANA_FIRST));
            const __m256i is_h = _mm256_cmpeq_epi16(_mm256_subs_epu16(h, units16(KANA_CELLS - 1)),
                                                    _mm256_setzero_si256());
            const __m256i is_k = _mm256_cmpeq_epi16(_mm256_subs_epu16(k, units16(KANA_CELLS - 1)),
                                                    _mm256_setzero_si256());
            const __m256i u = _mm256_blendv_epi8(
                _mm256_blendv_epi8(widened[q], _mm256_add_epi16(k, units16(KATAKANA_UNIT)), is_k),
                _mm256_add_epi16(h, units16(HIRAGANA_UNIT)), is_h);
            _mm256_store_si256(reinterpret_cast<__m256i *>(b.lanes + 16 * q), u);
            fast[q] = _mm256_or_si256(is_h, is_k);
        }
        fast_half[0] = lane_bits(fast[0], fast[1]);
        fast_half[1] = lane_bits(fast[2], fast[3]);
    }
    const uint64_t fast_bits = fast_half[0] | static_cast<uint64_t>(fast_half[1]) << 32;
    if (_mm_popcnt_u64(doubles & ~fast_bits) + 2 * _mm_popcnt_u64(doubles & shifts) > DENSE_READS)
        [[unlikely]] {
        // Mostly table reads (an SS2 or SS3 code counting three): the plain
        // kernel's loop is faster.
        carry = 0;
        return {0, static_cast<unsigned>(_tzcnt_u64(~taken)), cut::dense, false};
    }

    const uint64_t reads = doubles & ~fast_bits;
    if ((reads & shifts) == 0) [[likely]] {
        // Most rounds: the lanes as they are, packed, and then the units of
        // the other pairs from the plane table, each stored at its place in
        // the output, while each is one unit.
        const uint64_t keep = starts & kept;
        const unsigned done = pack_units(keep, b, out);
        uint64_t d = reads;
        for (; d != 0; d = _blsr_u64(d)) {
            const unsigned i = static_cast<unsigned>(_tzcnt_u64(d));
            const uint16_t v = k_pair_units[b.idx[i]];
            if (v == PAIR_SENTINEL) [[unlikely]] {
                break;
            }
            std::memcpy(out + 2 * _mm_popcnt_u64(_bzhi_u64(keep, i)), &v, 2);
        }
        if (d == 0) [[likely]] {
            // (No SS3 code here: only a pair at byte 63 carries.)
            carry = end != 64 ? 0 : static_cast<unsigned>(doubles >> 63);
            return {done, end, stopped ? cut::for_plain : cut::none, false};
        }
    }

    // The others: the pairs from the plane table into their lanes, SS2, SS3
    // and values of two units on their own, then packed.
    uint64_t seconds = 0;
    for (uint64_t d = doubles & ~fast_bits; d != 0; d = _blsr_u64(d)) {
        const unsigned i = static_cast<unsigned>(_tzcnt_u64(d));
        // (An SS2 or SS3 lane has no plane-1 index.)
        const bool shifted = (shifts >> i & 1) != 0;
        const uint16_t v = shifted ? PAIR_SENTINEL : k_pair_units[b.idx[i]];
        if (v != PAIR_SENTINEL) [[likely]] {
            b.lanes[i] = v;
            continue;
        }
        const rare r = rare_character(
            p, i, shifted ? X0213_NO_CHARACTER : _qor_tbl_jisx0208_to_ucs2[b.idx[i]], b, seconds);
        if (r != rare::taken) [[unlikely]] {
            stopped = r == rare::for_plain;
            end = i;
            kept = below(i);
            doubles &= kept;
            ss3_starts &= kept;
            break;
        }
    }

    const unsigned done = pack_units((starts & kept) | seconds, b, out);
    carry = end != 64 ? 0
                      : static_cast<unsigned>((doubles >> 63) + (ss3_starts >> 63) +
                                              ((ss3_starts >> 62) & 1));
    return {done, end, stopped ? cut::for_plain : cut::none, false};
}

// Copies n bytes from the stage to out, exactly.
QOR_AVX2_TARGET inline void copy_out(const unsigned char *from, size_t n, unsigned char *&out) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + i)));
    }
    if (i != n) {
        if (n >= 32) {
            _mm256_storeu_si256(
                reinterpret_cast<__m256i *>(out + n - 32),
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + n - 32)));
        } else {
            std::memcpy(out + i, from + i, n - i);
        }
    }
    out += n;
}

// The rounds from in while they have input and room, and why they ended
// before.
template <bool Restore>
QOR_AVX2_TARGET cut rounds(const unsigned char *&in, const unsigned char *in_end,
                           unsigned char *&out, unsigned char *out_end) {
    round_buffers b;
    const unsigned char *p = in;
    unsigned carry = 0;
    size_t staged = 0;
    cut why = cut::none;
    while (in_end - p >= ROUND_INPUT && out_end - out - static_cast<long>(staged) >= ROUND_ROOM) {
        const round_end e =
            round64<Restore>(p, b.stage + staged, staged == 0 ? out : b.stage + staged, carry, b);
        if (e.ascii && staged == 0) {
            out += 2 * e.units;
        } else {
            staged += 2 * e.units;
        }
        p += e.end;
        if (e.why != cut::none) {
            why = e.why;
            break;
        }
        if (staged > (STAGE_ROUNDS - 1) * ROUND_ROOM) {
            copy_out(b.stage, staged, out);
            staged = 0;
        }
    }
    copy_out(b.stage, staged, out);
    in = p + carry;
    return why;
}
}  // namespace

QOR_AVX2_TARGET qor_kernel_progress qor_euc_kernel_avx2(const unsigned char *in,
                                                        const unsigned char *in_end,
                                                        unsigned char *out, unsigned char *out_end,
                                                        bool restore_hex) {
    long dense_step = DENSE_BYTES;  // doubled while the rounds find only dense ones
    for (;;) {
        if (in_end - in < ROUND_INPUT || out_end - out < ROUND_ROOM) {
            return qor_euc_kernel(in, in_end, out, out_end, restore_hex);
        }
        const unsigned char *const from = in;
        const cut why = restore_hex ? rounds<true>(in, in_end, out, out_end)
                                    : rounds<false>(in, in_end, out, out_end);
        if (why == cut::none) {
            return qor_euc_kernel(in, in_end, out, out_end, restore_hex);
        }
        // What a round cannot take, with the plain kernel for a few bytes
        // (or nothing when the plain loop must take it); a dense round's
        // bytes and more.
        long step = STEP_BYTES;
        if (why == cut::dense) {
            dense_step = in - from >= 64 ? DENSE_BYTES : std::min(2 * dense_step, DENSE_MOST);
            step = dense_step;
        }
        const unsigned char *const step_end = in_end - in > step ? in + step : in_end;
        const qor_kernel_progress taken = qor_euc_kernel(in, step_end, out, out_end, restore_hex);
        if (taken.in == in) {
            return taken;
        }
        in = taken.in;
        out = taken.out;
    }
}
#endif
