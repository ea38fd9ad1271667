// The entries through which the common library's policy handlers write
// replacements, for byte forms that write ASCII as single bytes
// (Shift_JIS-2004, EUC-JIS-2004): the hex text and the replacement
// character are bytes.
#include <qor/icv.h>

extern "C" QOR_ICV_EXPORT long __replace_hex(int byte, const unsigned char **in,
                                             unsigned char **out, size_t *outleft, icv_state *st,
                                             int kind) {
    return __replace_hex_ascii(static_cast<unsigned char>(byte), in, out, outleft, st, kind);
}

extern "C" QOR_ICV_EXPORT long __replace_invalid(const unsigned char **in, unsigned char **out,
                                                 size_t *outleft, icv_state *st) {
    (void)in;
    return __replace_invalid_ascii(out, outleft, st);
}
