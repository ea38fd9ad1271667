// The kernels of this family by id (their levels and the choice among them
// are the registry's, registry.h).
#include "kernel.h"
#include "registry.h"

qor_utf16_kernel qor_iso2022jp_kernel_of(int id, uint32_t set) {
    if (!qor_kernel_runs(QOR_FAMILY_ISO2022JP_UTF16, id)) {
        return nullptr;
    }
#if defined(__x86_64__) || defined(__i386__)
    if (id == 1) {
        return qor_iso2022jp_kernel_avx2(set);
    }
#endif
    return qor_iso2022jp_kernel(set);
}

int qor_iso2022jp_kernel_chosen() {
    static const int chosen = qor_kernel_chosen(QOR_FAMILY_ISO2022JP_UTF16);
    return chosen;
}
