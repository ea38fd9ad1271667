// The Shift_JIS-2004 decoder core: bytes to code points, for every module
// that reads Shift_JIS-2004, whatever Unicode form it writes (the module
// links one writer, see unicode_writer.h).
#ifndef QOR_SJIS_DECODER_H
#define QOR_SJIS_DECODER_H

#include <qor/icv.h>

#include <cstddef>
#include <cstdint>

#include "unicode_writer.h"
#include "x0213_tables.h"

// Lead and trail byte of a double-byte character to its e16 code: row + 0xA0
// in the high byte, cell + 0xA0 (plane 1) or cell + 0x20 (plane 2) in the
// low byte. Only valid lead and trail bytes give a meaningful code.
uint16_t sjtoe16_x0213(unsigned lead, unsigned trail);

// The plain convert loop, one character at a time, with the contract of
// _icv_iconv (which runs the common characters faster and must agree with it
// in every byte, cursor, result, errno and state field).
size_t qor_sjis2004_iconv_reference(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                    unsigned char **outbuf, size_t *outleft);

// As qor_sjis2004_iconv_reference, but stops after the first character: the
// caller's cursors then stand past it (or, on failure, at it).
size_t qor_sjis2004_iconv_one(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                              unsigned char **outbuf, size_t *outleft);

// The convert call of _icv_iconv on the named kernel of the fast path (one
// of QOR_KERNEL_* in kernel.h, its output in the writer's form as the convert
// call gives it), for tests and benchmarks: every kernel must
// give what the plain loop gives. When this CPU cannot run that kernel it
// fails with ENOSYS and changes nothing.
size_t qor_sjis2004_iconv_kernel(int kernel, icv_state *st, const unsigned char **inbuf,
                                 size_t *inleft, unsigned char **outbuf, size_t *outleft);

// As qor_sjis2004_iconv_kernel, with the writer running the kernel's output
// through its own kernel writer_kernel (see qor_unicode_kernel_runner_of; for
// UTF-8, a transcoder of kernels/utf16_utf8/), not the one it chose.
size_t qor_sjis2004_iconv_kernels(int kernel, int writer_kernel, icv_state *st,
                                  const unsigned char **inbuf, size_t *inleft,
                                  unsigned char **outbuf, size_t *outleft);

#endif
