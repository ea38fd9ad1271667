// The convert call. It runs the common characters itself, with the cursors in
// locals, and hands every other character to the plain loop of
// conversion_loop.cpp, one at a time:
// - ASCII and halfwidth katakana, and double-byte characters that map to one
//   BMP code point, one supplementary code point or a composed pair of BMP
//   code points. With SSE2 a block of 16 single bytes (ASCII, katakana) or
//   eight plane 1 characters is done at once; in other blocks the character
//   starts come from bit masks, and the stops (bytes that cannot start a
//   character, invalid trail bytes, hex text) are found for the whole block
//   at once. Two kernels then take such a block: the basic one decodes each
//   character with two small table reads and one plane-table read, without
//   branches on its kind; the shuffle one (SSSE3, when the CPU has it)
//   widens all bytes at once, decodes only the double-byte characters and
//   packs the units with byte shuffles;
// - everything else (the byte-order mark, illegal, truncated and unmapped
//   input, a byte that may start hex text under a restore flag, a character
//   that does not fit whole, big-endian output) goes to the plain loop.
//
// Invariants kept here:
// - A character is stored only when all of its units fit, and nothing is
//   stored past the end of the characters converted: what the caller sees is
//   what the plain loop gives, byte for byte.
// - The fast path sets no errno and touches no state field: it runs only with
//   the mark written and never writes U+FFFD.
// - The caller's cursors are written back before every hand-over and at the
//   end, which the caller cannot tell from a write-back after every character.
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sjis2004.h"
#include "x0213_tables.h"

namespace {

// Trail byte to its cell (0-93) in bits 0-6 and from bit 7 on the row it
// selects: 0 the odd row of the lead byte's pair, 1 (TRAIL_EVEN_ROW) the even
// row, 2 (TRAIL_INVALID, cell 0) no row: the byte is no trail byte.
constexpr uint16_t TRAIL_EVEN_ROW = 0x80;
constexpr uint16_t TRAIL_INVALID = 0x100;

struct trail_table {
    uint16_t v[256];
};

constexpr trail_table make_trail_table() {
    trail_table t{};
    for (unsigned b = 0; b < 256; ++b) {
        if (b >= 0x40 && b <= 0x7E) {
            t.v[b] = static_cast<uint16_t>(b - 0x40);
        } else if (b >= 0x80 && b <= 0x9E) {
            t.v[b] = static_cast<uint16_t>(b - 0x41);
        } else if (b >= 0x9F && b <= 0xFC) {
            t.v[b] = static_cast<uint16_t>(TRAIL_EVEN_ROW | (b - 0x9F));
        } else {
            t.v[b] = TRAIL_INVALID;
        }
    }
    return t;
}

// Lead byte to the start (cell 1) of its odd and even row in the table of its
// plane; for a byte that is no lead byte, a row of zeros in all three places,
// so that its own unit can be added to what is read through it.
// The third row of every lead byte serves the invalid trail bytes: one entry,
// 0xFFFF, which needs more than one table read and so stops the fast path.
constexpr uint16_t k_no_trail_row[1] = {0xFFFF};
constexpr uint16_t k_zero_row[X0213_CELLS] = {};

struct lead_rows {
    const uint16_t *row[3 * 256];  // [row * 256 + lead byte], row 0 odd, 1 even, 2 none
};

constexpr unsigned plane2_row(unsigned lead, unsigned even) {
    // Plane 2 uses rows 1, 3-5, 8, 12-15 and 78-94.
    constexpr unsigned low_pairs[5][2] = {{1, 8}, {3, 4}, {5, 12}, {13, 14}, {15, 78}};
    return lead <= 0xF4 ? low_pairs[lead - 0xF0][even] : 2 * (lead - 0xF5) + 79 + even;
}

constexpr lead_rows make_lead_rows() {
    lead_rows t{};
    for (unsigned b = 0; b < 256; ++b) {
        t.row[2 * 256 + b] = k_zero_row;
        for (unsigned even = 0; even < 2; ++even) {
            const uint16_t *&row = t.row[even * 256 + b];
            row = k_zero_row;
            if (b >= 0x81 && b <= 0x9F) {
                row = &_qor_tbl_jisx0208_to_ucs2[(2 * (b - 0x81) + even) * X0213_CELLS];
            } else if (b >= 0xE0 && b <= 0xEF) {
                row = &_qor_tbl_jisx0208_to_ucs2[(2 * (b - 0xE0) + 62 + even) * X0213_CELLS];
            } else if (b >= 0xF0 && b <= 0xFC) {
                row = &_qor_tbl_jisx0213p2_to_ucs2[(plane2_row(b, even) - 1) * X0213_CELLS];
            }
        }
        if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
            t.row[2 * 256 + b] = k_no_trail_row;
        }
    }
    return t;
}

// What a byte is in first position: bits 0-15 the code point of a single
// byte, and flags.
constexpr uint32_t BYTE_LEAD = 1u << 16;       // a lead byte
constexpr uint32_t BYTE_PLANE2 = 1u << 17;     // a lead byte of plane 2
constexpr uint32_t BYTE_ILLEGAL = 1u << 18;    // cannot start a character
constexpr uint32_t BYTE_HEX_START = 1u << 19;  // "I" or "N": may start hex text

// Halfwidth katakana 0xA1-0xDF are U+FF61-U+FF9F.
constexpr unsigned KANA_OFFSET = 0xFF61 - 0xA1;

struct byte_table {
    uint32_t v[256];
};

constexpr byte_table make_byte_table() {
    byte_table t{};
    for (unsigned b = 0; b < 256; ++b) {
        if (b <= 0x7F) {
            t.v[b] = b | (b == 'I' || b == 'N' ? BYTE_HEX_START : 0);
        } else if (b >= 0xA1 && b <= 0xDF) {
            t.v[b] = b + KANA_OFFSET;
        } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF)) {
            t.v[b] = BYTE_LEAD;
        } else if (b >= 0xF0 && b <= 0xFC) {
            t.v[b] = BYTE_LEAD | BYTE_PLANE2;
        } else {
            t.v[b] = BYTE_ILLEGAL;
        }
    }
    return t;
}

// The unit of a byte in first position, or 0xFFFF for a byte that is not a
// character of its own (a lead byte, an illegal byte) and, with a restore
// flag ([1]), for "I" and "N", which may start hex text.
struct single_table {
    uint16_t v[2][256];
};

constexpr single_table make_single_table(const byte_table &bytes) {
    single_table t{};
    for (unsigned b = 0; b < 256; ++b) {
        const uint32_t info = bytes.v[b];
        const bool own = (info & (BYTE_LEAD | BYTE_ILLEGAL)) == 0;
        t.v[0][b] = own ? static_cast<uint16_t>(info & 0xFFFF) : 0xFFFF;
        t.v[1][b] = own && (info & BYTE_HEX_START) == 0 ? t.v[0][b] : 0xFFFF;
    }
    return t;
}

constexpr trail_table k_trail = make_trail_table();
constexpr lead_rows k_lead = make_lead_rows();
constexpr byte_table k_byte = make_byte_table();
constexpr single_table k_single = make_single_table(k_byte);

// Stores one unit little-endian.
inline void put16(unsigned char *p, unsigned unit) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint16_t u = static_cast<uint16_t>(unit);
    std::memcpy(p, &u, 2);
#else
    p[0] = static_cast<unsigned char>(unit & 0xFF);
    p[1] = static_cast<unsigned char>(unit >> 8);
#endif
}

// The code point above U+FFFF at e16 with the given marker, or 0. Finds what
// _qor_lookup_x0213_nonbmp finds, by halving the table (which is in order of
// code point and so of high surrogate) instead of walking it from the start.
uint32_t find_nonbmp(uint16_t e16, uint16_t marker) {
    size_t lo = 0;
    size_t hi = X0213_NONBMP_COUNT;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (_qor_x0213_nonbmp_tbl[mid].high_surrogate < marker) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    for (size_t i = lo; i < X0213_NONBMP_COUNT && _qor_x0213_nonbmp_tbl[i].high_surrogate == marker;
         ++i) {
        if (_qor_x0213_nonbmp_tbl[i].e16 == e16) {
            return _qor_x0213_nonbmp_tbl[i].ucs4;
        }
    }
    return 0;
}

// The double-byte character lead, trail: its plane-table value, or 0xFFFF
// when the trail byte is invalid (a value that needs more than one table
// read, as 0xD800-0xDBFF and 0xFFFD and up do).
inline unsigned double_byte_value(unsigned lead, unsigned trail) {
    const unsigned t = k_trail.v[trail];
    return k_lead.row[(t >> 7) * 256 + lead][t & 0x7F];
}

// 1 for a value that one 16-bit unit does not write as it stands, else 0.
inline unsigned needs_more(unsigned v) {
    return static_cast<unsigned>((v - 0xD800) < 0x400) |
           static_cast<unsigned>(v >= QOR_REPLACEMENT_CHARACTER);
}

#if defined(__SSE2__)
// The unit of an ASCII or katakana byte in first position, 0 for every other
// byte: added to what is read through the byte's rows (zeros for those bytes,
// the plane table for a lead byte), it gives the character's unit.
struct add_table {
    uint16_t v[256];
};

constexpr add_table make_add_table(const single_table &singles) {
    add_table t{};
    for (unsigned b = 0; b < 256; ++b) {
        t.v[b] = singles.v[0][b] == 0xFFFF ? 0 : singles.v[0][b];
    }
    return t;
}

constexpr add_table k_add = make_add_table(k_single);

// A trail byte's row in k_lead (as the row's first index there) and cell:
// k_lead.row[k_trail_split.row[trail] + lead][k_trail_split.cell[trail]].
struct trail_split_table {
    uint16_t row[256];
    uint8_t cell[256];
};

constexpr trail_split_table make_trail_split(const trail_table &trails) {
    trail_split_table t{};
    for (unsigned b = 0; b < 256; ++b) {
        t.row[b] = static_cast<uint16_t>((trails.v[b] >> 7) * 256);
        t.cell[b] = static_cast<uint8_t>(trails.v[b] & 0x7F);
    }
    return t;
}

constexpr trail_split_table k_trail_split = make_trail_split(k_trail);

inline __m128i load16(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline __m128i bytes_of(unsigned b) {
    return _mm_set1_epi8(static_cast<char>(b));
}

inline unsigned bits_of(__m128i m) {
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}

// Bit i set when byte i is in lo-hi.
inline __m128i in_range(__m128i v, unsigned lo, unsigned hi) {
    const __m128i d = _mm_sub_epi8(v, bytes_of(lo));
    return _mm_cmpeq_epi8(_mm_min_epu8(d, bytes_of(hi - lo)), d);
}

// Bit i set when byte i is a lead byte (0x81-0x9F, 0xE0-0xFC).
inline unsigned lead_bits(__m128i v) {
    return bits_of(_mm_or_si128(in_range(v, 0x81, 0x9F), in_range(v, 0xE0, 0xFC)));
}

// Bit i set when byte i is a trail byte (0x40-0x7E, 0x80-0xFC).
inline unsigned trail_byte_bits(__m128i v) {
    return bits_of(_mm_andnot_si128(_mm_cmpeq_epi8(v, bytes_of(0x7F)), in_range(v, 0x40, 0xFC)));
}

// Bit i set when byte i cannot start a character: 0x80, 0xA0, 0xFD-0xFF.
inline unsigned illegal_bits(__m128i v) {
    const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(v, bytes_of(0xFD)), v);
    return bits_of(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, bytes_of(0x80)), _mm_cmpeq_epi8(v, bytes_of(0xA0))), high));
}

// Bit i set when bytes i, i + 1 and i + 2 may begin hex text: "I" or "N",
// then "L" or "I", then "-" (what run_one leaves to the plain loop). Reads
// 18 bytes.
inline unsigned hex_start_bits(const unsigned char *in) {
    const __m128i v0 = load16(in);
    const __m128i v1 = load16(in + 1);
    const __m128i v2 = load16(in + 2);
    const __m128i first =
        _mm_or_si128(_mm_cmpeq_epi8(v0, bytes_of('I')), _mm_cmpeq_epi8(v0, bytes_of('N')));
    const __m128i second =
        _mm_or_si128(_mm_cmpeq_epi8(v1, bytes_of('L')), _mm_cmpeq_epi8(v1, bytes_of('I')));
    return bits_of(_mm_and_si128(_mm_and_si128(first, second), _mm_cmpeq_epi8(v2, bytes_of('-'))));
}

// The second bytes of the characters of a block whose byte 0 starts a
// character, from the bits of its lead bytes: bit i (0-16) set when byte i is
// a trail byte. A run of lead bytes after a byte that is none begins a
// character (that byte ends one, on its own or as a trail byte); in the run
// every second byte is a trail byte, and so is the byte after a run of odd
// length. Adding a run's first bit carries to the byte after the run.
inline unsigned trail_positions(unsigned leads) {
    const unsigned firsts = leads & ~(leads << 1);
    const unsigned even_carry = leads + (firsts & 0x5555u);
    const unsigned odd_carry = leads + (firsts & 0xAAAAu);
    const unsigned even_runs = leads & ~even_carry;
    const unsigned odd_runs = leads & ~even_runs;
    return ((even_runs | (even_carry & ~leads)) & 0xAAAAu) |
           ((odd_runs | (odd_carry & ~leads)) & 0x15555u);
}

// Two bits per 16-bit lane, set when the lane's unit needs more than one
// table read: 0xD800-0xDBFF and 0xFFFD-0xFFFF, that is (u - 0xD800) below
// 0x400 or (u - 0xFFFD) below 3, as unsigned 16-bit numbers.
inline unsigned special_units(__m128i units) {
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i s1 =
        _mm_xor_si128(_mm_sub_epi16(units, _mm_set1_epi16(static_cast<short>(0xD800))), bias);
    const __m128i s2 =
        _mm_xor_si128(_mm_sub_epi16(units, _mm_set1_epi16(static_cast<short>(0xFFFD))), bias);
    return bits_of(
        _mm_or_si128(_mm_cmplt_epi16(s1, _mm_set1_epi16(static_cast<short>(0x400 - 0x8000))),
                     _mm_cmplt_epi16(s2, _mm_set1_epi16(static_cast<short>(3 - 0x8000)))));
}

// A block of eight plane 1 characters of two bytes at in: stores their eight
// units and returns true, or returns false (storing nothing) when the block
// is not that, or one of its values needs more than one table read.
inline bool widen_plane1_block(__m128i v, unsigned leads, unsigned char *out) {
    if ((leads & 0x5555) != 0x5555) {
        return false;
    }
    // As eight 16-bit lanes: lead byte low, trail byte high.
    const __m128i lo8 = _mm_set1_epi16(0xFF);
    const __m128i lead = _mm_and_si128(v, lo8);
    const __m128i trail = _mm_srli_epi16(v, 8);
    // Plane 1 lead bytes only (0x81-0x9F, 0xE0-0xEF); trail bytes 0x40-0x7E, 0x80-0xFC.
    const __m128i bad_lead = _mm_cmpgt_epi16(lead, _mm_set1_epi16(0xEF));
    const __m128i bad_trail =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(trail, _mm_set1_epi16(0x40)),
                                  _mm_cmpgt_epi16(trail, _mm_set1_epi16(0xFC))),
                     _mm_cmpeq_epi16(trail, _mm_set1_epi16(0x7F)));
    if (_mm_movemask_epi8(_mm_or_si128(bad_lead, bad_trail)) != 0) {
        return false;
    }
    // Row pair: lead - 0x81, or lead - 0xC1 from 0xE0 on.
    const __m128i high_lead = _mm_cmpgt_epi16(lead, _mm_set1_epi16(0x9F));
    const __m128i pair = _mm_sub_epi16(_mm_sub_epi16(lead, _mm_set1_epi16(0x81)),
                                       _mm_and_si128(high_lead, _mm_set1_epi16(0x40)));
    // Even row from trail 0x9F on, cell trail - 0x9F; odd row: trail - 0x40,
    // less one from 0x80 on.
    const __m128i even = _mm_cmpgt_epi16(trail, _mm_set1_epi16(0x9E));
    const __m128i above_7f = _mm_cmpgt_epi16(trail, _mm_set1_epi16(0x7F));
    const __m128i odd_cell =
        _mm_add_epi16(_mm_sub_epi16(trail, _mm_set1_epi16(0x40)), above_7f);  // -1 where set
    const __m128i even_cell = _mm_sub_epi16(trail, _mm_set1_epi16(0x9F));
    const __m128i cell =
        _mm_or_si128(_mm_and_si128(even, even_cell), _mm_andnot_si128(even, odd_cell));
    const __m128i row0 = _mm_sub_epi16(_mm_add_epi16(pair, pair), even);  // 2 * pair + even
    const __m128i index = _mm_add_epi16(_mm_mullo_epi16(row0, _mm_set1_epi16(X0213_CELLS)), cell);
    alignas(16) uint16_t idx[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(idx), index);
    const uint16_t *t = _qor_tbl_jisx0208_to_ucs2;
    const __m128i units = _mm_set_epi16(
        static_cast<short>(t[idx[7]]), static_cast<short>(t[idx[6]]), static_cast<short>(t[idx[5]]),
        static_cast<short>(t[idx[4]]), static_cast<short>(t[idx[3]]), static_cast<short>(t[idx[2]]),
        static_cast<short>(t[idx[1]]), static_cast<short>(t[idx[0]]));
    if (special_units(units) != 0) {
        return false;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), units);
    return true;
}

// Stores the units of 16 ASCII and katakana bytes: 0xA1-0xDF are the only
// bytes from 0x80 on that are single-byte characters, and every byte from
// 0x80 on gets the katakana offset.
inline void widen_singles(__m128i v, unsigned char *out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i kana = _mm_cmplt_epi8(v, zero);
    const __m128i offset = _mm_set1_epi16(static_cast<short>(KANA_OFFSET));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_add_epi16(_mm_unpacklo_epi8(v, zero),
                                   _mm_and_si128(_mm_unpacklo_epi8(kana, kana), offset)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16),
                     _mm_add_epi16(_mm_unpackhi_epi8(v, zero),
                                   _mm_and_si128(_mm_unpackhi_epi8(kana, kana), offset)));
}

// ---- Mixed blocks with byte shuffles (SSSE3, chosen at run time) ---------
//
// A block of ASCII, katakana and double-byte characters without a stop is
// widened as single bytes at once; the double-byte values are then written
// over the lanes of their lead bytes, and the lanes of the character starts
// are packed together with PSHUFB. Only the double-byte characters cost a
// step of their own.

// PSHUFB, written as an instruction so that this file needs no SSSE3 compiler
// flag: it runs only when the CPU has been found to have SSSE3. Both operands
// in registers: the instruction's memory form needs 16-byte alignment.
inline __m128i shuffle_bytes(__m128i v, __m128i control) {
    __asm__("pshufb %1, %0" : "+x"(v) : "x"(control));
    return v;
}

// Shuffle controls on 16-bit lanes: [mask] packs the lanes whose bit is set
// in mask to the front, in order, and zeroes the rest; up[d] and down[d]
// move every lane d lanes up or down, zeroing what comes in.
struct alignas(16) shuffle_tables {
    uint8_t pack[256][16];
    uint8_t count[256];
    uint8_t up[9][16];
    uint8_t down[9][16];
};

constexpr shuffle_tables make_shuffle_tables() {
    shuffle_tables t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned k = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((m >> lane) & 1) {
                t.pack[m][2 * k] = static_cast<uint8_t>(2 * lane);
                t.pack[m][2 * k + 1] = static_cast<uint8_t>(2 * lane + 1);
                ++k;
            }
        }
        t.count[m] = static_cast<uint8_t>(k);
        for (unsigned i = 2 * k; i < 16; ++i) {
            t.pack[m][i] = 0x80;
        }
    }
    for (unsigned d = 0; d <= 8; ++d) {
        for (unsigned lane = 0; lane < 8; ++lane) {
            const bool up_in = lane >= d;
            const bool down_in = lane + d < 8;
            t.up[d][2 * lane] = up_in ? static_cast<uint8_t>(2 * (lane - d)) : 0x80;
            t.up[d][2 * lane + 1] = up_in ? static_cast<uint8_t>(2 * (lane - d) + 1) : 0x80;
            t.down[d][2 * lane] = down_in ? static_cast<uint8_t>(2 * (lane + d)) : 0x80;
            t.down[d][2 * lane + 1] = down_in ? static_cast<uint8_t>(2 * (lane + d) + 1) : 0x80;
        }
    }
    return t;
}

constexpr shuffle_tables k_shuffle = make_shuffle_tables();

inline __m128i control(const uint8_t (&bytes)[16]) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
}

// A block of 16 bytes at in without a stop, starts the bits of its character
// starts (at least four in each half), leads those of its lead bytes: stores
// the units of its characters and returns their number, or returns 0
// (storing nothing) when one of them needs more than one table read.
inline unsigned shuffle_block(const unsigned char *in, __m128i v, unsigned leads, unsigned starts,
                              unsigned char *out) {
    // Every byte as a single byte; the lanes of the bytes from 0x80 on that
    // are no katakana are overwritten or dropped below.
    alignas(16) uint16_t lanes[16];
    widen_singles(v, reinterpret_cast<unsigned char *>(lanes));
    for (unsigned s = leads & starts; s != 0; s &= s - 1) {
        const unsigned i = static_cast<unsigned>(__builtin_ctz(s));
        const unsigned b0 = in[i];
        const unsigned b1 = in[i + 1];
        lanes[i] = k_lead.row[k_trail_split.row[b1] + b0][k_trail_split.cell[b1]];
    }
    const __m128i l0 = _mm_load_si128(reinterpret_cast<const __m128i *>(lanes));
    const __m128i l1 = _mm_load_si128(reinterpret_cast<const __m128i *>(lanes + 8));
    // Only written double-byte values can need more: a single byte's lane is
    // at most 0xFFBF. A lane needs more when it is 0xD800-0xDBFF or from
    // 0xFFFD on (which adding 2 with saturation takes to 0xFFFF).
    const __m128i surrogate_bits = _mm_set1_epi16(static_cast<short>(0xFC00));
    const __m128i high_surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i two = _mm_set1_epi16(2);
    const __m128i all_ones = _mm_set1_epi16(-1);
    const __m128i more = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(l0, surrogate_bits), high_surrogate),
                     _mm_cmpeq_epi16(_mm_and_si128(l1, surrogate_bits), high_surrogate)),
        _mm_or_si128(_mm_cmpeq_epi16(_mm_adds_epu16(l0, two), all_ones),
                     _mm_cmpeq_epi16(_mm_adds_epu16(l1, two), all_ones)));
    if (bits_of(more) != 0) {
        return 0;
    }
    const unsigned m0 = starts & 0xFF;
    const unsigned m1 = (starts >> 8) & 0xFF;
    const unsigned n0 = k_shuffle.count[m0];
    const unsigned n1 = k_shuffle.count[m1];
    const unsigned n = n0 + n1;  // 8 to 16
    const __m128i c0 = shuffle_bytes(l0, control(k_shuffle.pack[m0]));
    const __m128i c1 = shuffle_bytes(l1, control(k_shuffle.pack[m1]));
    // Units 0-7 and units n-8 to n-1 of the block: two stores that end
    // exactly at its last unit.
    const __m128i first = _mm_or_si128(c0, shuffle_bytes(c1, control(k_shuffle.up[n0])));
    const __m128i last = _mm_or_si128(shuffle_bytes(c0, control(k_shuffle.down[n - 8])),
                                      shuffle_bytes(c1, control(k_shuffle.up[8 - n1])));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), first);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * n - 16), last);
    return n;
}

// The bulk of the input, 16 bytes a round while at least 18 bytes of input
// and 32 bytes of room are left. A block of ASCII, of single bytes or of
// eight plane 1 characters is widened at once. In any other block the
// character starts come from a bit mask of the lead bytes, each character is
// decoded without branches on its kind into a buffer, and the units are
// checked and copied out together. Stops at the first character that needs
// more than one table read, that cannot start a character or has an invalid
// trail byte, or that may start hex text under a restore flag.
// In a round at most 16 characters of one unit each are written: 32 bytes.
void run_bulk(const unsigned char *&in_ref, const unsigned char *in_end, unsigned char *&out_ref,
              unsigned char *out_end, bool restore, bool shuffle) {
    const unsigned char *in = in_ref;
    unsigned char *out = out_ref;
    const __m128i zero = _mm_setzero_si128();
    while (in_end - in >= 18 && out_end - out >= 32) {
        const __m128i v = load16(in);
        const unsigned hex = restore ? hex_start_bits(in) : 0;
        if ((bits_of(v) | hex) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi8(v, zero));
            in += 16;
            out += 32;
            continue;
        }
        const unsigned leads = lead_bits(v);
        if (widen_plane1_block(v, leads, out)) {
            in += 16;
            out += 16;
            continue;
        }
        // Bit i: a character starting at byte i stops the round.
        const unsigned stops = illegal_bits(v) | hex | (leads & ~trail_byte_bits(load16(in + 1)));
        if ((leads | stops) == 0) {
            widen_singles(v, out);
            in += 16;
            out += 32;
            continue;
        }
        const unsigned trails = trail_positions(leads);
        unsigned starts = ~trails & 0xFFFF;
        const unsigned stopped = stops & starts;
        // Blocks of double-byte characters alone gain nothing from shuffles.
        if (shuffle && stopped == 0 && (starts & ~leads) != 0) {
            const unsigned done = shuffle_block(in, v, leads, starts, out);
            if (done != 0) {
                in += 16 + (trails >> 16);
                out += 2 * done;
                continue;
            }
        }
        if (stopped != 0) {
            starts &= (stopped & (0u - stopped)) - 1;  // the characters before the first stop
        }
        alignas(16) uint16_t units[16] = {};
        uint16_t *u = units;
        for (uint64_t s = starts; s != 0; s &= s - 1) {
            const unsigned char *p = in + __builtin_ctzll(s);
            const unsigned b0 = p[0];
            const unsigned b1 = p[1];
            *u++ = static_cast<uint16_t>(
                k_lead.row[k_trail_split.row[b1] + b0][k_trail_split.cell[b1]] + k_add.v[b0]);
        }
        unsigned n = static_cast<unsigned>(u - units);
        const __m128i u0 = _mm_load_si128(reinterpret_cast<const __m128i *>(units));
        const __m128i u1 = _mm_load_si128(reinterpret_cast<const __m128i *>(units + 8));
        const unsigned special = special_units(u0) | special_units(u1) << 16;
        const unsigned kept = n;
        if (special != 0) {
            n = static_cast<unsigned>(__builtin_ctz(special)) / 2;
        }
        if (n >= 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), u0);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * n - 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + n - 8)));
        } else if (n != 0) {
            std::memcpy(out, units, 2 * n);
        }
        out += 2 * n;
        if (special == 0 && stopped == 0) {
            in += 16 + (trails >> 16);
            continue;
        }
        // Stopped: at the first stop, or at the character of the first
        // special unit (which is one of the characters decoded).
        if (n == kept) {
            in += __builtin_ctz(stopped);
        } else {
            unsigned s = starts;
            for (unsigned i = 0; i < n; ++i) {
                s &= s - 1;
            }
            in += __builtin_ctz(s);
        }
        break;
    }
    in_ref = in;
    out_ref = out;
}
#else
// The bulk of the input, 16 bytes a round while at least 17 bytes of input
// and 32 bytes of room are left: the characters are decoded without branches
// but one per character (stop or go), the character boundaries following a
// bit mask of the lead bytes. Stops at the first character that needs more
// than one table read, or that may start hex text under a restore flag.
// In a round at most 16 characters of one unit each are written: 32 bytes.
void run_bulk(const unsigned char *&in_ref, const unsigned char *in_end, unsigned char *&out_ref,
              unsigned char *out_end, bool restore, bool /*shuffle: no SSE2, no shuffles*/) {
    const unsigned char *in = in_ref;
    unsigned char *out = out_ref;
    const uint16_t *const singles = k_single.v[restore ? 1 : 0];
    while (in_end - in >= 17 && out_end - out >= 32) {
        unsigned leads = 0;
        for (unsigned i = 0; i < 16; ++i) {
            leads |= ((k_byte.v[in[i]] & BYTE_LEAD) != 0 ? 1u : 0u) << i;
        }
        unsigned pos = 0;
        do {
            const unsigned b0 = in[pos];
            const unsigned lead = (leads >> pos) & 1;
            const unsigned v2 = double_byte_value(b0, in[pos + 1]);
            const unsigned single = singles[b0];
            const unsigned unit = single ^ ((single ^ v2) & (0u - lead));
            if (needs_more(unit) != 0) {
                in_ref = in + pos;
                out_ref = out;
                return;
            }
            put16(out, unit);
            out += 2;
            pos += 1 + lead;
        } while (pos < 16);
        in += pos;
    }
    in_ref = in;
    out_ref = out;
}
#endif

// One character at in with every check, for what the bulk loop leaves: the
// last bytes, the characters of two units, hex text that is none. Returns
// false, moving nothing, when the plain loop must take the character.
bool run_one(const unsigned char *&in, const unsigned char *in_end, unsigned char *&out,
             unsigned char *out_end, bool restore) {
    const unsigned b = *in;
    const uint32_t info = k_byte.v[b];
    if ((info & (BYTE_LEAD | BYTE_ILLEGAL)) == 0) {
        if (restore && (info & BYTE_HEX_START) != 0 && in_end - in >= 6 &&
            (in[1] == 'L' || in[1] == 'I') && in[2] == '-') {
            return false;  // may be "IL--XX" or "NI--XX": the restorer decides
        }
        if (out_end - out < 2) {
            return false;
        }
        put16(out, b <= 0x7F ? _qor_tbl_jisx0201roman_to_ucs2[b]
                             : _qor_tbl_jisx0201kana_to_ucs2[b - 0xA1]);
        in += 1;
        out += 2;
        return true;
    }
    if ((info & BYTE_ILLEGAL) != 0 || in_end - in < 2) {
        return false;  // illegal or truncated
    }
    const unsigned v = double_byte_value(b, in[1]);
    if (needs_more(v) == 0) {
        if (out_end - out < 2) {
            return false;
        }
        put16(out, v);
    } else {
        // Invalid trail byte, unmapped, or two units: 0xFFFF comes back for
        // an invalid trail byte and for a composed pair.
        if ((k_trail.v[in[1]] & TRAIL_INVALID) != 0 || v == QOR_REPLACEMENT_CHARACTER ||
            out_end - out < 4) {
            return false;
        }
        const uint16_t e16 = sjtoe16_x0213(b, in[1]);
        if (x0213_is_nonbmp_marker(v)) {
            const uint32_t cp = find_nonbmp(e16, static_cast<uint16_t>(v));
            if (cp <= 0xFFFF) {
                return false;
            }
            put16(out, 0xD800 + ((cp - 0x10000) >> 10));
            put16(out + 2, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else if (v == X0213_COMPOSED && (info & BYTE_PLANE2) == 0) {
            uint32_t second = 0;
            const uint32_t first = _qor_lookup_x0213_compose(e16, &second);
            if (first == 0 || first > 0xFFFF || second > 0xFFFF ||
                first == QOR_REPLACEMENT_CHARACTER || second == QOR_REPLACEMENT_CHARACTER) {
                return false;
            }
            put16(out, first);
            put16(out + 2, second);
        } else {
            return false;
        }
        out += 2;
    }
    in += 2;
    out += 2;
    return true;
}

// Converts from in to out up to the first character that the plain loop must
// take, or to the end of the input.
void fast_run(const unsigned char *&in, const unsigned char *in_end, unsigned char *&out,
              unsigned char *out_end, bool restore, bool shuffle) {
    while (in != in_end) {
        run_bulk(in, in_end, out, out_end, restore, shuffle);
        if (in == in_end || !run_one(in, in_end, out, out_end, restore)) {
            return;
        }
        // Characters of two units come in runs (they lie in a few rows):
        // going back to the bulk loop for each would decode its block again.
        while (in_end - in >= 2 && (k_byte.v[in[0]] & BYTE_LEAD) != 0 &&
               needs_more(double_byte_value(in[0], in[1])) != 0) {
            if (!run_one(in, in_end, out, out_end, restore)) {
                return;
            }
        }
    }
}

// The block kernel in use: -1 until the CPU has been asked, then one of
// QOR_SJIS2004_KERNEL_*.
std::atomic<int> g_kernel{-1};

int cpu_kernel() {
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") ? QOR_SJIS2004_KERNEL_SHUFFLE
                                           : QOR_SJIS2004_KERNEL_BASIC;
#else
    return QOR_SJIS2004_KERNEL_BASIC;
#endif
}

bool use_shuffle() {
    int k = g_kernel.load(std::memory_order_relaxed);
    if (k < 0) {
        k = cpu_kernel();
        g_kernel.store(k, std::memory_order_relaxed);
    }
    return k == QOR_SJIS2004_KERNEL_SHUFFLE;
}

}  // namespace

int qor_sjis2004_fast_kernel(int kernel) {
    if (kernel >= 0) {
        g_kernel.store(kernel == QOR_SJIS2004_KERNEL_BASIC ? kernel : cpu_kernel(),
                       std::memory_order_relaxed);
    }
    use_shuffle();
    return g_kernel.load(std::memory_order_relaxed);
}

extern "C" QOR_ICV_EXPORT size_t _icv_iconv(icv_state *st, const unsigned char **inbuf,
                                            size_t *inleft, unsigned char **outbuf,
                                            size_t *outleft) {
    if (inbuf == nullptr || *inbuf == nullptr || st->byte_order != 1) {
        return qor_sjis2004_iconv_reference(st, inbuf, inleft, outbuf, outleft);
    }
    const bool restore = (st->flags & ICV_RESTORE_HEX_MASK) != 0;
    const bool shuffle = use_shuffle();
    while (*inleft != 0) {
        if (st->bom_written != 0) {
            const unsigned char *in = *inbuf;
            const unsigned char *const in_end = in + *inleft;
            unsigned char *out = *outbuf;
            unsigned char *const out_end = out + *outleft;
            fast_run(in, in_end, out, out_end, restore, shuffle);
            if (in != *inbuf) {
                *inbuf = in;
                *inleft = static_cast<size_t>(in_end - in);
                *outbuf = out;
                *outleft = static_cast<size_t>(out_end - out);
                if (in == in_end) {
                    break;
                }
            }
        }
        if (qor_sjis2004_iconv_one(st, inbuf, inleft, outbuf, outleft) == static_cast<size_t>(-1)) {
            return static_cast<size_t>(-1);
        }
    }
    return static_cast<size_t>(st->non_identical_count);
}
