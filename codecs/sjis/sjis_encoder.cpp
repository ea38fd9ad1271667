// The Shift_JIS-2004 code writer: the reverse index's codes are this form's
// bytes.
#include "sjis_encoder.h"

namespace {

qor_put_result put(icv_state *st, qor_cursors *c, uint16_t code) {
    (void)st;
    return qor_sjis_put(*c, code) ? QOR_PUT_DONE : QOR_PUT_NO_ROOM;
}

}  // namespace

const qor_code_writer qor_sjis_writer = {put, nullptr, nullptr, QOR_SJIS_REPLACEMENT_CHARACTER};

size_t qor_sjis_encode(const qor_unicode_reader *reader, icv_state *st, const unsigned char **inbuf,
                       size_t *inleft, unsigned char **outbuf, size_t *outleft, bool one_only) {
    return qor_x0213_encode(reader, &qor_sjis_writer, st, inbuf, inleft, outbuf, outleft, one_only);
}

void qor_sjis_settings_reset(const qor_unicode_reader *reader, icv_state *st) {
    qor_x0213_settings_reset(reader, &qor_sjis_writer, st);
}
