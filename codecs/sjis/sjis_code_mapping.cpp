// Shift_JIS-2004 double-byte codes to JIS X 0213 positions.
#include "sjis_decoder.h"
#include "x0213_tables.h"

uint16_t sjtoe16_x0213(unsigned lead, unsigned trail) {
    lead &= 0xFF;
    trail &= 0xFF;
    const uint8_t *pair;
    if (lead <= 0x9F) {
        pair = &sj1torow_x0213_p1b1[(lead - 0x81) * 2];
    } else if (lead <= 0xEF) {
        pair = &sj1torow_x0213_p1b2[(lead - 0xE0) * 2];
    } else {
        pair = &sj1torow_x0213_p2[(lead - 0xF0) * 2];
    }
    unsigned row;
    unsigned cell;
    if (trail >= 0x9F) {
        row = pair[1];
        cell = trail - 0x9E;
    } else if (trail <= 0x7E) {
        row = pair[0];
        cell = trail - 0x3F;
    } else {
        row = pair[0];
        cell = trail - 0x40;  // 0x7F is no trail byte and is skipped
    }
    unsigned low = lead <= 0xEF ? cell + 0xA0 : cell + 0x20;
    return static_cast<uint16_t>(((row + 0xA0) << 8) | low);
}
