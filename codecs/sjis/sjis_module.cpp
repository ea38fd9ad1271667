// Opening a conversion and the convert call, the same for every input form
// but for the form itself. The replacement entries are those of every byte
// form whose ASCII is single bytes (ascii_replacements.cpp).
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
