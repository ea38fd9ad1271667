// The AVX2 rounds of the ISO-2022-JP-2004 encoders' fast path
// (x0213_encode_kernels.h), 16 UTF-16 units a round:
//   1. all ASCII while ASCII is in force (and, under restoring, no 'I' or
//      'N'): narrowed with one pack, 16 bytes stored, the next round;
//   2. else each unit's entry in the EUC-JIS-2004 flat table, read with two
//      gathers of eight: ASCII lanes (the unit itself), positions of plane 1
//      (both bytes A1-FE), and what the round does not take (special
//      entries, halfwidth katakana; plane 2 is special in that table); for
//      the positions of plane 1, their bit in the table of the JIS X 0208
//      subset, read with two more gathers;
//   3. the round takes the lanes before the first stop: a lane neither ASCII
//      nor of plane 1, the lane before a special entry (a base letter before
//      its mark), 'I' or 'N' under restoring, and lane 15 when the unit
//      after the round is special, as the other forms' rounds do;
//   4. each lane's set, from masks of two bits a lane: ASCII for ASCII,
//      plane 1 for its positions outside the subset and for a run of the
//      subset that follows one (or plane 1 in force before the round), JIS
//      X 0208 for the other positions of the subset; the lanes whose set is
//      not the one before them are designated;
//   5. a round without a designation and without ASCII: the entries less bit
//      7 of each byte, first byte first, 32 bytes stored at once; any other:
//      lane by lane, a word with the lane's designation (or none) stored
//      whole and the character's byte or bytes after it, out moved past what
//      the lane keeps. The input cursor moves by a constant 32 bytes when
//      nothing stops.
// A round stops before the first unit it does not take; the frame's step
// writes that unit (and any designation it needs), and the rounds go on in
// the set it leaves in force.
#include "x0213_encode_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cstring>

#include "x0213_flat_avx2.h"

namespace {

using namespace qor_flat_avx2;

template <bool Restoring>
QOR_ROUNDS_AVX2 inline unsigned hex_starts(__m256i v) {
    if constexpr (!Restoring) {
        return 0;
    }
    return static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi16(v, units16('I')), _mm256_cmpeq_epi16(v, units16('N')))));
}

// Whether each lane's position of plane 1 (EUC bytes, first high) may be
// written after ESC $ B, looked up: its bit in the subset table, one bit a
// position at (row - 1) * 94 + cell - 1, read as 32-bit words. Lanes
// outside plane 1 read the first word: their answer is not used.
QOR_ROUNDS_AVX2 inline __m256i subset_bits_of(__m256i codes, __m256i plane1, const uint8_t *bits) {
    const __m256i row = _mm256_sub_epi16(_mm256_srli_epi16(codes, 8), units16(0xA1));
    const __m256i cell = _mm256_sub_epi16(_mm256_and_si256(codes, units16(0xFF)), units16(0xA1));
    const __m256i at =
        _mm256_and_si256(_mm256_add_epi16(_mm256_mullo_epi16(row, units16(94)), cell), plane1);
    __m256i lo, hi;
    gather16<4>(_mm256_srli_epi16(at, 5), bits, lo, hi);
    const __m256i shift = _mm256_and_si256(at, units16(31));
    const __m256i one = _mm256_set1_epi32(1);
    lo = _mm256_and_si256(
        _mm256_srlv_epi32(lo, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(shift))), one);
    hi = _mm256_and_si256(
        _mm256_srlv_epi32(hi, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(shift, 1))), one);
    return _mm256_cmpeq_epi16(narrow16(lo, hi), units16(1));
}

// The same in registers where the row allows (qor_iso2022jp_subset_rows):
// the row's limit read with six byte shuffles of 16 rows each, the cell
// against it, the changed positions compared; the rows of another shape
// looked up, when a lane holds one.
// The rows' limits and the changed positions in vectors, made once a call.
struct subset_vectors {
    __m256i limits[sizeof qor_iso2022jp_subset_rows::limit / 16];
    __m256i changed[sizeof qor_iso2022jp_subset_rows::changed / 2];
};

QOR_ROUNDS_AVX2 inline subset_vectors vectors_of(const qor_iso2022jp_subset_rows &rows) {
    subset_vectors v;
    for (unsigned t = 0; t < sizeof v.limits / sizeof v.limits[0]; ++t) {
        v.limits[t] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows.limit + 16 * t)));
    }
    for (unsigned i = 0; i < sizeof v.changed / sizeof v.changed[0]; ++i) {
        v.changed[i] = units16(rows.changed[i]);
    }
    return v;
}

QOR_ROUNDS_AVX2 inline __m256i in_subset(__m256i codes, __m256i plane1, const uint8_t *bits,
                                         const subset_vectors &rows) {
    // Row and cell 1-94 in lanes of plane 1 (anything in the others).
    const __m256i row = _mm256_sub_epi16(_mm256_srli_epi16(codes, 8), units16(0xA0));
    const __m256i cell = _mm256_sub_epi16(_mm256_and_si256(codes, units16(0xFF)), units16(0xA0));
    const __m256i low = _mm256_and_si256(row, units16(15));
    const __m256i high = _mm256_srli_epi16(row, 4);
    __m256i limit = _mm256_setzero_si256();
    for (unsigned t = 0; t < sizeof rows.limits / sizeof rows.limits[0]; ++t) {
        limit = _mm256_blendv_epi8(limit, _mm256_shuffle_epi8(rows.limits[t], low),
                                   _mm256_cmpeq_epi16(high, units16(t)));
    }
    // The high byte of each lane read the table's first entry.
    limit = _mm256_and_si256(limit, units16(0xFF));
    const __m256i other_shape = _mm256_cmpeq_epi16(limit, units16(0xFF));
    __m256i changed = _mm256_setzero_si256();
    for (const __m256i &code : rows.changed) {
        changed = _mm256_or_si256(changed, _mm256_cmpeq_epi16(codes, code));
    }
    const __m256i in =
        _mm256_andnot_si256(_mm256_or_si256(changed, other_shape),
                            _mm256_cmpgt_epi16(_mm256_add_epi16(limit, units16(1)), cell));
    const __m256i look_up = _mm256_and_si256(other_shape, plane1);
    if (__builtin_expect(_mm256_testz_si256(look_up, look_up), 1)) {
        return in;
    }
    return _mm256_blendv_epi8(in, subset_bits_of(codes, plane1, bits), look_up);
}

// What a lane writes, by its kind: its set (QOR_ISO2022JP_ROUNDS_*), plus 3
// when the set is designated before it; 6 for a lane the round does not
// take. The designation's bytes in a word, their number, and the lane's.
constexpr unsigned k_not_taken = 6;
constexpr uint64_t k_prefix[7] = {0, 0, 0, 0x42281B, 0x42241B, 0x5128241B, 0};
constexpr uint8_t k_prefix_bytes[7] = {0, 0, 0, 3, 3, 4, 0};
constexpr uint8_t k_lane_bytes[7] = {1, 2, 2, 4, 5, 6, 0};

// The round's masks, two bits a lane as movemask gives them (lane i at bits
// 2i and 2i + 1).
constexpr uint32_t k_low_bits = 0x55555555;

// The lanes of a run of the JIS X 0208 positions (subset) that follow
// plane 1 (a lane of plane_only, or the set in force before the round when
// plane1_before): the positions that stay in plane 1.
inline uint32_t kept_in_plane1(uint32_t subset, uint32_t plane_only, bool plane1_before) {
    // The first lane of each such run, one bit; the add carries through the
    // run and past it, and the lanes it cleared are the run.
    const uint64_t run = subset;
    const uint64_t first = ((uint64_t{plane_only} << 2) | plane1_before) & run & k_low_bits;
    return static_cast<uint32_t>(((run + first) ^ run) & run);
}

// The lanes of a mask of two bits a lane, as 16-bit lanes all ones or zero.
QOR_ROUNDS_AVX2 inline __m256i lanes_of(uint32_t mask) {
    // Lanes 0-7 read the mask's low half, lanes 8-15 its high half.
    const __m256i halves =
        _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(mask)),
                            _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 3,
                                             2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3));
    const __m256i bit = _mm256_setr_epi16(1, 4, 16, 64, 256, 1024, 4096, 16384, 1, 4, 16, 64, 256,
                                          1024, 4096, 16384);
    return _mm256_cmpeq_epi16(_mm256_and_si256(halves, bit), bit);
}

template <bool Restoring>
QOR_ROUNDS_AVX2 void rounds(const unsigned char *&in_ref, const unsigned char *in_end,
                            unsigned char *&out_ref, const unsigned char *out_end,
                            const uint16_t *flat, const uint8_t *bits,
                            const qor_iso2022jp_subset_rows &rows, unsigned &set_ref) {
    // A round keeps at most six bytes a lane (a designation and two bytes),
    // and stores eight at the last.
    constexpr ptrdiff_t room_needed = 15 * 6 + 8;
    const unsigned char *in = in_ref;
    unsigned char *out = out_ref;
    unsigned set = set_ref;
    const subset_vectors subset_rows = vectors_of(rows);
    const __m256i special = units16(X0213_FLAT_SPECIAL);
    const __m256i ascii_top = units16(0x7F);
    // Swaps the bytes of each 16-bit lane: first byte first.
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                          0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    while (in_end - in >= QOR_X0213_ROUND_INPUT && out_end - out >= room_needed) {
        if (set == QOR_ISO2022JP_ROUNDS_ASCII && !Restoring) {
            // An ASCII run: one bound for both cursors, which it moves alike.
            const ptrdiff_t rounds_by_input = (in_end - in - QOR_X0213_ROUND_INPUT) / 32;
            const ptrdiff_t rounds_by_room = (out_end - out - room_needed) / 16;
            const unsigned char *const last =
                in + 32 * (rounds_by_input < rounds_by_room ? rounds_by_input : rounds_by_room);
            while (in <= last) {
                const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
                if (!_mm256_testz_si256(w, units16(0xFF80))) {
                    break;
                }
                _mm_storeu_si128(
                    reinterpret_cast<__m128i *>(out),
                    _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
                in += 32;
                out += 16;
            }
            if (in > last) {
                continue;
            }
        }
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
        const unsigned hex = hex_starts<Restoring>(v);
        const __m256i ascii_lanes = _mm256_cmpeq_epi16(_mm256_max_epu16(v, ascii_top), ascii_top);
        const uint32_t ascii = static_cast<uint32_t>(_mm256_movemask_epi8(ascii_lanes));
        if (set == QOR_ISO2022JP_ROUNDS_ASCII && ascii == ~0u && hex == 0) {
            _mm_storeu_si128(
                reinterpret_cast<__m128i *>(out),
                _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
            in += 32;
            out += 16;
            continue;
        }
        const __m256i codes = entries(flat_places(v), flat);
        // A position of plane 1: first byte A1-FE (the second then is too);
        // special entries are FFFF.
        const __m256i first = _mm256_srli_epi16(codes, 8);
        const __m256i plane1_lanes = _mm256_andnot_si256(_mm256_cmpeq_epi16(first, units16(0xFF)),
                                                         _mm256_cmpgt_epi16(first, units16(0xA0)));
        const uint32_t plane1 = static_cast<uint32_t>(_mm256_movemask_epi8(plane1_lanes));
        const uint32_t subset =
            plane1 == 0 ? 0
                        : static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
                              plane1_lanes, in_subset(codes, plane1_lanes, bits, subset_rows))));
        const uint32_t specials =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(codes, special)));
        const unsigned next = in[32] | (in[33] << 8);
        const uint32_t next_special = flat[x0213_flat_index(next)] == X0213_FLAT_SPECIAL;
        const uint32_t stop = ~(ascii | plane1) | specials >> 2 | hex | next_special << 30;
        // The lanes below the first stop's low bit (all when none stops).
        const uint32_t taken = (stop & (0u - stop)) - 1u;
        // The set of each lane: ASCII for ASCII; plane 1 for its positions
        // outside the subset, and for those of the subset after one of them
        // (or after plane 1 in force); JIS X 0208 for the other positions
        // of the subset.
        const uint32_t plane_only = plane1 & ~subset;
        const uint32_t in_plane1 =
            (plane_only | kept_in_plane1(subset, plane_only, set == QOR_ISO2022JP_ROUNDS_PLANE1)) &
            taken;
        const uint32_t in_jisx0208 = subset & ~in_plane1 & taken;
        const uint32_t in_ascii = ascii & taken;
        // A designation where a lane's set is not the one before it.
        auto before = [set](uint32_t lanes, unsigned of) {
            return lanes << 2 | (set == of ? 3u : 0u);
        };
        const uint32_t designated =
            (in_ascii & ~before(in_ascii, QOR_ISO2022JP_ROUNDS_ASCII)) |
            (in_jisx0208 & ~before(in_jisx0208, QOR_ISO2022JP_ROUNDS_JISX0208)) |
            (in_plane1 & ~before(in_plane1, QOR_ISO2022JP_ROUNDS_PLANE1));
        const __m256i gl = _mm256_and_si256(_mm256_shuffle_epi8(codes, swap), units16(0x7F7F));
        if (designated == 0 && stop == 0 && in_ascii == 0) {
            // Every lane two bytes of the set in force.
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), gl);
            in += 32;
            out += 32;
            continue;
        }
        // Lane by lane: each lane's kind, then its designation stored whole
        // and its character after it, out moved past what the lane keeps
        // (nothing past the lanes taken).
        const __m256i jisx0208_lanes = lanes_of(in_jisx0208);
        const __m256i plane1_kept = lanes_of(in_plane1);
        const __m256i kinds16 = _mm256_blendv_epi8(
            units16(k_not_taken),
            _mm256_add_epi16(_mm256_or_si256(_mm256_and_si256(jisx0208_lanes, units16(1)),
                                             _mm256_and_si256(plane1_kept, units16(2))),
                             _mm256_and_si256(lanes_of(designated), units16(3))),
            lanes_of(taken));
        alignas(16) uint8_t kinds[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(kinds),
                        _mm_packus_epi16(_mm256_castsi256_si128(kinds16),
                                         _mm256_extracti128_si256(kinds16, 1)));
        alignas(32) uint16_t chars[16];
        _mm256_store_si256(reinterpret_cast<__m256i *>(chars),
                           _mm256_blendv_epi8(gl, v, ascii_lanes));
#pragma GCC unroll 16
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned k = kinds[i];
            std::memcpy(out, &k_prefix[k], 8);
            std::memcpy(out + k_prefix_bytes[k], &chars[i], 2);
            out += k_lane_bytes[k];
        }
        // The last lane's set, from the masks (not from kinds, which would
        // make the next round wait for this one's stores).
        auto set_at = [&](unsigned lane) {
            return ((in_jisx0208 >> 2 * lane) & 1) | ((in_plane1 >> 2 * lane) & 1) << 1;
        };
        if (stop == 0) {
            // A constant move, so that the next round's loads and gathers
            // need not wait for this round's.
            set = set_at(15);
            in += 32;
            continue;
        }
        const unsigned n = static_cast<unsigned>(__builtin_ctz(stop)) / 2;
        if (n != 0) {
            set = set_at(n - 1);
        }
        in += 2 * n;
        break;
    }
    in_ref = in;
    out_ref = out;
    set_ref = set;
}

}  // namespace

void qor_iso2022jp_utf16_rounds_avx2(const unsigned char *&in, const unsigned char *in_end,
                                     unsigned char *&out, const unsigned char *out_end,
                                     const uint16_t *flat, const uint8_t *subset_bits,
                                     const qor_iso2022jp_subset_rows &subset_rows,
                                     unsigned &in_force, bool restoring) {
    if (restoring) {
        rounds<true>(in, in_end, out, out_end, flat, subset_bits, subset_rows, in_force);
    } else {
        rounds<false>(in, in_end, out, out_end, flat, subset_bits, subset_rows, in_force);
    }
}

#endif
