// The convert call of a decoder core with a fast path: the common characters
// go to a UTF-16 kernel (kernels/decoder_kernel.h), run by the module's writer, and
// every other character to the core's plain loop, one at a time: whatever
// the writer's state keeps from a kernel (a pending byte-order mark,
// big-endian output), illegal, truncated and unmapped input, a byte that may
// start hex text under a restore flag, and a character that does not fit
// whole.
//
// Invariants kept here:
// - A kernel stores a character only when all of its units fit, and nothing
//   past the characters it converted: what the caller sees is what the plain
//   loop gives, byte for byte.
// - A kernel sets no errno and touches no state field.
// - The caller's cursors are written back after every kernel run and every
//   plain-loop character, which the caller cannot tell from a write-back
//   after every character.
#ifndef QOR_CODECS_FAST_DECODE_H
#define QOR_CODECS_FAST_DECODE_H

#include <qor/icv.h>

#include <cstddef>

#include "call_report.h"
#include "output_room.h"
#include "unicode_writer.h"

namespace qor_decode {

// run: the writer's way of running a kernel (qor_unicode_run_kernel_rounds, one
// named for tests, or a call of such with the kernel's UTF-8 rounds); kernel_of(st): the kernel for
// the state as it is, or null for none; after_kernel(st, from, to): told at once of the input a
// kernel took; skip(st, in, inleft): the length of a step at in that writes nothing and that the
// core takes itself (a designation), having taken it, or 0; consumed(st, from, to): told of the
// input that kernels and skipped steps took, before the next plain-loop character and at the end of
// the call; one(st, inbuf, inleft, outbuf, outleft): the plain loop's convert call for one
// character, and the reset request (a null input).
template <class Run, class KernelOf, class AfterKernel, class Skip, class Consumed, class One>
size_t run_with_kernels(Run run, icv_state *st, const unsigned char **inbuf, size_t *inleft,
                        unsigned char **outbuf, size_t *outleft, KernelOf kernel_of,
                        AfterKernel after_kernel, Skip skip, Consumed consumed, One one) {
    if (inbuf == nullptr || *inbuf == nullptr) {
        return one(st, inbuf, inleft, outbuf, outleft);
    }
    qor_report::begin(st, *inbuf, *outbuf);
    const bool restore = (st->flags & ICV_RESTORE_HEX_MASK) != 0;
    const unsigned char *told = *inbuf;
    auto tell = [&] {
        if (*inbuf != told) {
            consumed(st, told, *inbuf);
        }
    };
    while (*inleft != 0) {
        const qor_utf16_kernel kernel = qor_unicode_kernel_ready(st) ? kernel_of(st) : nullptr;
        if (kernel != nullptr) {
            const unsigned char *const in_end = *inbuf + *inleft;
            unsigned char *const out_end = qor_room_end(*outbuf, *outleft, *inleft);
            const qor_kernel_progress p = run(kernel, *inbuf, in_end, *outbuf, out_end, restore);
            if (p.in != *inbuf) {
                after_kernel(st, *inbuf, p.in);
                *inbuf = p.in;
                *inleft = static_cast<size_t>(in_end - p.in);
                *outleft -= static_cast<size_t>(p.out - *outbuf);
                *outbuf = p.out;
                if (p.in == in_end) {
                    break;
                }
            }
        }
        if (const size_t n = skip(st, *inbuf, *inleft); n != 0) {
            *inbuf += n;
            *inleft -= n;
            continue;
        }
        tell();
        const size_t r = one(st, inbuf, inleft, outbuf, outleft);
        told = *inbuf;
        if (r == static_cast<size_t>(-1)) {
            return r;
        }
    }
    tell();
    return static_cast<size_t>(st->non_identical_count);
}

// For the cores that skip nothing and keep no record of their input.
inline size_t skip_nothing(const icv_state *, const unsigned char *, size_t) {
    return 0;
}
inline void ignore_consumed(icv_state *, const unsigned char *, const unsigned char *) {}

}  // namespace qor_decode

#endif
