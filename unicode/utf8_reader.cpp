#include "utf8_reader.h"

#include <cstring>

#include "hex_text.h"

namespace {

constexpr size_t hex_form_size = 6;  // "IL--XX"

// Whether a hex form that the flags ask to restore begins at c (its first
// byte 'I' or 'N'), wholly within the input. The restorer checks the prefix
// and the flags again; the digits are checked here, so that a form this
// reader reports is always restored.
bool restorable(const icv_state *st, const qor_cursors *c) {
    if ((st->flags & ICV_RESTORE_HEX_MASK) == 0 || c->inleft < hex_form_size) {
        return false;
    }
    const unsigned char *p = c->in;
    const bool il =
        (st->flags & ICV_FLAG_ILLEGAL_RESTORE_HEX) != 0 && std::memcmp(p, "IL--", 4) == 0;
    const bool ni =
        (st->flags & ICV_FLAG_NON_IDENTICAL_RESTORE_HEX) != 0 && std::memcmp(p, "NI--", 4) == 0;
    return (il || ni) && qor_hex::value(p[4]) >= 0 && qor_hex::value(p[5]) >= 0;
}

void next(icv_state *st, qor_cursors *c, qor_read *r) {
    uint32_t cp = 0;
    const int n = qor_utf8_decode(c->in, c->inleft, &cp);
    if (n == 0) {
        r->kind = QOR_READ_TRUNCATED;
        return;
    }
    if (st->bom_written == 0) {
        // The first item after open or reset: a mark is consumed.
        st->bom_written = 1;
        if (n == 3 && cp == 0xFEFF) {
            c->in += 3;
            c->inleft -= 3;
            r->kind = QOR_READ_SKIP;
            return;
        }
    }
    if ((cp == 'I' || cp == 'N') && n == 1 && restorable(st, c)) {
        r->kind = QOR_READ_HEX;
        return;
    }
    // After an ill-formed sequence, the byte after its subpart is read again
    // as the start of the next item.
    qor_read_take(c, r, n < 0 ? QOR_READ_ILLEGAL : QOR_READ_CHAR, cp, n < 0 ? -n : n);
}

int peek(const icv_state *st, const qor_cursors *c, uint32_t *cp) {
    (void)st;
    if (c->inleft == 0) {
        return 0;
    }
    const int n = qor_utf8_decode(c->in, c->inleft, cp);
    return n > 0 ? 1 : n == 0 ? 0 : -1;
}

long restore(icv_state *st, qor_cursors *c) {
    return qor_reader_restore(__restore_hex_ascii, 1, st, c);
}

void reset(icv_state *st) {
    st->bom_written = 0;
}

}  // namespace

const qor_unicode_reader qor_utf8_reader = {next, peek, restore, reset};
