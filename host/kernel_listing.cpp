// The C API's listing of the fast-path kernels: the registry's answers
// (kernels/registry.h), which are the same in every module, since each reads
// the same CPU and the same environment.
#include <qor/qoriconv.h>

#include <cerrno>

#include "registry.h"

extern "C" {

int qor_iconv_kernels(qor_iconv_kernel_fn fn, void *context) {
    if (fn == nullptr) {
        errno = EINVAL;
        return -1;
    }
    for (int family = 0; family < QOR_FAMILY_COUNT; ++family) {
        const int chosen = qor_kernel_chosen(family);
        for (int id = 0; id < qor_kernel_count(family); ++id) {
            const int r = fn(qor_kernel_family_name(family), qor_kernel_name(family, id),
                             qor_kernel_runs(family, id) ? 1 : 0, id == chosen ? 1 : 0, context);
            if (r != 0) {
                return r;
            }
        }
    }
    return 0;
}

int qor_iconv_kernel_request(const char **value) {
    int request = 0;
    qor_isa_ceiling(&request, value);
    return request;
}

}  // extern "C"
