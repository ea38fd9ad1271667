// The seams of a module with Shift_JIS-2004 output: sjis_module.cpp is
// compiled into every such module and defines _icv_open_attr and _icv_iconv
// through the module's input form (__replace_hex and __replace_invalid come
// with ascii_replacements.cpp). The
// module itself defines only that form and its scanner (and, where a NUL
// character is not a NUL byte, the end of a one-shot input).
#ifndef QOR_SJIS_MODULE_H
#define QOR_SJIS_MODULE_H

#include <qor/icv.h>

#include <cstddef>

#include "sjis_encoder_fast.h"

// The module's input form (its reader and its scanners).
extern const qor_sjis_input_form qor_sjis_module_input;

// The plain convert loop, with the contract of _icv_iconv (which runs the
// common characters faster and must agree with it in every byte, cursor,
// result, errno and state field).
size_t qor_sjis_module_iconv_reference(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                       unsigned char **outbuf, size_t *outleft);

// The fast path through the scanner without SSE2, for the tests: the same
// contract again.
size_t qor_sjis_module_iconv_scalar(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                    unsigned char **outbuf, size_t *outleft);

#endif
