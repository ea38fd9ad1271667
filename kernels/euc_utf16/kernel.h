// The kernels of the EUC-JIS-2004 decoder (decoder_kernel.h), by id as the
// registry lists them (registry.h, QOR_FAMILY_EUC_UTF16).
#ifndef QOR_KERNELS_EUC_UTF16_KERNEL_H
#define QOR_KERNELS_EUC_UTF16_KERNEL_H

#include "decoder_kernel.h"

// The plain kernel: ASCII, halfwidth katakana and the pairs of a character.
qor_kernel_progress qor_euc_kernel(const unsigned char *in, const unsigned char *in_end,
                                   unsigned char *out, unsigned char *out_end, bool restore_hex);

// The AVX2 kernel (the CPU must have the registry's AVX2 level).
qor_kernel_progress qor_euc_kernel_avx2(const unsigned char *in, const unsigned char *in_end,
                                        unsigned char *out, unsigned char *out_end,
                                        bool restore_hex);

// The kernel with this id when this CPU runs it, else null.
qor_utf16_kernel qor_euc_kernel_of(int id);

// The kernel the convert call runs (the registry's choice).
qor_utf16_kernel qor_euc_kernel_chosen();

#endif
