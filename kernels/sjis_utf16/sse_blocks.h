// The 16-byte block loop of the SSE2 and SSSE3 kernels, once for both: each
// kernel's file defines QOR_SSE_TARGET (its target attribute) and
// QOR_SSE_SHUFFLE (1 when the block loop may use byte shuffles) and then
// includes this file, so that the code is compiled for that kernel's
// instruction set alone. Internal to those files.
//
// A block of ASCII, of single bytes or of eight plane 1 characters is widened
// at once. In any other block the character starts come from a bit mask of
// the lead bytes and the stops (bytes that cannot start a character, invalid
// trail bytes, hex text) are found for the whole block at once; the basic
// path then decodes each character with two small table reads and one
// plane-table read, without branches on its kind; the shuffle path widens all
// bytes at once, decodes only the double-byte characters and packs the units
// with byte shuffles.
#ifndef QOR_SSE_TARGET
#error "define QOR_SSE_TARGET before including this file"
#endif

#include <emmintrin.h>
#if QOR_SSE_SHUFFLE
#include <tmmintrin.h>
#endif

#include "tables.h"

namespace qor_sjis_kernels {
namespace {

QOR_SSE_TARGET inline __m128i load16(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

QOR_SSE_TARGET inline __m128i bytes_of(unsigned b) {
    return _mm_set1_epi8(static_cast<char>(b));
}

QOR_SSE_TARGET inline unsigned bits_of(__m128i m) {
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}

// Bit i set when byte i is in lo-hi.
QOR_SSE_TARGET inline __m128i in_range(__m128i v, unsigned lo, unsigned hi) {
    const __m128i d = _mm_sub_epi8(v, bytes_of(lo));
    return _mm_cmpeq_epi8(_mm_min_epu8(d, bytes_of(hi - lo)), d);
}

// Bit i set when byte i is a lead byte (0x81-0x9F, 0xE0-0xFC).
QOR_SSE_TARGET inline unsigned lead_bits(__m128i v) {
    return bits_of(_mm_or_si128(in_range(v, 0x81, 0x9F), in_range(v, 0xE0, 0xFC)));
}

// Bit i set when byte i is a trail byte (0x40-0x7E, 0x80-0xFC).
QOR_SSE_TARGET inline unsigned trail_byte_bits(__m128i v) {
    return bits_of(_mm_andnot_si128(_mm_cmpeq_epi8(v, bytes_of(0x7F)), in_range(v, 0x40, 0xFC)));
}

// Bit i set when byte i cannot start a character: 0x80, 0xA0, 0xFD-0xFF.
QOR_SSE_TARGET inline unsigned illegal_bits(__m128i v) {
    const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(v, bytes_of(0xFD)), v);
    return bits_of(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, bytes_of(0x80)), _mm_cmpeq_epi8(v, bytes_of(0xA0))), high));
}

// Bit i set when bytes i, i + 1 and i + 2 may begin hex text: "I" or "N",
// then "L" or "I", then "-" (what run_one leaves to the plain loop). Reads
// 18 bytes.
QOR_SSE_TARGET inline unsigned hex_start_bits(const unsigned char *in) {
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
QOR_SSE_TARGET inline unsigned trail_positions(unsigned leads) {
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
QOR_SSE_TARGET inline unsigned special_units(__m128i units) {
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
QOR_SSE_TARGET inline bool widen_plane1_block(__m128i v, unsigned leads, unsigned char *out) {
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
QOR_SSE_TARGET inline void widen_singles(__m128i v, unsigned char *out) {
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
#if QOR_SSE_SHUFFLE
// ---- Mixed blocks with byte shuffles --------------------------------------
//
// A block of ASCII, katakana and double-byte characters without a stop is
// widened as single bytes at once; the double-byte values are then written
// over the lanes of their lead bytes, and the lanes of the character starts
// are packed together with PSHUFB. Only the double-byte characters cost a
// step of their own.

QOR_SSE_TARGET inline __m128i shuffle_bytes(__m128i v, __m128i control) {
    return _mm_shuffle_epi8(v, control);
}

QOR_SSE_TARGET inline __m128i control(const uint8_t (&bytes)[16]) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
}

// A block of 16 bytes at in without a stop, starts the bits of its character
// starts (at least four in each half), leads those of its lead bytes: stores
// the units of its characters and returns their number, or returns 0
// (storing nothing) when one of them needs more than one table read.
QOR_SSE_TARGET inline unsigned shuffle_block(const unsigned char *in, __m128i v, unsigned leads,
                                             unsigned starts, unsigned char *out) {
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
#endif

// The bulk of the input, 16 bytes a round while at least 18 bytes of input
// and 32 bytes of room are left. A block of ASCII, of single bytes or of
// eight plane 1 characters is widened at once. In any other block the
// character starts come from a bit mask of the lead bytes, each character is
// decoded without branches on its kind into a buffer, and the units are
// checked and copied out together. Stops at the first character that needs
// more than one table read, that cannot start a character or has an invalid
// trail byte, or that may start hex text under a restore flag.
// In a round at most 16 characters of one unit each are written: 32 bytes.
QOR_SSE_TARGET void sse_blocks(const unsigned char *&in_ref, const unsigned char *in_end,
                               unsigned char *&out_ref, unsigned char *out_end, bool restore) {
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
#if QOR_SSE_SHUFFLE
        if (stopped == 0 && (starts & ~leads) != 0) {
            const unsigned done = shuffle_block(in, v, leads, starts, out);
            if (done != 0) {
                in += 16 + (trails >> 16);
                out += 2 * done;
                continue;
            }
        }
#endif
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

}  // namespace
}  // namespace qor_sjis_kernels
