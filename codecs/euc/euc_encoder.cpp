// The EUC-JIS-2004 code writer.
#include "euc_encoder.h"

namespace {

qor_put_result put(icv_state *st, qor_cursors *c, uint16_t code) {
    (void)st;
    unsigned char bytes[3];
    return qor_put_bytes(c, bytes, qor_euc_bytes(code, bytes)) ? QOR_PUT_DONE : QOR_PUT_NO_ROOM;
}

}  // namespace

const qor_code_writer qor_euc_writer = {put, nullptr, nullptr, QOR_EUC_REPLACEMENT_CHARACTER};
