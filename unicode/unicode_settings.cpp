// The settings a conversion with Unicode output starts with, whatever the
// writer's form.
#include "unicode_writer.h"

void _icv_reset_unicode(icv_state *st) {
    st->byte_order = 1;
    st->bom_written = 0;
    st->replacement_char = QOR_REPLACEMENT_CHARACTER;
}

icv_state *qor_unicode_open(int flags) {
    icv_state *st = __icv_open_attr(flags);
    if (st != ICV_OPEN_FAILED) {
        _icv_reset_unicode(st);
    }
    return st;
}
