// Constant tables of the kernels, derived at compile time from the code
// structure and the JIS X 0213 tables, and the lookups the kernels share.
#ifndef QOR_KERNELS_SJIS_UTF16_TABLES_H
#define QOR_KERNELS_SJIS_UTF16_TABLES_H

#include <cstdint>

#include "sjis_code_structure.h"
#include "x0213_tables.h"

namespace qor_sjis_kernels {

constexpr unsigned REPLACEMENT_CHARACTER = 0xFFFD;

// Halfwidth katakana 0xA1-0xDF are U+FF61-U+FF9F.
constexpr unsigned KANA_OFFSET = 0xFF61 - qor_sjis::KANA_FIRST;

// Trail byte to its cell (0-93) in bits 0-6 and from bit 7 on the row it
// selects: 0 the odd row of the lead byte's pair, 1 (TRAIL_EVEN_ROW) the even
// row, 2 (TRAIL_INVALID, cell 0) no row: the byte is no trail byte.
constexpr uint16_t TRAIL_EVEN_ROW = 0x80;
constexpr uint16_t TRAIL_INVALID = 0x100;
struct trail_table {
    uint16_t v[256];
};
extern const trail_table k_trail;

// Lead byte to the start (cell 1) of its odd and even row in the table of its
// plane; for a byte that is no lead byte, a row of zeros in all three places,
// so that its own unit can be added to what is read through it. The third
// row of every lead byte serves the invalid trail bytes: one entry, 0xFFFF,
// which needs more than one table read and so stops the fast path.
struct lead_rows {
    const uint16_t *row[3 * 256];  // [row * 256 + lead byte], row 0 odd, 1 even, 2 none
};
extern const lead_rows k_lead;

// What a byte is in first position: bits 0-15 the code point of a single
// byte, and flags.
constexpr uint32_t BYTE_LEAD = 1u << 16;       // a lead byte
constexpr uint32_t BYTE_PLANE2 = 1u << 17;     // a lead byte of plane 2
constexpr uint32_t BYTE_ILLEGAL = 1u << 18;    // cannot start a character
constexpr uint32_t BYTE_HEX_START = 1u << 19;  // "I" or "N": may start hex text
struct byte_table {
    uint32_t v[256];
};
extern const byte_table k_byte;

// The unit of a byte in first position, or 0xFFFF for a byte that is not a
// character of its own (a lead byte, an illegal byte) and, with a restore
// flag ([1]), for "I" and "N", which may start hex text.
struct single_table {
    uint16_t v[2][256];
};
extern const single_table k_single;

// The unit of an ASCII or katakana byte in first position, 0 for every other
// byte: added to what is read through the byte's rows (zeros for those bytes,
// the plane table for a lead byte), it gives the character's unit.
struct add_table {
    uint16_t v[256];
};
extern const add_table k_add;

// A trail byte's row in k_lead (as the row's first index there) and cell:
// k_lead.row[k_trail_split.row[trail] + lead][k_trail_split.cell[trail]].
struct trail_split_table {
    uint16_t row[256];
    uint8_t cell[256];
};
extern const trail_split_table k_trail_split;

// Shuffle controls on 16-bit lanes: [mask] packs the lanes whose bit is set
// in mask to the front, in order, and zeroes the rest; up[d] and down[d]
// move every lane d lanes up or down, zeroing what comes in.
struct alignas(16) shuffle_tables {
    uint8_t pack[256][16];
    uint8_t count[256];
    uint8_t up[9][16];
    uint8_t down[9][16];
};
extern const shuffle_tables k_shuffle;

// Per lead byte, by its low six bits (the lead bytes 0x81-0x9F and 0xE0-0xFC
// differ there): the index of cell 1 of its odd ([0]) and even ([1]) row in
// the table of its plane. 0 for the unused slots.
struct alignas(64) row_start_table {
    uint16_t v[2][64];
};
extern const row_start_table k_row_start;

// The double-byte codes by their two bytes side by side, (lead & 0x3F) << 8
// | trail: the one unit a code writes, or PAIR_SENTINEL for every code that
// is not one plain unit (two units, no character, no trail byte, no lead
// byte). Padding after the last entry lets a four-byte read of it stay in
// the table. Generated (pair_units.cpp).
constexpr uint16_t PAIR_SENTINEL = 0xFFFF;
constexpr unsigned PAIR_UNITS_SIZE = 64 * 256 + 8;
extern const uint16_t k_pair_units[PAIR_UNITS_SIZE];

// The codes converted in registers: hiragana 82 9F-F4 from U+3041 on,
// katakana 83 40-96 from U+30A1 on (one lower after the missing 83 7F). The
// generator checks that the table agrees.
constexpr unsigned HIRAGANA_FIRST = 0x829F, HIRAGANA_COUNT = 0xF4 - 0x9F + 1;
constexpr unsigned HIRAGANA_UNIT = 0x3041;
constexpr unsigned KATAKANA_FIRST = 0x8340, KATAKANA_COUNT = 0x96 - 0x40 + 1;
constexpr unsigned KATAKANA_UNIT = 0x30A1;

// The code point above U+FFFF at e16 with the given marker, or 0. Finds what
// _qor_lookup_x0213_nonbmp finds, by halving the table (which is in order of
// code point and so of high surrogate) instead of walking it from the start.
uint32_t find_nonbmp(uint16_t e16, uint16_t marker);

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
           static_cast<unsigned>(v >= REPLACEMENT_CHARACTER);
}

// The e16 code of a lead byte and a valid trail byte.
inline uint16_t e16_of(unsigned lead, unsigned trail) {
    const unsigned row = qor_sjis::row_of(lead, trail);
    const unsigned cell = qor_sjis::cell_of(trail);
    const unsigned low = qor_sjis::is_plane2_lead(lead) ? cell + 0x20 : cell + 0xA0;
    return static_cast<uint16_t>(((row + 0xA0) << 8) | low);
}

}  // namespace qor_sjis_kernels

#endif
