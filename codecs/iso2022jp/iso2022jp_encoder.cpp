// The ISO-2022-JP-2004 code writer: a character and the designation of its
// set go out together or not at all, and the set in force (shift_state) is
// changed only when they do.
#include "iso2022jp_encoder.h"

#include <cerrno>

#include "x0213_position.h"

namespace {

constexpr unsigned char esc = 0x1B;
constexpr unsigned gl_offset = 0x20;  // row or cell to its byte

// The designation of a set: its bytes after ESC, and their number.
struct designation {
    unsigned char bytes[3];
    unsigned char size;
};
constexpr designation designation_of(qor_iso2022jp_set set) {
    switch (set) {
        case QOR_ISO2022JP_JISX0208:
            return {{'$', 'B', 0}, 2};
        case QOR_ISO2022JP_PLANE1:
            return {{'$', '(', 'Q'}, 3};
        case QOR_ISO2022JP_PLANE2:
            return {{'$', '(', 'P'}, 3};
        default:
            return {{'(', 'B', 0}, 2};
    }
}

// Stores the designation of set when another is in force, then n bytes; all
// or nothing.
bool put_in(icv_state *st, qor_cursors *c, qor_iso2022jp_set set, const unsigned char *bytes,
            size_t n) {
    const bool designate = qor_iso2022jp_set_of(st) != set;
    const designation d = designation_of(set);
    const size_t need = n + (designate ? 1u + d.size : 0u);
    if (c->outleft < need) {
        errno = E2BIG;
        return false;
    }
    unsigned char *p = c->out;
    if (designate) {
        *p++ = esc;
        for (unsigned i = 0; i < d.size; ++i) {
            *p++ = d.bytes[i];
        }
    }
    for (size_t i = 0; i < n; ++i) {
        *p++ = bytes[i];
    }
    c->out = p;
    c->outleft -= need;
    qor_iso2022jp_set_to(st, set);
    return true;
}

qor_put_result put(icv_state *st, qor_cursors *c, uint16_t code) {
    if (code < 0x80) {
        const unsigned char b = static_cast<unsigned char>(code);
        return put_in(st, c, QOR_ISO2022JP_ASCII, &b, 1) ? QOR_PUT_DONE : QOR_PUT_NO_ROOM;
    }
    if (code < 0x100) {
        return QOR_PUT_NO_CODE;  // halfwidth katakana
    }
    const qor_x0213_position p = qor_x0213_position_of(code);
    qor_iso2022jp_set set = QOR_ISO2022JP_PLANE2;
    if (p.plane == 1) {
        const qor_iso2022jp_set now = qor_iso2022jp_set_of(st);
        if (!qor_iso2022jp_in_jisx0208_subset(p.row, p.cell)) {
            set = QOR_ISO2022JP_PLANE1;
        } else {
            set = now == QOR_ISO2022JP_PLANE1 ? now : QOR_ISO2022JP_JISX0208;
        }
    }
    const unsigned char bytes[2] = {static_cast<unsigned char>(p.row + gl_offset),
                                    static_cast<unsigned char>(p.cell + gl_offset)};
    return put_in(st, c, set, bytes, 2) ? QOR_PUT_DONE : QOR_PUT_NO_ROOM;
}

bool finish(icv_state *st, qor_cursors *c) {
    return put_in(st, c, QOR_ISO2022JP_ASCII, nullptr, 0);
}

void lost_track(icv_state *st) {
    qor_iso2022jp_set_to(st, QOR_ISO2022JP_UNKNOWN);
}

}  // namespace

const qor_code_writer qor_iso2022jp_writer = {put, finish, lost_track};
