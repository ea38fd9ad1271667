// The Shift_JIS-2004 code writer: the reverse index's codes are this form's
// bytes.
#include "sjis_encoder.h"

namespace {

qor_put_result put(icv_state *st, qor_cursors *c, uint16_t code) {
    (void)st;
    unsigned char bytes[2];
    return qor_put_bytes(c, bytes, qor_sjis_bytes(code, bytes)) ? QOR_PUT_DONE : QOR_PUT_NO_ROOM;
}

}  // namespace

const qor_code_writer qor_sjis_writer = {put, nullptr, nullptr, QOR_SJIS_REPLACEMENT_CHARACTER};
