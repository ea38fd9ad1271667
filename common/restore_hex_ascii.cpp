// Hex restore for input whose ASCII characters are single bytes: "IL--XX" or
// "NI--XX" becomes the raw byte 0xXX, when its restore flag is set.
#include <qor/icv.h>

#include <cerrno>
#include <cstring>

#include "hex_text.h"

// The caller has consumed the form's first byte and guarantees that all six
// bytes of a form lie in its input. The restored byte bypasses the UTF-16
// writer: no mark goes before it and nothing is counted.
extern "C" QOR_ICV_EXPORT long __restore_hex_ascii(const unsigned char **in, size_t *inleft,
                                                   unsigned char **out, size_t *outleft,
                                                   icv_state *st) {
    unsigned char form[6];
    std::memcpy(form, *in - 1, sizeof form);
    const bool il =
        (st->flags & ICV_FLAG_ILLEGAL_RESTORE_HEX) != 0 && std::memcmp(form, "IL--", 4) == 0;
    const bool ni =
        (st->flags & ICV_FLAG_NON_IDENTICAL_RESTORE_HEX) != 0 && std::memcmp(form, "NI--", 4) == 0;
    if (!il && !ni) {
        return 0;
    }
    const int hi = qor_hex::value(form[4]);
    const int lo = qor_hex::value(form[5]);
    if (hi < 0 || lo < 0) {
        return 0;
    }
    if (*outleft == 0) {
        errno = E2BIG;
        return -1;
    }
    **out = static_cast<unsigned char>(hi * 16 + lo);
    *out += 1;
    *outleft -= 1;
    *in += 5;
    *inleft -= 5;
    return 1;
}
