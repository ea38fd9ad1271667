// Opening a conversion, and the entries through which the common library's
// policy handlers write replacements into Shift_JIS-2004 output.
#include "sjis_encoder.h"
#include "utf16_reader.h"
#include "utf16_sjis2004.h"

extern "C" QOR_ICV_EXPORT icv_state *_icv_open_attr(int flags, void *reserved) {
    (void)reserved;
    icv_state *st = __icv_open_attr(flags);
    if (st != ICV_OPEN_FAILED) {
        qor_utf16_sjis_reset(st);
    }
    return st;
}

void qor_utf16_sjis_reset(icv_state *st) {
    qor_utf16_reader_reset(st);
    st->replacement_char = QOR_SJIS_REPLACEMENT_CHARACTER;
}

// Shift_JIS-2004 writes ASCII as single bytes: the hex text and the
// replacement character are bytes.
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

// The one-shot conversion ends its input at the first NUL character: here a
// unit of two zero bytes, not the zero byte that half the ASCII units hold.
extern "C" size_t icv_input_text_length(const unsigned char *in, size_t n) {
    for (size_t i = 0; i + 1 < n; i += 2) {
        if (in[i] == 0 && in[i + 1] == 0) {
            return i;
        }
    }
    return n;
}
