#include "kernels.h"
#if QOR_KERNELS_X86
#include "scalar_step.h"
qor_kernel_progress qor_sjis_utf16_avx2(const unsigned char *in, const unsigned char *in_end,
                                        unsigned char *out, unsigned char *out_end,
                                        bool restore_hex) {
    return qor_sjis_kernels::run_kernel(in, in_end, out, out_end, restore_hex,
                                        qor_sjis_utf16_blocks_ssse3);
}
#endif
