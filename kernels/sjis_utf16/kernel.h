// The fast path of the Shift_JIS-2004 decoder: kernels that convert the common
// characters, one per instruction set, behind one interface (a UTF-16 kernel,
// decoder_kernel.h).
//
// A kernel converts from in towards in_end, writing 16-bit units little-endian
// from out towards out_end, and stops at the first character that the plain
// loop must take: a byte that cannot start a character, a lead byte with an
// invalid trail byte or at the end of the input, a character without a
// mapping, hex text that may have to be restored (when restore_hex is set),
// or a character whose units do not fit. It returns where it stopped in the
// input and the output. It stores nothing past the last unit it converted,
// sets no errno, and keeps no state: the caller has written the byte-order
// mark and owns the cursors.
#ifndef QOR_KERNELS_SJIS_UTF16_KERNEL_H
#define QOR_KERNELS_SJIS_UTF16_KERNEL_H

#include "decoder_kernel.h"

using qor_sjis_utf16_kernel = qor_utf16_kernel;

// The kernels, narrowest first. Every build has all of them; the x86 ones
// run only on a CPU that has their instruction set.
enum qor_sjis_utf16_kernel_id : int {
    QOR_KERNEL_PORTABLE = 0,  // plain C++, every machine
    QOR_KERNEL_SSE2 = 1,      // 16-byte blocks
    QOR_KERNEL_SSSE3 = 2,     // 16-byte blocks, packed with byte shuffles
    QOR_KERNEL_AVX2 = 3,      // 64-byte rounds of two 32-byte halves
    QOR_KERNEL_AVX512 = 4,    // 64-byte rounds (BW, VL, VBMI, VBMI2 and BMI2)
    QOR_KERNEL_COUNT = 5,
};

// "portable", "sse2", "ssse3", "avx2", "avx512"; null for any other id.
const char *qor_sjis_utf16_kernel_name(int id);

// The id of a kernel name, or -1.
int qor_sjis_utf16_kernel_by_name(const char *name);

// The kernel with this id when this CPU can run it, else null.
qor_sjis_utf16_kernel qor_sjis_utf16_kernel_of(int id);

// The UTF-8 rounds of the kernel with this id (unicode/decoder_kernel.h) when
// it has them and this CPU can run it, else null.
qor_utf8_rounds qor_sjis_utf8_rounds_of(int id);

// The id of the widest kernel this CPU runs, found on first use and fixed
// from then on.
int qor_sjis_utf16_kernel_chosen();

#endif
