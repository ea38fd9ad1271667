// The kernels of this family by id (their levels and the choice among them
// are the registry's, registry.h), found once: the decoder asks before every
// kernel run.
#include "kernel.h"
#include "registry.h"

namespace {

constexpr int SETS = 5;  // qor_iso2022jp::SET_ASCII to SET_PLANE2
constexpr int IDS = 2;   // portable, avx2

struct by_id_and_set {
    qor_utf16_kernel kernel[IDS][SETS];
};

by_id_and_set find() {
    by_id_and_set t{};
    for (int id = 0; id < IDS; ++id) {
        for (uint32_t set = 0; set < SETS && qor_kernel_runs(QOR_FAMILY_ISO2022JP_UTF16, id);
             ++set) {
#if defined(__x86_64__) || defined(__i386__)
            t.kernel[id][set] =
                id == 1 ? qor_iso2022jp_kernel_avx2(set) : qor_iso2022jp_kernel(set);
#else
            t.kernel[id][set] = id == 0 ? qor_iso2022jp_kernel(set) : nullptr;
#endif
        }
    }
    return t;
}

}  // namespace

qor_utf16_kernel qor_iso2022jp_kernel_of(int id, uint32_t set) {
    static const by_id_and_set t = find();
    return id >= 0 && id < IDS && set < SETS ? t.kernel[id][set] : nullptr;
}

int qor_iso2022jp_kernel_chosen() {
    static const int chosen = qor_kernel_chosen(QOR_FAMILY_ISO2022JP_UTF16);
    return chosen;
}
