// Which transcoders this CPU runs, and the one the UTF-8 writer takes: the
// widest, found once (a thread-safe static initialisation) and never changed.
#include <cstring>
#include <iterator>

#include "transcoder.h"

namespace {

struct transcoder {
    const char *name;
    qor_utf16_utf8_kernel run;
    bool (*runs_here)();
};

bool everywhere() {
    return true;
}

#if QOR_UTF8_KERNELS_X86
bool has_sse41() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3") &&
           __builtin_cpu_supports("popcnt");
}

bool has_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
#endif

// By id.
const transcoder k_transcoders[QOR_UTF8_KERNEL_COUNT] = {
    {"portable", qor_utf16_utf8_portable, everywhere},
#if QOR_UTF8_KERNELS_X86
    {"sse41", qor_utf16_utf8_sse41, has_sse41},
    {"avx512", qor_utf16_utf8_avx512, has_avx512},
#else
    {"sse41", nullptr, nullptr},
    {"avx512", nullptr, nullptr},
#endif
};

struct cpu_answers {
    bool runs[QOR_UTF8_KERNEL_COUNT];
};

// What the CPU answers does not change while the program runs.
const cpu_answers &answers() {
    static const cpu_answers a = [] {
        cpu_answers r{};
        for (int id = 0; id < QOR_UTF8_KERNEL_COUNT; ++id) {
            r.runs[id] = k_transcoders[id].run != nullptr && k_transcoders[id].runs_here();
        }
        return r;
    }();
    return a;
}

}  // namespace

const char *qor_utf16_utf8_kernel_name(int id) {
    return id >= 0 && id < QOR_UTF8_KERNEL_COUNT ? k_transcoders[id].name : nullptr;
}

int qor_utf16_utf8_kernel_by_name(const char *name) {
    for (int id = 0; name != nullptr && id < QOR_UTF8_KERNEL_COUNT; ++id) {
        if (std::strcmp(name, k_transcoders[id].name) == 0) {
            return id;
        }
    }
    return -1;
}

qor_utf16_utf8_kernel qor_utf16_utf8_kernel_of(int id) {
    if (id < 0 || id >= QOR_UTF8_KERNEL_COUNT || !answers().runs[id]) {
        return nullptr;
    }
    return k_transcoders[id].run;
}

int qor_utf16_utf8_kernel_chosen() {
    static const int chosen = [] {
        int widest = QOR_UTF8_KERNEL_PORTABLE;
        for (int id = 0; id < QOR_UTF8_KERNEL_COUNT; ++id) {
            widest = answers().runs[id] ? id : widest;
        }
        return widest;
    }();
    return chosen;
}
