// Hex restore for UTF-16 input, for the modules of the family that read it.
// The caller has consumed the first unit and decides whether restoring is on.
#include <qor/icv.h>

#include <cstdint>

#include "hex_text.h"

extern "C" QOR_ICV_EXPORT long __restore_hex_ucs(const unsigned char **in, size_t *inleft,
                                                 unsigned char **out, size_t *outleft,
                                                 icv_state *st) {
    const unsigned char *form = *in - 2;
    uint32_t u[6];
    for (int i = 0; i < 6; ++i) {
        const unsigned char *p = form + 2 * i;
        u[i] = st->byte_order == 1 ? (p[0] | (p[1] << 8)) : ((p[0] << 8) | p[1]);
    }
    const bool il = u[0] == 'I' && u[1] == 'L';
    const bool ni = u[0] == 'N' && u[1] == 'I';
    if (!(il || ni) || u[2] != '-' || u[3] != '-') {
        return 0;
    }
    return qor_hex::restore_byte(u[4], u[5], 10, in, inleft, out, outleft);
}
