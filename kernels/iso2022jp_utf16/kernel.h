// The kernels of the ISO-2022-JP-2004 decoder (decoder_kernel.h), by id as
// the registry lists them (registry.h, QOR_FAMILY_ISO2022JP_UTF16). A kernel
// is entered in the set in force and takes whole designations too (of every
// set but JIS X 0201 Roman); the set in force where it stopped is that of the
// last designation it took.
#ifndef QOR_KERNELS_ISO2022JP_UTF16_KERNEL_H
#define QOR_KERNELS_ISO2022JP_UTF16_KERNEL_H

#include <cstdint>

#include "decoder_kernel.h"

// The plain kernel that starts in the set, or null for none.
qor_utf16_kernel qor_iso2022jp_kernel(uint32_t set);

// The AVX2 kernel that starts in the set, or null for none (the CPU must have
// the registry's AVX2 level).
qor_utf16_kernel qor_iso2022jp_kernel_avx2(uint32_t set);

// The kernel with this id that starts in the set, when this CPU runs it; else
// null.
qor_utf16_kernel qor_iso2022jp_kernel_of(int id, uint32_t set);

// The id of the kernel the convert call runs (the registry's choice).
int qor_iso2022jp_kernel_chosen();

#endif
