// Opening a conversion: the converter's own output settings.
#include "sjis2004.h"

extern "C" QOR_ICV_EXPORT icv_state *_icv_open_attr(int flags, void *reserved) {
    (void)reserved;
    icv_state *st = __icv_open_attr(flags);
    if (st != ICV_OPEN_FAILED) {
        _icv_reset_unicode(st);
    }
    return st;
}

void _icv_reset_unicode(icv_state *st) {
    st->byte_order = 1;
    st->bom_written = 0;
    st->replacement_char = QOR_REPLACEMENT_CHARACTER;
}
