// Which kernels of the encoders' fast path this CPU runs, and the one the
// modules take: the widest, or at most the one that QOR_ICONV_KERNEL names
// (read with secure_getenv; a name of no kernel here is ignored). Found once
// (a thread-safe static initialisation) and never changed.
#include <cstdlib>
#include <cstring>

#include "x0213_encode_kernels.h"

namespace {

#if defined(__x86_64__) || defined(__i386__)
bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("popcnt");
}
#endif

struct answers {
    bool runs[QOR_X0213_ENCODE_KERNEL_COUNT];
};

const answers &cpu() {
    static const answers a = {{
        true,
#if defined(__SSE2__)
        true,
#else
        false,
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
        cpu_has_avx2(),
#else
        false,
#endif
    }};
    return a;
}

}  // namespace

bool qor_x0213_encode_kernel_runs(int id) {
    return id >= 0 && id < QOR_X0213_ENCODE_KERNEL_COUNT && cpu().runs[id];
}

const char *qor_x0213_encode_kernel_name(int id) {
    constexpr const char *names[QOR_X0213_ENCODE_KERNEL_COUNT] = {"portable", "sse2", "avx2"};
    return id >= 0 && id < QOR_X0213_ENCODE_KERNEL_COUNT ? names[id] : nullptr;
}

int qor_x0213_encode_kernel_chosen() {
    static const int chosen = [] {
        int ceiling = QOR_X0213_ENCODE_KERNEL_COUNT - 1;
        const char *asked = secure_getenv("QOR_ICONV_KERNEL");
        for (int id = 0; asked != nullptr && id < QOR_X0213_ENCODE_KERNEL_COUNT; ++id) {
            ceiling = std::strcmp(asked, qor_x0213_encode_kernel_name(id)) == 0 ? id : ceiling;
        }
        int widest = QOR_X0213_ENCODE_PORTABLE;
        for (int id = 0; id <= ceiling; ++id) {
            widest = qor_x0213_encode_kernel_runs(id) ? id : widest;
        }
        return widest;
    }();
    return chosen;
}
