// The JIS X 0213 position of a Shift_JIS-2004 pair, the form in which the
// reverse index gives codes: the byte forms that write positions (EUC,
// ISO-2022-JP) take it from there.
#ifndef QOR_X0213_POSITION_H
#define QOR_X0213_POSITION_H

#include <cstdint>

#include "sjis_code_structure.h"

struct qor_x0213_position {
    unsigned plane;  // 1 or 2
    unsigned row;    // 1-94
    unsigned cell;   // 1-94
};

// The position of code, lead << 8 | trail of a pair (from 0x100 on).
inline qor_x0213_position qor_x0213_position_of(uint16_t code) {
    const unsigned lead = code >> 8;
    const unsigned trail = code & 0xFF;
    return {qor_sjis::is_plane2_lead(lead) ? 2u : 1u, qor_sjis::row_of(lead, trail),
            qor_sjis::cell_of(trail)};
}

#endif
