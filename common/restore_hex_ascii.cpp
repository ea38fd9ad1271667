// Hex restore for input whose ASCII characters are single bytes: "IL--XX" or
// "NI--XX" becomes the raw byte 0xXX, when its restore flag is set.
#include <qor/icv.h>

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
    return qor_hex::restore_byte(form[4], form[5], 5, in, inleft, out, outleft);
}
