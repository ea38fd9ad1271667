// Opening a conversion. The replacement entries are those of every byte
// form whose ASCII is single bytes (ascii_replacements.cpp).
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
