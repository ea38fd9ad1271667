// The frame of a module that writes a JIS X 0213 byte form through the
// shared encode loop: encoder_module.cpp defines _icv_open_attr, _icv_iconv
// and the plain convert call over the names below, which the module (a seam
// file) defines, choosing its reader, its code writer and its convert calls
// (the fast path of x0213_fast_encode.h in front of the plain loop).
#ifndef QOR_ENCODER_MODULE_H
#define QOR_ENCODER_MODULE_H

#include <qor/icv.h>

#include "x0213_encoder.h"

// The reader of the module's Unicode form and the writer of its byte form.
extern const qor_unicode_reader *const qor_module_reader;
extern const qor_code_writer *const qor_module_writer;

// The plain convert call with the module's reader and writer, with the
// contract of _icv_iconv; the reference a fast path is tested against.
size_t qor_module_iconv_reference(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                  unsigned char **outbuf, size_t *outleft);

// What _icv_iconv runs.
using qor_convert_fn = size_t (*)(icv_state *, const unsigned char **, size_t *, unsigned char **,
                                  size_t *);
extern const qor_convert_fn qor_module_convert;

// The same on the fast path's kernel by id (x0213_fast_encode.h), for the
// tests: -1 with errno ENOSYS, and nothing done, for a kernel the CPU lacks.
using qor_kernel_convert_fn = size_t (*)(int kernel, icv_state *, const unsigned char **, size_t *,
                                         unsigned char **, size_t *);
extern const qor_kernel_convert_fn qor_module_convert_on;

#endif
