// The EUC-JIS-2004 decoder core: bytes to code points, for every module that
// reads EUC-JIS-2004, whatever Unicode form it writes (the module links one
// writer, see unicode_writer.h).
#ifndef QOR_EUC_DECODER_H
#define QOR_EUC_DECODER_H

#include <qor/icv.h>

#include <cstddef>

#include "decoder_kernel.h"
#include "euc_utf16/kernel.h"
#include "unicode_writer.h"

// The convert loop, one character at a time, with the contract of
// _icv_iconv; with one_only it stops after the first character.
size_t qor_euc_iconv(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                     unsigned char **outbuf, size_t *outleft, bool one_only);

// The module's convert call on the kernel (qor_euc_kernel_of) run by the
// writer's way run (qor_unicode_kernel_runner_of): for tests of each pairing.
size_t qor_euc_iconv_kernels(qor_utf16_kernel kernel, qor_unicode_kernel_runner run, icv_state *st,
                             const unsigned char **inbuf, size_t *inleft, unsigned char **outbuf,
                             size_t *outleft);

// The same on the kernel the convert call chose.
size_t qor_euc_iconv_run(qor_unicode_kernel_runner run, icv_state *st, const unsigned char **inbuf,
                         size_t *inleft, unsigned char **outbuf, size_t *outleft);

#endif
