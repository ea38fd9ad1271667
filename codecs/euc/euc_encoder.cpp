// The EUC-JIS-2004 code writer.
#include "euc_encoder.h"

#include <cerrno>
#include <cstring>

namespace {

qor_put_result put(icv_state *st, qor_cursors *c, uint16_t code) {
    (void)st;
    unsigned char bytes[3];
    const size_t n = qor_euc_bytes(code, bytes);
    if (c->outleft < n) {
        errno = E2BIG;
        return QOR_PUT_NO_ROOM;
    }
    std::memcpy(c->out, bytes, n);
    c->out += n;
    c->outleft -= n;
    return QOR_PUT_DONE;
}

}  // namespace

const qor_code_writer qor_euc_writer = {put, nullptr, nullptr};
