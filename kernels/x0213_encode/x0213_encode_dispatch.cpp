// The kernels of the encoders' fast path as the registry lists them (the
// family QOR_FAMILY_X0213_ENCODE, whose ids are the ids of
// x0213_encode_kernels.h): what this CPU runs and the one the modules take,
// under the same ceiling (QOR_ICONV_KERNEL) as every other family.
#include "registry.h"
#include "x0213_encode_kernels.h"

static_assert(QOR_X0213_ENCODE_KERNEL_COUNT == 3, "the registry lists three encoder kernels");

bool qor_x0213_encode_kernel_runs(int id) {
    return qor_kernel_runs(QOR_FAMILY_X0213_ENCODE, id);
}

const char *qor_x0213_encode_kernel_name(int id) {
    return qor_kernel_name(QOR_FAMILY_X0213_ENCODE, id);
}

int qor_x0213_encode_kernel_chosen() {
    return qor_kernel_chosen(QOR_FAMILY_X0213_ENCODE);
}
