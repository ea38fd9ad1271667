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
//
// UTF-8, in chunks of up to 256 characters: the characters of one to three
// bytes read in windows of 16 bytes into UTF-16 units in a buffer, over
// which the frame runs the UTF-16 rounds, moving the input past the UTF-8 of
// the units they took. A window takes the characters that start and end in it
// (up to K, the first lead byte of a character that does not end in it, or
// 16), with its structure checked over bytes 0..K inclusive: a character
// that runs into the lead byte at K is caught there. A window that fails
// the check (a byte that starts no character of one to three bytes, a
// missing or stray continuation byte, an overlong form) ends the chunk
// before it. The buffer ends in special units, so the rounds stop before
// the chunk's last character, whose next character they cannot see.
#include "x0213_encode_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <array>

#include "x0213_flat_avx2.h"

namespace {

using namespace qor_flat_avx2;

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

// The byte shuffle that left-packs the 16-bit lanes of a mask of eight.
struct lane_pack_table {
    alignas(16) uint8_t control[256][16];
};

constexpr lane_pack_table make_lane_packs() {
    lane_pack_table t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned at = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((mask >> lane) & 1) {
                t.control[mask][at++] = static_cast<uint8_t>(2 * lane);
                t.control[mask][at++] = static_cast<uint8_t>(2 * lane + 1);
            }
        }
        while (at < 16) {
            t.control[mask][at++] = 0x80;
        }
    }
    return t;
}

constexpr lane_pack_table k_lane_packs = make_lane_packs();

QOR_ROUNDS_AVX2 inline unsigned byte_mask(__m128i v, unsigned mask_bits, unsigned value) {
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(mask_bits))),
                       _mm_set1_epi8(static_cast<char>(value)))));
}

// Reads the chunk at in (at least 18 bytes a window before in_end).
QOR_ROUNDS_AVX2 void read_chunk(const unsigned char *in, const unsigned char *in_end,
                                qor_x0213_utf8_chunk &c) {
    constexpr unsigned k_chunk = QOR_X0213_UTF8_CHUNK;
    c.count = 0;
    c.windows = 0;
    const unsigned char *p = in;
    while (in_end - p >= 18 && c.count + 16 <= k_chunk) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v0));
        c.units_before[c.windows] = static_cast<uint16_t>(c.count);
        c.bytes_before[c.windows] = static_cast<uint16_t>(p - in);
        if (high == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(c.units + c.count),
                                _mm256_cvtepu8_epi16(v0));
            c.count += 16;
            p += 16;
            ++c.windows;
            continue;
        }
        const unsigned cont = byte_mask(v0, 0xC0, 0x80);
        const unsigned lead2 = byte_mask(v0, 0xE0, 0xC0);
        const unsigned lead3 = byte_mask(v0, 0xF0, 0xE0);
        const unsigned starts = (~high & 0xFFFF) | lead2 | lead3;
        // A lead of two bytes at 15, or of three at 14 or 15, ends no
        // character here: the window ends before the first of them.
        const unsigned misfit = (lead2 & 0x8000) | (lead3 & 0xC000);
        const unsigned end = misfit != 0 ? static_cast<unsigned>(__builtin_ctz(misfit)) : 16;
        const unsigned expect = (lead2 | lead3) << 1 | lead3 << 2;
        // C0 and C1 lead overlong forms only.
        const unsigned overlong2 = byte_mask(v0, 0xFE, 0xC0);
        const unsigned bad =
            (((cont ^ expect) | (~(starts | cont) & 0xFFFF)) | overlong2) & ((2u << end) - 1);
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2));
        const __m256i b0 = _mm256_cvtepu8_epi16(v0);
        const __m256i t1 = _mm256_and_si256(_mm256_cvtepu8_epi16(v1), units16(0x3F));
        const __m256i t2 = _mm256_and_si256(_mm256_cvtepu8_epi16(v2), units16(0x3F));
        const __m256i cp2 =
            _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b0, units16(0x1F)), 6), t1);
        const __m256i cp3 = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi16(b0, 12), _mm256_slli_epi16(t1, 6)), t2);
        const __m256i is2 = _mm256_cmpeq_epi16(_mm256_and_si256(b0, units16(0xE0)), units16(0xC0));
        const __m256i is3 = _mm256_cmpeq_epi16(_mm256_and_si256(b0, units16(0xF0)), units16(0xE0));
        const __m256i cp = _mm256_blendv_epi8(_mm256_blendv_epi8(b0, cp2, is2), cp3, is3);
        // A three-byte form below U+0800 is overlong.
        const __m256i low3 =
            _mm256_andnot_si256(_mm256_cmpeq_epi16(_mm256_max_epu16(cp, units16(0x800)), cp), is3);
        const unsigned overlong3 = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_packs_epi16(_mm256_castsi256_si128(low3), _mm256_extracti128_si256(low3, 1))));
        if ((bad | (overlong3 & ((1u << end) - 1))) != 0) {
            break;
        }
        const unsigned keep = starts & ((1u << end) - 1);
        const __m256i control = _mm256_loadu2_m128i(
            reinterpret_cast<const __m128i *>(k_lane_packs.control[keep >> 8]),
            reinterpret_cast<const __m128i *>(k_lane_packs.control[keep & 0xFF]));
        const __m256i packed = _mm256_shuffle_epi8(cp, control);
        const unsigned first = static_cast<unsigned>(_mm_popcnt_u32(keep & 0xFF));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c.units + c.count),
                         _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c.units + c.count + first),
                         _mm256_extracti128_si256(packed, 1));
        c.count += static_cast<unsigned>(_mm_popcnt_u32(keep));
        p += end;
        ++c.windows;
    }
    c.units_before[c.windows] = static_cast<uint16_t>(c.count);
    c.bytes_before[c.windows] = static_cast<uint16_t>(p - in);
    // The pad: units without a code, so special.
    static_assert(QOR_X0213_UTF8_PAD == 32);
    const __m256i pad = units16(0xFFFF);
    for (unsigned i = 0; i < QOR_X0213_UTF8_PAD; i += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c.units + c.count + i), pad);
    }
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

void qor_x0213_utf8_chunk_avx2(const unsigned char *in, const unsigned char *in_end,
                               qor_x0213_utf8_chunk &c) {
    read_chunk(in, in_end, c);
}

size_t qor_x0213_utf8_chunk_bytes(const qor_x0213_utf8_chunk &c, unsigned n) {
    unsigned w = 0;
    while (w < c.windows && c.units_before[w + 1] <= n) {
        ++w;
    }
    size_t bytes = c.bytes_before[w];
    for (unsigned i = c.units_before[w]; i < n; ++i) {
        bytes += 1 + (c.units[i] >= 0x80) + (c.units[i] >= 0x800);
    }
    return bytes;
}

#endif
