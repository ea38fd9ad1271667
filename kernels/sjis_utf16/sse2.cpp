// The SSE2 kernel: 16-byte blocks (sse_blocks.h) without byte shuffles.
#include "kernels.h"

#if QOR_KERNELS_X86
#define QOR_SSE_TARGET __attribute__((target("sse2")))
#define QOR_SSE_SHUFFLE 0
#include "scalar_step.h"
#include "sse_blocks.h"

__attribute__((target("sse2"))) qor_kernel_progress qor_sjis_utf16_sse2(const unsigned char *in,
                                                                        const unsigned char *in_end,
                                                                        unsigned char *out,
                                                                        unsigned char *out_end,
                                                                        bool restore_hex) {
    return qor_sjis_kernels::run_kernel(in, in_end, out, out_end, restore_hex,
                                        qor_sjis_kernels::sse_blocks);
}
#endif
