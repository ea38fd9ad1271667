// The transcoders of this family by id (their levels and the choice among
// them are the registry's, registry.h).
#include "registry.h"
#include "transcoder.h"

static_assert(QOR_UTF8_KERNEL_COUNT == 3);

const char *qor_utf16_utf8_kernel_name(int id) {
    return qor_kernel_name(QOR_FAMILY_UTF16_UTF8, id);
}

int qor_utf16_utf8_kernel_by_name(const char *name) {
    return qor_kernel_by_name(QOR_FAMILY_UTF16_UTF8, name);
}

qor_utf16_utf8_kernel qor_utf16_utf8_kernel_of(int id) {
    if (!qor_kernel_runs(QOR_FAMILY_UTF16_UTF8, id)) {
        return nullptr;
    }
    switch (id) {
#if QOR_UTF8_KERNELS_X86
        case QOR_UTF8_KERNEL_SSE41:
            return qor_utf16_utf8_sse41;
        case QOR_UTF8_KERNEL_AVX512:
            return qor_utf16_utf8_avx512;
#endif
        default:
            return qor_utf16_utf8_portable;
    }
}

int qor_utf16_utf8_kernel_chosen() {
    return qor_kernel_chosen(QOR_FAMILY_UTF16_UTF8);
}
