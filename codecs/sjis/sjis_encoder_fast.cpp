// The outer loop of the fast path: the scanner, with the cursors in locals,
// runs over what it can; each item it stops at goes through the plain loop
// alone, and then the scanner runs again.
#include "sjis_encoder_fast.h"

size_t qor_sjis_encode_fast(const qor_sjis_input_form *form, bool scalar, icv_state *st,
                            const unsigned char **inbuf, size_t *inleft, unsigned char **outbuf,
                            size_t *outleft) {
    if (inbuf == nullptr || *inbuf == nullptr || *inleft == 0) {
        return qor_sjis_encode(form->reader, st, inbuf, inleft, outbuf, outleft, false);
    }
    qor_report::begin(st, *inbuf, *outbuf);
    void (*const scan)(qor_cursors *, bool) = scalar ? form->scan_scalar : form->scan;
    const bool restoring = (st->flags & ICV_RESTORE_HEX_MASK) != 0;
    for (;;) {
        if (st->shift_state == 0 && form->fast_ready(st)) {
            qor_cursors c{*inbuf, *inleft, *outbuf, *outleft};
            scan(&c, restoring);
            *inbuf = c.in;
            *inleft = c.inleft;
            *outbuf = c.out;
            *outleft = c.outleft;
            if (c.inleft == 0) {
                return static_cast<size_t>(st->non_identical_count);
            }
        }
        if (qor_sjis_encode(form->reader, st, inbuf, inleft, outbuf, outleft, true) ==
            static_cast<size_t>(-1)) {
            return static_cast<size_t>(-1);
        }
        if (*inleft == 0) {
            return static_cast<size_t>(st->non_identical_count);
        }
    }
}
