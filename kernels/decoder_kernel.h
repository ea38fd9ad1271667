// The interface of every decoder kernel: a fast path of a decoder core that
// converts the common characters of a byte form into UTF-16 units,
// little-endian. A Unicode writer runs it (unicode/unicode_writer.h) and
// gives its output in the writer's own form. Each family's kernels live in a
// folder of their own beside this file; registry.h lists them all.
#ifndef QOR_KERNELS_DECODER_KERNEL_H
#define QOR_KERNELS_DECODER_KERNEL_H

struct qor_kernel_progress {
    const unsigned char *in;
    unsigned char *out;
};

// Converts from in towards in_end, writing units from out towards out_end,
// and stops at the first character that the plain loop must take (one that
// is no common character, hex text that may have to be restored when
// restore_hex is set, or one whose units do not fit). Returns where it
// stopped in the input and the output; stores nothing past the last unit it
// converted, sets no errno and keeps no state.
using qor_utf16_kernel = qor_kernel_progress (*)(const unsigned char *in,
                                                 const unsigned char *in_end, unsigned char *out,
                                                 unsigned char *out_end, bool restore_hex);

// The widest rounds of such a kernel, written as UTF-8: they convert while a
// round has its input and room, and stop there (stopped clear) or before a
// character a round cannot take (stopped set), storing nothing past the last
// character converted. What they leave the kernel itself takes. For a UTF-8
// writer, which takes them where it can; a kernel may have none.
struct qor_utf8_rounds_progress {
    const unsigned char *in;
    unsigned char *out;
    bool stopped;
};
using qor_utf8_rounds = qor_utf8_rounds_progress (*)(const unsigned char *in,
                                                     const unsigned char *in_end,
                                                     unsigned char *out, unsigned char *out_end,
                                                     bool restore_hex);

#endif
