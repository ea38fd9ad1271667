// Opening a conversion, the convert call, and the entries through which the
// common library's policy handlers write replacements into Shift_JIS-2004
// output; the same for every input form but for the form itself.
#include "sjis_module.h"

extern "C" QOR_ICV_EXPORT icv_state *_icv_open_attr(int flags, void *reserved) {
    (void)reserved;
    icv_state *st = __icv_open_attr(flags);
    if (st != ICV_OPEN_FAILED) {
        qor_sjis_settings_reset(qor_sjis_module_input.reader, st);
    }
    return st;
}

extern "C" QOR_ICV_EXPORT size_t _icv_iconv(icv_state *st, const unsigned char **inbuf,
                                            size_t *inleft, unsigned char **outbuf,
                                            size_t *outleft) {
    return qor_sjis_encode_fast(&qor_sjis_module_input, false, st, inbuf, inleft, outbuf, outleft);
}

size_t qor_sjis_module_iconv_reference(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                       unsigned char **outbuf, size_t *outleft) {
    return qor_sjis_encode(qor_sjis_module_input.reader, st, inbuf, inleft, outbuf, outleft, false);
}

size_t qor_sjis_module_iconv_scalar(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                    unsigned char **outbuf, size_t *outleft) {
    return qor_sjis_encode_fast(&qor_sjis_module_input, true, st, inbuf, inleft, outbuf, outleft);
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
