// Private interface of the UTF-16 to Shift_JIS-2004 converter unit: the
// UTF-16 reader driving the Shift_JIS-2004 encoder core.
#ifndef QOR_UTF16_SJIS2004_H
#define QOR_UTF16_SJIS2004_H

#include <qor/icv.h>

#include <cstddef>

// The module's reset of its settings: the reader's start (mark, byte order)
// and the replacement character '?'; a pending base letter is the encoder
// core's (see sjis_encoder.h).
void qor_utf16_sjis_reset(icv_state *st);

// The plain convert loop, with the contract of _icv_iconv (which runs the
// common characters faster and must agree with it in every byte, cursor,
// result, errno and state field).
size_t qor_utf16_sjis_iconv_reference(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                      unsigned char **outbuf, size_t *outleft);

// As the reference, but stops after the first item.
size_t qor_utf16_sjis_iconv_one(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                unsigned char **outbuf, size_t *outleft);

// The fast path's loop without SSE2 (only the plain per-unit steps), for the
// tests: the same contract again.
size_t qor_utf16_sjis_iconv_scalar(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                   unsigned char **outbuf, size_t *outleft);

#endif
