#include "utf16_reader.h"

#include "hex_text.h"

namespace {

constexpr size_t unit_size = 2;
constexpr size_t hex_form_size = 6 * unit_size;  // "IL--XX"

bool is_high(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Whether a hex form that the flags ask to restore begins at p (its first
// unit 'I' or 'N'), wholly within the input. __restore_hex_ucs takes either
// prefix whatever the flags say, so the flag test is made here.
bool restorable(const icv_state *st, const qor_cursors *c) {
    if ((st->flags & ICV_RESTORE_HEX_MASK) == 0 || c->inleft < hex_form_size) {
        return false;
    }
    uint32_t u[6];
    for (int i = 0; i < 6; ++i) {
        u[i] = qor_utf16_unit(st, c->in + unit_size * i);
    }
    const bool il = (st->flags & ICV_FLAG_ILLEGAL_RESTORE_HEX) != 0 && u[0] == 'I' && u[1] == 'L';
    const bool ni =
        (st->flags & ICV_FLAG_NON_IDENTICAL_RESTORE_HEX) != 0 && u[0] == 'N' && u[1] == 'I';
    return (il || ni) && u[2] == '-' && u[3] == '-' && qor_hex::value(u[4]) >= 0 &&
           qor_hex::value(u[5]) >= 0;
}

void next(icv_state *st, qor_cursors *c, qor_read *r) {
    if (c->inleft < unit_size) {
        r->kind = QOR_READ_TRUNCATED;
        return;
    }
    if (st->bom_written == 0) {
        // The first unit after open or reset: a byte-order mark sets the
        // byte order and is consumed; anything else is read little-endian.
        st->bom_written = 1;
        if ((c->in[0] == 0xFF && c->in[1] == 0xFE) || (c->in[0] == 0xFE && c->in[1] == 0xFF)) {
            st->byte_order = c->in[0] == 0xFF ? 1 : 0;
            c->in += unit_size;
            c->inleft -= unit_size;
            r->kind = QOR_READ_SKIP;
            return;
        }
    }
    const uint32_t u = qor_utf16_unit(st, c->in);
    if ((u == 'I' || u == 'N') && restorable(st, c)) {
        r->kind = QOR_READ_HEX;
        return;
    }
    if (is_high(u)) {
        if (c->inleft < 2 * unit_size) {
            r->kind = QOR_READ_TRUNCATED;
            return;
        }
        const uint32_t low = qor_utf16_unit(st, c->in + unit_size);
        if (is_low(low)) {
            const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            qor_read_take(c, r, QOR_READ_CHAR, cp, 2 * unit_size);
        } else {
            // The unit after it is read again as the start of the next item.
            qor_read_take(c, r, QOR_READ_ILLEGAL, 0, unit_size);
        }
    } else {
        qor_read_take(c, r, is_low(u) ? QOR_READ_ILLEGAL : QOR_READ_CHAR, u, unit_size);
    }
}

int peek(const icv_state *st, const qor_cursors *c, uint32_t *cp) {
    if (c->inleft < unit_size) {
        return 0;
    }
    const uint32_t u = qor_utf16_unit(st, c->in);
    if (is_high(u) || is_low(u)) {
        // A mark is never a surrogate: whatever the pair is, it is no mark.
        return -1;
    }
    *cp = u;
    return 1;
}

long restore(icv_state *st, qor_cursors *c) {
    return qor_reader_restore(__restore_hex_ucs, unit_size, st, c);
}

// Little-endian until a mark says otherwise.
void reset(icv_state *st) {
    st->bom_written = 0;
    st->byte_order = 1;
}

}  // namespace

const qor_unicode_reader qor_utf16_reader = {next, peek, restore, reset};
