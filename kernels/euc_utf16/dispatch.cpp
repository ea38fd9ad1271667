// The kernels of this family by id (their levels and the choice among them
// are the registry's, registry.h).
#include "kernel.h"
#include "registry.h"

qor_utf16_kernel qor_euc_kernel_of(int id) {
    if (!qor_kernel_runs(QOR_FAMILY_EUC_UTF16, id)) {
        return nullptr;
    }
#if defined(__x86_64__) || defined(__i386__)
    if (id == 1) {
        return qor_euc_kernel_avx2;
    }
#endif
    return qor_euc_kernel;
}

qor_utf16_kernel qor_euc_kernel_chosen() {
    static const qor_utf16_kernel chosen =
        qor_euc_kernel_of(qor_kernel_chosen(QOR_FAMILY_EUC_UTF16));
    return chosen;
}
