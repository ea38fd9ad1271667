// The list of every family's kernels, the one check of the CPU's instruction
// sets and the user's ceiling (registry.h). Each answer is found once, in a
// thread-safe static initialisation, and never changes.
#include "registry.h"

#include <cstdlib>
#include <cstring>

namespace {

const char *const k_isa_names[QOR_ISA_COUNT] = {"portable", "sse2", "ssse3",
                                                "sse41",    "avx2", "avx512"};

struct family {
    const char *name;
    int count;
    int isa[QOR_ISA_COUNT];  // by kernel id
    int widest_default;      // the widest id the conversions take (the wider are slower here)
};

// The one list: a family's kernels by id, each by the level it needs.
const family k_families[QOR_FAMILY_COUNT] = {
    {"Shift_JIS-2004 to UTF-16",
     5,
     {QOR_ISA_PORTABLE, QOR_ISA_SSE2, QOR_ISA_SSSE3, QOR_ISA_AVX2, QOR_ISA_AVX512},
     4},
    {"UTF-16 to UTF-8", 3, {QOR_ISA_PORTABLE, QOR_ISA_SSE41, QOR_ISA_AVX512}, 2},
    {"EUC-JIS-2004 to UTF-16", 2, {QOR_ISA_PORTABLE, QOR_ISA_AVX2}, 1},
    // The AVX2 rounds win on text with ASCII and kana and lose on text of
    // kanji alone (docs/performance.md): taken.
    {"ISO-2022-JP-2004 to UTF-16", 2, {QOR_ISA_PORTABLE, QOR_ISA_AVX2}, 1},
    {"UTF-16/8 to SJIS/EUC-JIS-2004", 3, {QOR_ISA_PORTABLE, QOR_ISA_SSE2, QOR_ISA_AVX2}, 2},
};

#if defined(__x86_64__) || defined(__i386__)
// What a level adds to the one below it.
bool adds(int isa) {
    switch (isa) {
        case QOR_ISA_SSE2:
            return __builtin_cpu_supports("sse2");
        case QOR_ISA_SSSE3:
            return __builtin_cpu_supports("ssse3");
        case QOR_ISA_SSE41:
            return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("popcnt");
        case QOR_ISA_AVX2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                   __builtin_cpu_supports("bmi2");
        case QOR_ISA_AVX512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                   __builtin_cpu_supports("avx512vbmi2");
        default:
            return false;
    }
}
#endif

struct cpu_answers {
    bool has[QOR_ISA_COUNT];
    int widest;
};

const cpu_answers &cpu() {
    static const cpu_answers a = [] {
        cpu_answers r{};
        r.has[QOR_ISA_PORTABLE] = true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        for (int isa = 1; isa < QOR_ISA_COUNT; ++isa) {
            r.has[isa] = r.has[isa - 1] && adds(isa);
        }
#endif
        for (int isa = 0; isa < QOR_ISA_COUNT; ++isa) {
            r.widest = r.has[isa] ? isa : r.widest;
        }
        return r;
    }();
    return a;
}

struct ceiling_answer {
    int isa;
    int request;
    bool set;
    char value[32];  // the variable's value as read, cut to fit
};

const ceiling_answer &ceiling() {
    static const ceiling_answer c = [] {
        ceiling_answer r{};
        r.isa = cpu().widest;
        const char *v = secure_getenv("QOR_ICONV_KERNEL");
        if (v == nullptr) {
            return r;
        }
        r.set = true;
        std::strncpy(r.value, v, sizeof r.value - 1);
        if (*v == '\0' || std::strcmp(v, "auto") == 0) {
            return r;
        }
        const int asked = qor_isa_by_name(v);
        if (asked < 0) {
            r.request = QOR_KERNEL_REQUEST_IGNORED;
            return r;
        }
        r.request = cpu().has[asked] ? QOR_KERNEL_REQUEST_TAKEN : QOR_KERNEL_REQUEST_LOWERED;
        r.isa = asked < r.isa ? asked : r.isa;
        return r;
    }();
    return c;
}

bool valid(int family, int id) {
    return family >= 0 && family < QOR_FAMILY_COUNT && id >= 0 && id < k_families[family].count;
}

}  // namespace

const char *qor_isa_name(int isa) {
    return isa >= 0 && isa < QOR_ISA_COUNT ? k_isa_names[isa] : nullptr;
}

int qor_isa_by_name(const char *name) {
    for (int isa = 0; name != nullptr && isa < QOR_ISA_COUNT; ++isa) {
        if (std::strcmp(name, k_isa_names[isa]) == 0) {
            return isa;
        }
    }
    return -1;
}

bool qor_cpu_has(int isa) {
    return isa >= 0 && isa < QOR_ISA_COUNT && cpu().has[isa];
}

const char *qor_kernel_family_name(int family) {
    return family >= 0 && family < QOR_FAMILY_COUNT ? k_families[family].name : nullptr;
}

int qor_kernel_count(int family) {
    return family >= 0 && family < QOR_FAMILY_COUNT ? k_families[family].count : 0;
}

int qor_kernel_isa(int family, int id) {
    return valid(family, id) ? k_families[family].isa[id] : -1;
}

const char *qor_kernel_name(int family, int id) {
    return qor_isa_name(qor_kernel_isa(family, id));
}

int qor_kernel_by_name(int family, const char *name) {
    for (int id = 0; id < qor_kernel_count(family); ++id) {
        if (std::strcmp(name == nullptr ? "" : name, qor_kernel_name(family, id)) == 0) {
            return id;
        }
    }
    return -1;
}

bool qor_kernel_runs(int family, int id) {
    return qor_cpu_has(qor_kernel_isa(family, id));
}

bool qor_kernel_by_default(int family, int id) {
    return valid(family, id) && id <= k_families[family].widest_default;
}

int qor_kernel_chosen(int family) {
    int chosen = 0;
    for (int id = 0; id < qor_kernel_count(family) && qor_kernel_by_default(family, id); ++id) {
        if (qor_kernel_runs(family, id) && qor_kernel_isa(family, id) <= ceiling().isa) {
            chosen = id;
        }
    }
    return chosen;
}

int qor_isa_ceiling(int *request, const char **value) {
    const ceiling_answer &c = ceiling();
    if (request != nullptr) {
        *request = c.request;
    }
    if (value != nullptr) {
        *value = c.set ? c.value : nullptr;
    }
    return c.isa;
}
