// The kernels of this family by id (their levels and the choice among them
// are the registry's, registry.h).
#include "kernels.h"
#include "registry.h"

static_assert(QOR_KERNEL_COUNT == 5);

const char *qor_sjis_utf16_kernel_name(int id) {
    return qor_kernel_name(QOR_FAMILY_SJIS_UTF16, id);
}

int qor_sjis_utf16_kernel_by_name(const char *name) {
    return qor_kernel_by_name(QOR_FAMILY_SJIS_UTF16, name);
}

qor_sjis_utf16_kernel qor_sjis_utf16_kernel_of(int id) {
    if (!qor_kernel_runs(QOR_FAMILY_SJIS_UTF16, id)) {
        return nullptr;
    }
    switch (id) {
#if QOR_KERNELS_X86
        case QOR_KERNEL_SSE2:
            return qor_sjis_utf16_sse2;
        case QOR_KERNEL_SSSE3:
            return qor_sjis_utf16_ssse3;
        case QOR_KERNEL_AVX2:
            return qor_sjis_utf16_avx2;
        case QOR_KERNEL_AVX512:
            return qor_sjis_utf16_avx512;
#endif
        default:
            return qor_sjis_utf16_portable;
    }
}

qor_utf8_rounds qor_sjis_utf8_rounds_of(int id) {
#if QOR_KERNELS_X86
    if (id == QOR_KERNEL_AVX512 && qor_kernel_runs(QOR_FAMILY_SJIS_UTF16, id)) {
        return qor_sjis_utf8_avx512;
    }
#endif
    (void)id;
    return nullptr;
}

int qor_sjis_utf16_kernel_chosen() {
    return qor_kernel_chosen(QOR_FAMILY_SJIS_UTF16);
}
