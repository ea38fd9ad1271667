// The kernel functions themselves, for the choice in dispatch.cpp and for the
// wide kernels, which hand their last bytes to a narrower one.
#ifndef QOR_KERNELS_SJIS_UTF16_KERNELS_H
#define QOR_KERNELS_SJIS_UTF16_KERNELS_H

#include "kernel.h"

qor_kernel_progress qor_sjis_utf16_portable(const unsigned char *in, const unsigned char *in_end,
                                            unsigned char *out, unsigned char *out_end,
                                            bool restore_hex);

#if defined(__x86_64__) || defined(__i386__)
#define QOR_KERNELS_X86 1
qor_kernel_progress qor_sjis_utf16_sse2(const unsigned char *in, const unsigned char *in_end,
                                        unsigned char *out, unsigned char *out_end,
                                        bool restore_hex);
qor_kernel_progress qor_sjis_utf16_ssse3(const unsigned char *in, const unsigned char *in_end,
                                         unsigned char *out, unsigned char *out_end,
                                         bool restore_hex);
qor_kernel_progress qor_sjis_utf16_avx2(const unsigned char *in, const unsigned char *in_end,
                                        unsigned char *out, unsigned char *out_end,
                                        bool restore_hex);
qor_kernel_progress qor_sjis_utf16_avx512(const unsigned char *in, const unsigned char *in_end,
                                          unsigned char *out, unsigned char *out_end,
                                          bool restore_hex);
qor_utf8_rounds_progress qor_sjis_utf8_avx512(const unsigned char *in, const unsigned char *in_end,
                                              unsigned char *out, unsigned char *out_end,
                                              bool restore_hex);

// The 16-byte block loop of the SSSE3 kernel without its one-character
// steps: converts while at least 18 bytes of input and 32 bytes of room are
// left and stops where the SSSE3 kernel would take a character alone. For
// the wide kernels' last bytes; needs SSSE3.
void qor_sjis_utf16_blocks_ssse3(const unsigned char *&in, const unsigned char *in_end,
                                 unsigned char *&out, unsigned char *out_end, bool restore_hex);
#endif

#endif
