// The JIS X 0213 position of a Shift_JIS-2004 pair, the form in which the
// reverse index gives codes: the byte forms that write positions (EUC,
// ISO-2022-JP) take it from there.
#ifndef QOR_SJIS_CODE_POSITION_H
#define QOR_SJIS_CODE_POSITION_H

#include <cstdint>

#include "sjis_code_structure.h"

struct qor_x0213_position {
    unsigned plane;  // 1 or 2
    unsigned row;    // 1-94
    unsigned cell;   // 1-94
};

namespace qor_x0213_position_tables {

// What the lead byte and the trail byte of a pair say of its position,
// made at compile time from the code structure (qor_sjis::row_of and
// cell_of), small enough to stay in the first-level cache.
struct lead_rows {
    uint8_t plane, odd, even;  // plane 0: no lead byte
};
struct trail_cell {
    uint8_t cell, even;  // cell 0: no trail byte
};
struct tables {
    lead_rows lead[256];
    trail_cell trail[256];
};
constexpr tables make() {
    tables t{};
    for (unsigned b = 0; b < 256; ++b) {
        if (qor_sjis::is_lead(b)) {
            t.lead[b] = {static_cast<uint8_t>(qor_sjis::is_plane2_lead(b) ? 2 : 1),
                         static_cast<uint8_t>(qor_sjis::row_of(b, qor_sjis::TRAIL_LOW_FIRST)),
                         static_cast<uint8_t>(qor_sjis::row_of(b, qor_sjis::TRAIL_EVEN_ROW_FIRST))};
        }
        if (qor_sjis::is_trail(b)) {
            t.trail[b] = {static_cast<uint8_t>(qor_sjis::cell_of(b)),
                          static_cast<uint8_t>(b >= qor_sjis::TRAIL_EVEN_ROW_FIRST ? 1 : 0)};
        }
    }
    return t;
}
inline constexpr tables of_bytes = make();

// The position of a plane-1 pair as one word, row | cell << 8, the sum of
// one entry per byte: the lead byte gives its odd row, the trail byte its
// cell and whether the row is the even one (in plane 1 the even row of a lead
// byte is its odd row + 1).
struct plane1_words {
    uint16_t lead[256];   // the odd row; 0: no plane-1 lead byte
    uint16_t trail[256];  // cell << 8 | 1 for the even row; 0: no trail byte
};
constexpr plane1_words make_plane1_words() {
    plane1_words t{};
    for (unsigned b = 0; b < 256; ++b) {
        if (qor_sjis::is_plane1_lead(b)) {
            t.lead[b] = static_cast<uint16_t>(qor_sjis::row_of(b, qor_sjis::TRAIL_LOW_FIRST));
            if (qor_sjis::row_of(b, qor_sjis::TRAIL_EVEN_ROW_FIRST) != t.lead[b] + 1u) {
                throw "a plane-1 lead byte whose rows are not consecutive";
            }
        }
        if (qor_sjis::is_trail(b)) {
            t.trail[b] = static_cast<uint16_t>(qor_sjis::cell_of(b) << 8 |
                                               (b >= qor_sjis::TRAIL_EVEN_ROW_FIRST ? 1 : 0));
        }
    }
    return t;
}
inline constexpr plane1_words of_plane1_bytes = make_plane1_words();

}  // namespace qor_x0213_position_tables

// The position of code, a pair with a lead byte of plane 1, as row | cell << 8.
inline uint16_t qor_x0213_plane1_word(uint16_t code) {
    return static_cast<uint16_t>(qor_x0213_position_tables::of_plane1_bytes.lead[code >> 8] +
                                 qor_x0213_position_tables::of_plane1_bytes.trail[code & 0xFF]);
}

// The position of code, lead << 8 | trail of a pair (from 0x100 on).
inline qor_x0213_position qor_x0213_position_of(uint16_t code) {
    const auto &lead = qor_x0213_position_tables::of_bytes.lead[code >> 8];
    const auto &trail = qor_x0213_position_tables::of_bytes.trail[code & 0xFF];
    return {lead.plane, trail.even != 0 ? lead.even : lead.odd, trail.cell};
}

#endif
