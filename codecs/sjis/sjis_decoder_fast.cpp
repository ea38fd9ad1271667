// The convert call on the fast path's kernels (kernels/sjis_utf16/, run by
// the module's writer through fast_decode.h), and the entry points of every
// module with this decoder.
#include <cerrno>

#include "fast_decode.h"
#include "kernel.h"
#include "sjis_decoder.h"

namespace {

size_t convert(qor_sjis_utf16_kernel kernel, qor_utf8_rounds rounds, qor_unicode_kernel_runner run,
               icv_state *st, const unsigned char **inbuf, size_t *inleft, unsigned char **outbuf,
               size_t *outleft) {
    // The core's one kernel, with its UTF-8 rounds for a writer that takes them.
    const auto run_kernel = [run, rounds](qor_utf16_kernel k, const unsigned char *in,
                                          const unsigned char *in_end, unsigned char *out,
                                          unsigned char *out_end, bool restore) {
        return run(k, rounds, in, in_end, out, out_end, restore);
    };
    return qor_decode::run_with_kernels(
        run_kernel, st, inbuf, inleft, outbuf, outleft,
        [kernel](const icv_state *) { return kernel; }, qor_decode::ignore_consumed,
        qor_decode::skip_nothing, qor_decode::ignore_consumed, qor_sjis2004_iconv_one);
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
    return convert(k, qor_sjis_utf8_rounds_of(kernel), run, st, inbuf, inleft, outbuf, outleft);
}

size_t qor_sjis2004_iconv_kernel(int kernel, icv_state *st, const unsigned char **inbuf,
                                 size_t *inleft, unsigned char **outbuf, size_t *outleft) {
    return qor_sjis2004_iconv_kernels(kernel, qor_unicode_writer_kernel_chosen(), st, inbuf, inleft,
                                      outbuf, outleft);
}

extern "C" QOR_ICV_EXPORT size_t _icv_iconv(icv_state *st, const unsigned char **inbuf,
                                            size_t *inleft, unsigned char **outbuf,
                                            size_t *outleft) {
    static const qor_sjis_utf16_kernel kernel =
        qor_sjis_utf16_kernel_of(qor_sjis_utf16_kernel_chosen());
    static const qor_utf8_rounds rounds = qor_sjis_utf8_rounds_of(qor_sjis_utf16_kernel_chosen());
    return convert(kernel, rounds, qor_unicode_run_kernel_rounds, st, inbuf, inleft, outbuf,
                   outleft);
}
