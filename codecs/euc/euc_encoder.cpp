// The EUC-JIS-2004 code writer.
#include "euc_encoder.h"

#include <cerrno>

#include "x0213_position.h"

namespace {

constexpr unsigned char single_shift_2 = 0x8E;  // before a halfwidth katakana
constexpr unsigned char single_shift_3 = 0x8F;  // before a position of plane 2
constexpr unsigned gr_offset = 0xA0;            // row or cell to its byte

qor_put_result put(icv_state *st, qor_cursors *c, uint16_t code) {
    (void)st;
    unsigned char bytes[3];
    size_t n = 0;
    if (code < 0x80) {
        bytes[n++] = static_cast<unsigned char>(code);
    } else if (code < 0x100) {
        bytes[n++] = single_shift_2;
        bytes[n++] = static_cast<unsigned char>(code);
    } else {
        const qor_x0213_position p = qor_x0213_position_of(code);
        if (p.plane == 2) {
            bytes[n++] = single_shift_3;
        }
        bytes[n++] = static_cast<unsigned char>(p.row + gr_offset);
        bytes[n++] = static_cast<unsigned char>(p.cell + gr_offset);
    }
    if (c->outleft < n) {
        errno = E2BIG;
        return QOR_PUT_NO_ROOM;
    }
    for (size_t i = 0; i < n; ++i) {
        c->out[i] = bytes[i];
    }
    c->out += n;
    c->outleft -= n;
    return QOR_PUT_DONE;
}

}  // namespace

const qor_code_writer qor_euc_writer = {put, nullptr, nullptr};
