// Which kernels this CPU runs, and the one the fast path takes: the widest,
// found once (a thread-safe static initialisation) and never changed.
#include <cstring>

#include "kernels.h"

namespace {

const char *const k_names[QOR_KERNEL_COUNT] = {"portable", "sse2", "ssse3", "avx2", "avx512"};

#if QOR_KERNELS_X86
bool cpu_has(int id) {
    __builtin_cpu_init();
    switch (id) {
        case QOR_KERNEL_SSE2:
            return __builtin_cpu_supports("sse2");
        case QOR_KERNEL_SSSE3:
            return __builtin_cpu_supports("ssse3");
        case QOR_KERNEL_AVX2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                   __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
                   __builtin_cpu_supports("ssse3");
        case QOR_KERNEL_AVX512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                   __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
                   __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
                   __builtin_cpu_supports("ssse3");
        default:
            return id == QOR_KERNEL_PORTABLE;
    }
}
#endif

// What the CPU answers does not change while the program runs.
bool supported(int id) {
#if QOR_KERNELS_X86
    static const bool has[QOR_KERNEL_COUNT] = {cpu_has(0), cpu_has(1), cpu_has(2), cpu_has(3),
                                               cpu_has(4)};
    return id >= 0 && id < QOR_KERNEL_COUNT && has[id];
#else
    return id == QOR_KERNEL_PORTABLE;
#endif
}

int widest() {
    for (int id = QOR_KERNEL_COUNT - 1; id > 0; --id) {
        if (supported(id)) {
            return id;
        }
    }
    return QOR_KERNEL_PORTABLE;
}

}  // namespace

const char *qor_sjis_utf16_kernel_name(int id) {
    return id >= 0 && id < QOR_KERNEL_COUNT ? k_names[id] : nullptr;
}

int qor_sjis_utf16_kernel_by_name(const char *name) {
    for (int id = 0; name != nullptr && id < QOR_KERNEL_COUNT; ++id) {
        if (std::strcmp(name, k_names[id]) == 0) {
            return id;
        }
    }
    return -1;
}

qor_sjis_utf16_kernel qor_sjis_utf16_kernel_of(int id) {
    if (!supported(id)) {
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
    if (id == QOR_KERNEL_AVX512 && supported(id)) {
        return qor_sjis_utf8_avx512;
    }
#endif
    (void)id;
    return nullptr;
}

int qor_sjis_utf16_kernel_chosen() {
    static const int chosen = widest();
    return chosen;
}
