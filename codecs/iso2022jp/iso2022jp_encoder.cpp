// The ISO-2022-JP-2004 code writer: a character and the designation of its
// set go out together or not at all, and the set in force (shift_state) is
// changed only when they do.
#include "iso2022jp_encoder.h"

namespace {

// Stores n bytes made with set as the set that will be in force after them.
bool commit(icv_state *st, qor_cursors *c, const unsigned char *bytes, size_t n,
            qor_iso2022jp_set set) {
    if (!qor_put_bytes(c, bytes, n)) {
        return false;
    }
    qor_iso2022jp_set_to(st, set);
    return true;
}

qor_put_result put(icv_state *st, qor_cursors *c, uint16_t code) {
    qor_iso2022jp_set set = qor_iso2022jp_set_of(st);
    unsigned char bytes[6];
    const size_t n = qor_iso2022jp_bytes(code, set, bytes);
    if (n == 0) {
        return QOR_PUT_NO_CODE;
    }
    return commit(st, c, bytes, n, set) ? QOR_PUT_DONE : QOR_PUT_NO_ROOM;
}

bool finish(icv_state *st, qor_cursors *c) {
    qor_iso2022jp_set set = qor_iso2022jp_set_of(st);
    unsigned char bytes[4];
    const size_t n = qor_iso2022jp_designate(QOR_ISO2022JP_ASCII, set, bytes);
    return commit(st, c, bytes, n, set);
}

void lost_track(icv_state *st) {
    qor_iso2022jp_set_to(st, QOR_ISO2022JP_UNKNOWN);
}

}  // namespace

// Every set the writer and the replacement entries keep in shift_state.
extern "C" bool qor_x0213_form_state_valid(uint32_t form_state) {
    return form_state <= QOR_ISO2022JP_ROMAN;
}

const qor_code_writer qor_iso2022jp_writer = {put, finish, lost_track,
                                              QOR_ISO2022JP_REPLACEMENT_CHARACTER};
