// The plain convert loop of this pair: the UTF-16 reader and the
// Shift_JIS-2004 encoder core.
#include "sjis_encoder.h"
#include "utf16_reader.h"
#include "utf16_sjis2004.h"

size_t qor_utf16_sjis_iconv_reference(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                      unsigned char **outbuf, size_t *outleft) {
    return qor_sjis_encode(&qor_utf16_reader, qor_utf16_sjis_reset, st, inbuf, inleft, outbuf,
                           outleft, false);
}

size_t qor_utf16_sjis_iconv_one(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                unsigned char **outbuf, size_t *outleft) {
    return qor_sjis_encode(&qor_utf16_reader, qor_utf16_sjis_reset, st, inbuf, inleft, outbuf,
                           outleft, true);
}
