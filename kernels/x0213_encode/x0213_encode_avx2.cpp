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
// UTF-8, in registers, no buffer between the reading and the rounds:
//   1. a run of three-byte characters (the lead byte at in is E0-EF): 16
//      characters in 48 bytes, else 8 in 24, each in a 32-bit lane by one
//      fixed byte shuffle a 128-bit half, checked lane by lane (a lead byte
//      E0-EF, two continuation bytes, not overlong); the other rounds when
//      the first 8 are not all such;
//   2. a window of 32 bytes: all ASCII (and, under restoring, no 'I' or
//      'N'), copied; else the structure, a bit a byte (ASCII, leads of two
//      and three bytes, continuation bytes), and the characters that start
//      in it, up to 16, and end in it: up to K, the first lead byte of a
//      character that does not end in it, the 17th start, or 32. The
//      structure is checked over bytes 0..K inclusive, so that a character
//      that runs into the lead byte at K is caught there; at the first
//      fault (a byte that starts no character of one to three bytes, a
//      missing or stray continuation byte) the window ends before the last
//      character that starts ahead of it. The places of the starts, from a
//      table by each byte of the mask, pick each character's three bytes
//      into its lane in order (a shuffle of each 16-byte half and a blend);
//   3. in both, the code points go through the UTF-16 round's places,
//      gathers, stops and packed stores; an overlong form and, under
//      restoring, 'I' or 'N' stop the round too (encoded surrogates have
//      special entries). The last character is held back when it is a kana
//      base letter and the kana mark follows (every other base letter is
//      special). The input cursor moves by K, or 48 or 24 bytes, which
//      depend on the loaded bytes only, not on the gathered entries.
// The frame's step, with the one UTF-8 reader, takes whatever a round stops
// before: a character of four bytes, ill-formed bytes, a surrogate, a
// special entry.
#include "x0213_encode_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <array>
#include <cstring>

#include "x0213_flat_avx2.h"
#include "x0213_marks.h"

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

// The places of the set bits of each mask of eight, as bytes from the
// lowest; zero past them.
struct bit_places_table {
    uint64_t places[256];
};

constexpr bit_places_table make_bit_places() {
    bit_places_table t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned at = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((mask >> bit) & 1) {
                t.places[mask] |= uint64_t{bit} << (8 * at++);
            }
        }
    }
    return t;
}

constexpr bit_places_table k_bit_places = make_bit_places();

// A window of 32 bytes: from k_byte_moves + 16 - n, the byte shuffle that
// moves the low 8 bytes of a register up by n (0-16), zero elsewhere.
constexpr unsigned char k_byte_moves[40] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0,    1,    2,    3,    4,    5,    6,    7,    0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// The bits of mask below bit n (0-32).
inline unsigned below(unsigned mask, unsigned n) {
    return mask & static_cast<unsigned>((uint64_t{1} << n) - 1);
}

// The constants of the UTF-8 rounds, made once a call and then read from
// memory: the compiler would otherwise rebuild each from an immediate in
// every round (three instructions each), for want of registers.
struct utf8_splats {
    __m256i b80, bc0, be0, bf0, b0f, bI, bN;  // bytes
    __m256i w1f, w3f, w80, wc0, we0, wf0, w800, wI, wN, kana_first, kana_end;
    __m256i high_first, low_end, distance, gap;  // flat_places
    __m256i low16, d3f, d0fc0, df000, d800, dform, dwant, d_high, d_low, d_distance, d_gap;
};

QOR_ROUNDS_AVX2 inline void make_splats(utf8_splats &k) {
    auto b = [](unsigned x) { return static_cast<char>(x); };
    k.b80 = _mm256_set1_epi8(b(0x80));
    k.bc0 = _mm256_set1_epi8(b(0xC0));
    k.be0 = _mm256_set1_epi8(b(0xE0));
    k.bf0 = _mm256_set1_epi8(b(0xF0));
    k.b0f = _mm256_set1_epi8(15);
    k.bI = _mm256_set1_epi8('I');
    k.bN = _mm256_set1_epi8('N');
    k.w1f = units16(0x1F);
    k.w3f = units16(0x3F);
    k.w80 = units16(0x80);
    k.wc0 = units16(0xC0);
    k.we0 = units16(0xE0);
    k.wf0 = units16(0xF0);
    k.w800 = units16(0x800);
    k.wI = units16('I');
    k.wN = units16('N');
    k.kana_first = units16(X0213_KANA_BASE_FIRST);
    k.kana_end = units16(X0213_KANA_BASE_LAST + 1);
    k.high_first = units16(X0213_FLAT_HIGH_FIRST);
    k.low_end = units16(X0213_FLAT_LOW_END);
    k.distance = units16(X0213_FLAT_HIGH_FIRST - X0213_FLAT_LOW_END);
    k.gap = units16(X0213_FLAT_GAP);
    k.low16 = _mm256_set1_epi32(0xFFFF);
    k.d3f = _mm256_set1_epi32(0x3F);
    k.d0fc0 = _mm256_set1_epi32(0x0FC0);
    k.df000 = _mm256_set1_epi32(0xF000);
    k.d800 = _mm256_set1_epi32(0x800);
    k.dform = _mm256_set1_epi32(0xF0C0C0);
    k.dwant = _mm256_set1_epi32(0xE08080);
    k.d_high = _mm256_set1_epi32(X0213_FLAT_HIGH_FIRST - 1);
    k.d_low = _mm256_set1_epi32(X0213_FLAT_LOW_END - 1);
    k.d_distance = _mm256_set1_epi32(X0213_FLAT_HIGH_FIRST - X0213_FLAT_LOW_END);
    k.d_gap = _mm256_set1_epi32(X0213_FLAT_GAP);
    asm("" : "+m"(k));
}

// The stop bits of the last of count characters (cp, 16-bit lanes) when it
// is a kana base letter and the character at next (3 bytes or more before
// the input's end) is its mark: the pair goes to the step. Every other base
// letter and every mark has a special entry, which stops the round before
// the character in front of it.
QOR_ROUNDS_AVX2 inline unsigned kana_before_mark(__m256i cp, unsigned count,
                                                 const unsigned char *next, const utf8_splats &k) {
    static_assert(X0213_KANA_MARK >= 0x800 && X0213_KANA_MARK <= 0xFFFF);
    static_assert(X0213_KANA_BASE_LAST < 0x8000);  // signed compares
    const __m256i kana = _mm256_andnot_si256(_mm256_cmpgt_epi16(k.kana_first, cp),
                                             _mm256_cmpgt_epi16(k.kana_end, cp));
    // Without a branch: whether the last one is kana is a coin toss in
    // kana text.
    const unsigned last = static_cast<unsigned>(_mm256_movemask_epi8(kana)) & 3u << (2 * count - 2);
    const bool mark = (next[0] == (0xE0 | X0213_KANA_MARK >> 12)) &
                      (next[1] == (0x80 | ((X0213_KANA_MARK >> 6) & 0x3F))) &
                      (next[2] == (0x80 | (X0213_KANA_MARK & 0x3F)));
    return last & (0u - static_cast<unsigned>(mark));
}

// The bits of the bytes of v whose bits in mask are value.
QOR_ROUNDS_AVX2 inline unsigned byte_bits(__m256i v, __m256i mask, __m256i value) {
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, mask), value)));
}

// The bytes of p at the places at (0-31; upper: those from 16 on) as 16-bit
// lanes.
QOR_ROUNDS_AVX2 inline __m256i fetch_bytes(const unsigned char *p, __m128i at, __m128i upper) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    return _mm256_cvtepu8_epi16(
        _mm_blendv_epi8(_mm_shuffle_epi8(lo, at), _mm_shuffle_epi8(hi, at), upper));
}

// The round's end for count characters with entries codes, stop bits stop
// (two a lane) and the places of their first bytes at: the kept lanes'
// bytes stored, in and out moved past them; whether the next round may
// follow.
QOR_ROUNDS_AVX2 inline bool utf8_keep(const unsigned char *&in, unsigned char *&out, __m256i codes,
                                      unsigned count, unsigned stop, unsigned end,
                                      const unsigned char *at) {
    if (__builtin_expect(stop == 0, 1)) {
        out += store_entries(codes, count, out);
        in += end;
        return true;
    }
    // Stopped before character n: the bytes before it, the place it starts.
    const unsigned n = static_cast<unsigned>(__builtin_ctz(stop)) / 2;
    out += store_entries(codes, n, out);
    in += at[n];
    return false;
}

// One window at in (with 64 bytes of input and 48 of room): the characters
// that start in its 32 bytes, up to 16; their entries stored at out (32
// bytes stored), in and out moved past those taken. Returns whether the
// next window may follow (false: stopped before a character not taken).
template <bool Restoring>
QOR_ROUNDS_AVX2 inline bool utf8_window(const unsigned char *&in, unsigned char *&out,
                                        const uint16_t *flat, const utf8_splats &k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    unsigned hex_bytes = 0;
    if constexpr (Restoring) {
        hex_bytes = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, k.bI), _mm256_cmpeq_epi8(v, k.bN))));
    }
    const unsigned high = static_cast<unsigned>(_mm256_movemask_epi8(v));
    if ((high | hex_bytes) == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), v);
        in += 32;
        out += 32;
        return true;
    }
    // The structure, a bit a byte.
    const unsigned cont = byte_bits(v, k.bc0, k.b80);
    const unsigned lead2 = byte_bits(v, k.be0, k.bc0);
    const unsigned lead3 = byte_bits(v, k.bf0, k.be0);
    const unsigned starts = ~high | lead2 | lead3;
    // A lead of two bytes at 31, or of three at 30 or 31, ends no character
    // here: the window ends before the first of them.
    const unsigned misfit = (lead2 & 0x80000000u) | (lead3 & 0xC0000000u);
    unsigned end = misfit != 0 ? static_cast<unsigned>(__builtin_ctz(misfit)) : 32;
    // The places of the starts before end, as bytes: the first 16 of them,
    // and the 17th, which ends the window when there are more.
    const unsigned first = below(starts, end);
    alignas(32) unsigned char at_bytes[48];
    _mm256_store_si256(reinterpret_cast<__m256i *>(at_bytes), _mm256_setzero_si256());
    unsigned total = 0;
    // The first 16 places also in registers: a load of the 16 bytes just
    // stored would wait for the stores to drain.
    __m128i at = _mm_setzero_si128();
#pragma GCC unroll 4
    for (unsigned q = 0; q < 4; ++q) {
        const unsigned part = (first >> (8 * q)) & 0xFF;
        const unsigned bits = static_cast<unsigned>(_mm_popcnt_u32(part));
        // The part's places moved by 8 q, its zeros past them kept.
        const uint64_t places =
            k_bit_places.places[part] +
            ((0x0101010101010101u * (8 * q)) & (bits != 0 ? ~uint64_t{0} >> (64 - 8 * bits) : 0));
        std::memcpy(at_bytes + total, &places, 8);
        const __m128i moved = _mm_shuffle_epi8(_mm_cvtsi64_si128(static_cast<long long>(places)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                                   k_byte_moves + 16 - (total < 16 ? total : 16))));
        at = _mm_or_si128(at, moved);
        total += bits;
    }
    unsigned count = total;
    if (total > 16) {
        count = 16;
        end = at_bytes[16];
    }
    // Checked over bytes 0..end inclusive: a character that runs into the
    // lead byte at end is caught there. At the first fault the window ends
    // before the last character that starts ahead of it.
    const uint64_t expect = (uint64_t{lead2 | lead3} << 1) | (uint64_t{lead3} << 2);
    const uint64_t bad =
        ((cont ^ expect) | uint64_t{~(starts | cont)}) & ((uint64_t{2} << end) - 1);
    if (bad != 0) {
        const unsigned before = below(starts, static_cast<unsigned>(__builtin_ctzll(bad)));
        if (before == 0) {
            return false;
        }
        end = 31 - static_cast<unsigned>(__builtin_clz(before));
        count = static_cast<unsigned>(_mm_popcnt_u32(below(starts, end)));
        if (count == 0) {
            return false;
        }
    }
    // Each character's first, second and third byte, in its lane, in order.
    const __m128i upper = _mm_cmpgt_epi8(at, _mm256_castsi256_si128(k.b0f));
    const __m256i b0 = fetch_bytes(in, at, upper);
    const __m256i t1 = _mm256_and_si256(fetch_bytes(in + 1, at, upper), k.w3f);
    const __m256i t2 = _mm256_and_si256(fetch_bytes(in + 2, at, upper), k.w3f);
    const __m256i cp2 = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b0, k.w1f), 6), t1);
    const __m256i cp3 =
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(b0, 12), _mm256_slli_epi16(t1, 6)), t2);
    const __m256i is2 = _mm256_cmpeq_epi16(_mm256_and_si256(b0, k.we0), k.wc0);
    const __m256i is3 = _mm256_cmpeq_epi16(_mm256_and_si256(b0, k.wf0), k.we0);
    const __m256i cp = _mm256_blendv_epi8(_mm256_blendv_epi8(b0, cp2, is2), cp3, is3);
    // An overlong form (two bytes below U+0080, three below U+0800) stops
    // the round, as 'I' and 'N' under restoring do; encoded surrogates have
    // special entries.
    const __m256i low2 =
        _mm256_andnot_si256(_mm256_cmpeq_epi16(_mm256_max_epu16(cp, k.w80), cp), is2);
    const __m256i low3 =
        _mm256_andnot_si256(_mm256_cmpeq_epi16(_mm256_max_epu16(cp, k.w800), cp), is3);
    __m256i halt = _mm256_or_si256(low2, low3);
    if constexpr (Restoring) {
        halt = _mm256_or_si256(
            halt, _mm256_or_si256(_mm256_cmpeq_epi16(cp, k.wI), _mm256_cmpeq_epi16(cp, k.wN)));
    }
    const __m256i codes =
        entries(flat_places(cp, k.high_first, k.low_end, k.distance, k.gap), flat, k.low16);
    // Two bits a lane, as movemask gives them; none from the lanes past the
    // characters.
    const __m256i special = _mm256_cmpeq_epi16(codes, _mm256_cmpeq_epi16(codes, codes));
    const unsigned specials =
        below(static_cast<unsigned>(_mm256_movemask_epi8(special)), 2 * count);
    const unsigned stop = specials | specials >> 2 |
                          below(static_cast<unsigned>(_mm256_movemask_epi8(halt)), 2 * count) |
                          kana_before_mark(cp, count, in + end, k);
    return utf8_keep(in, out, codes, count, stop, end, at_bytes);
}

// The code points of four three-byte characters in each 128-bit half of
// v (12 bytes a half), one a 32-bit lane, with a mask of the lanes whose
// bytes are a lead byte E0-EF and two continuation bytes and whose value is
// not an overlong form (from U+0800 on).
QOR_ROUNDS_AVX2 inline __m256i three_byte_lanes(__m256i v, __m256i &well_formed,
                                                const utf8_splats &k) {
    // Each character's bytes, the first one highest: 0x00LLCCCC.
    const __m256i take = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2,
                                          1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m256i x = _mm256_shuffle_epi8(v, take);
    const __m256i cp =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(x, 4), k.df000),
                                        _mm256_and_si256(_mm256_srli_epi32(x, 2), k.d0fc0)),
                        _mm256_and_si256(x, k.d3f));
    well_formed = _mm256_andnot_si256(_mm256_cmpgt_epi32(k.d800, cp),
                                      _mm256_cmpeq_epi32(_mm256_and_si256(x, k.dform), k.dwant));
    return cp;
}

// The place of each code point (32-bit lanes, below U+10000) in the flat
// table, as x0213_flat_index gives it.
QOR_ROUNDS_AVX2 inline __m256i flat_places32(__m256i cp, const utf8_splats &k) {
    const __m256i high = _mm256_cmpgt_epi32(cp, k.d_high);
    const __m256i past_low = _mm256_cmpgt_epi32(cp, k.d_low);
    const __m256i moved = _mm256_sub_epi32(cp, _mm256_and_si256(high, k.d_distance));
    return _mm256_blendv_epi8(moved, k.d_gap, _mm256_andnot_si256(high, past_low));
}

// The places of the first bytes of 16 three-byte characters.
constexpr unsigned char k_three_byte_places[16] = {0,  3,  6,  9,  12, 15, 18, 21,
                                                   24, 27, 30, 33, 36, 39, 42, 45};

// A run of three-byte characters at in (with 64 bytes of input and 48 of
// room): 16 characters (48 bytes) or, where those are not all three-byte
// ones, 8 (24 bytes), decoded by fixed shuffles, with the window's stops.
// Returns 1 when the next round may follow, 0 when it stopped before a
// character not taken, -1 with nothing done when the first 8 characters are
// not all well-formed three-byte ones.
QOR_ROUNDS_AVX2 inline int utf8_three_byte_run(const unsigned char *&in, unsigned char *&out,
                                               const uint16_t *flat, const utf8_splats &k) {
    __m256i ok_a;
    const __m256i cp_a =
        three_byte_lanes(_mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(in + 12),
                                             reinterpret_cast<const __m128i *>(in)),
                         ok_a, k);
    const __m256i all = _mm256_cmpeq_epi32(ok_a, ok_a);
    if (!_mm256_testc_si256(ok_a, all)) {
        return -1;
    }
    __m256i ok_b;
    const __m256i cp_b =
        three_byte_lanes(_mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(in + 36),
                                             reinterpret_cast<const __m128i *>(in + 24)),
                         ok_b, k);
    const unsigned count = _mm256_testc_si256(ok_b, all) ? 16 : 8;
    const int *base = reinterpret_cast<const int *>(flat);
    const __m256i ga =
        _mm256_and_si256(_mm256_i32gather_epi32(base, flat_places32(cp_a, k), 2), k.low16);
    const __m256i gb = _mm256_and_si256(
        _mm256_i32gather_epi32(base, flat_places32(_mm256_and_si256(cp_b, ok_b), k), 2), k.low16);
    const __m256i codes = _mm256_permute4x64_epi64(_mm256_packus_epi32(ga, gb), 0xD8);
    const __m256i special = _mm256_cmpeq_epi16(codes, _mm256_cmpeq_epi16(codes, codes));
    const unsigned specials =
        below(static_cast<unsigned>(_mm256_movemask_epi8(special)), 2 * count);
    // The code points in order as 16-bit lanes, for the kana test.
    const __m256i cp = _mm256_permute4x64_epi64(_mm256_packus_epi32(cp_a, cp_b), 0xD8);
    const unsigned stop = specials | specials >> 2 | kana_before_mark(cp, count, in + 3 * count, k);
    return utf8_keep(in, out, codes, count, stop, 3 * count, k_three_byte_places) ? 1 : 0;
}

template <bool Restoring>
QOR_ROUNDS_AVX2 void utf8_rounds(const unsigned char *&in_ref, const unsigned char *in_end,
                                 unsigned char *&out_ref, const unsigned char *out_end,
                                 const uint16_t *flat) {
    const unsigned char *in = in_ref;
    unsigned char *out = out_ref;
    utf8_splats k;
    make_splats(k);
    while (in_end - in >= QOR_X0213_ROUND_INPUT && out_end - out >= QOR_X0213_ROUND_ROOM) {
        // A run is tried where its first and 8th characters' places hold
        // lead bytes E0-EF (both high nibbles E): a try that fails costs a
        // mispredicted branch. (This form of the test compiles to the
        // faster code.)
        if ((in[0] & in[21] & 0xF0) == 0xE0 && ((in[0] | in[21]) & 0x10) == 0) {
            const int run = utf8_three_byte_run(in, out, flat, k);
            if (run > 0) {
                continue;
            }
            if (run == 0) {
                break;
            }
        }
        if (!utf8_window<Restoring>(in, out, flat, k)) {
            break;
        }
    }
    in_ref = in;
    out_ref = out;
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

void qor_x0213_utf8_rounds_avx2(const unsigned char *&in, const unsigned char *in_end,
                                unsigned char *&out, const unsigned char *out_end,
                                const uint16_t *flat, bool restoring) {
    if (restoring) {
        utf8_rounds<true>(in, in_end, out, out_end, flat);
    } else {
        utf8_rounds<false>(in, in_end, out, out_end, flat);
    }
}

#endif
