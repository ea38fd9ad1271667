// The entry points of a module built on encoder_module.h.
#include "encoder_module.h"

extern "C" QOR_ICV_EXPORT icv_state *_icv_open_attr(int flags, void *reserved) {
    (void)reserved;
    icv_state *st = __icv_open_attr(flags);
    if (st != ICV_OPEN_FAILED) {
        qor_x0213_settings_reset(qor_module_reader, qor_module_writer, st);
    }
    return st;
}

size_t qor_module_iconv_reference(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                  unsigned char **outbuf, size_t *outleft) {
    return qor_x0213_encode(qor_module_reader, qor_module_writer, st, inbuf, inleft, outbuf,
                            outleft, false);
}

extern "C" QOR_ICV_EXPORT size_t _icv_iconv(icv_state *st, const unsigned char **inbuf,
                                            size_t *inleft, unsigned char **outbuf,
                                            size_t *outleft) {
    return qor_module_convert(st, inbuf, inleft, outbuf, outleft);
}
