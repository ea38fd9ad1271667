// The convert call, and the entry points of every module with this decoder.
// It hands the common characters to a kernel of the fast path
// (kernels/sjis_utf16/), run by the module's writer, and every other
// character to the plain loop of sjis_decoder.cpp, one at a time: whatever
// the writer's state keeps from a kernel (a pending byte-order mark,
// big-endian output), illegal, truncated and unmapped input, a byte that may
// start hex text under a restore flag, and a character that does not fit
// whole.
//
// Invariants kept here:
// - A kernel stores a character only when all of its units fit, and nothing
//   past the characters it converted: what the caller sees is what the plain
//   loop gives, byte for byte.
// - A kernel sets no errno and touches no state field: it runs only when the
//   writer says so and never writes U+FFFD.
// - The caller's cursors are written back after every kernel run and every
//   plain-loop character, which the caller cannot tell from a write-back
//   after every character.
#include <cerrno>

#include "kernel.h"
#include "sjis_decoder.h"

namespace {

size_t convert(qor_sjis_utf16_kernel kernel, qor_unicode_kernel_runner run, icv_state *st,
               const unsigned char **inbuf, size_t *inleft, unsigned char **outbuf,
               size_t *outleft) {
    if (inbuf == nullptr || *inbuf == nullptr) {
        return qor_sjis2004_iconv_reference(st, inbuf, inleft, outbuf, outleft);
    }
    const bool restore = (st->flags & ICV_RESTORE_HEX_MASK) != 0;
    while (*inleft != 0) {
        if (qor_unicode_kernel_ready(st)) {
            const unsigned char *const in_end = *inbuf + *inleft;
            unsigned char *const out_end = *outbuf + *outleft;
            const qor_kernel_progress p = run(kernel, *inbuf, in_end, *outbuf, out_end, restore);
            if (p.in != *inbuf) {
                *inbuf = p.in;
                *inleft = static_cast<size_t>(in_end - p.in);
                *outbuf = p.out;
                *outleft = static_cast<size_t>(out_end - p.out);
                if (p.in == in_end) {
                    break;
                }
            }
        }
        if (qor_sjis2004_iconv_one(st, inbuf, inleft, outbuf, outleft) == static_cast<size_t>(-1)) {
            return static_cast<size_t>(-1);
        }
    }
    return static_cast<size_t>(st->non_identical_count);
}

}  // namespace

size_t qor_sjis2004_iconv_kernels(int kernel, int writer_kernel, icv_state *st,
                                  const unsigned char **inbuf, size_t *inleft,
                                  unsigned char **outbuf, size_t *outleft) {
    const qor_sjis_utf16_kernel k = qor_sjis_utf16_kernel_of(kernel);
    const qor_unicode_kernel_runner run = qor_unicode_kernel_runner_of(writer_kernel);
    if (k == nullptr || run == nullptr) {
        errno = ENOSYS;
        return static_cast<size_t>(-1);
    }
    return convert(k, run, st, inbuf, inleft, outbuf, outleft);
}

size_t qor_sjis2004_iconv_kernel(int kernel, icv_state *st, const unsigned char **inbuf,
                                 size_t *inleft, unsigned char **outbuf, size_t *outleft) {
    return qor_sjis2004_iconv_kernels(kernel, qor_unicode_writer_kernel_chosen(), st, inbuf, inleft,
                                      outbuf, outleft);
}

extern "C" QOR_ICV_EXPORT icv_state *_icv_open_attr(int flags, void *reserved) {
    (void)reserved;
    return qor_unicode_open(flags);
}

extern "C" QOR_ICV_EXPORT size_t _icv_iconv(icv_state *st, const unsigned char **inbuf,
                                            size_t *inleft, unsigned char **outbuf,
                                            size_t *outleft) {
    static const qor_sjis_utf16_kernel kernel =
        qor_sjis_utf16_kernel_of(qor_sjis_utf16_kernel_chosen());
    return convert(kernel, qor_unicode_run_kernel, st, inbuf, inleft, outbuf, outleft);
}
