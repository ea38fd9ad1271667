// Every fast-path kernel of the library in one list, and the one choice among
// them. A kernel needs an instruction-set level; the levels are ordered, each
// taking what the one before it has. What this CPU has is found once; the
// conversions run, in each family, the widest kernel whose level this CPU has
// and that lies at or below the ceiling. The ceiling is the CPU's widest
// level, or the level that the environment variable QOR_ICONV_KERNEL names
// (read with secure_getenv, so ignored in set-user-ID and set-group-ID
// programs):
//   unset, empty or "auto"   the CPU's widest level;
//   a level this CPU has     that level;
//   a level it lacks         the CPU's widest level below it;
//   any other value          ignored, as if unset.
// A family's kernels are named by their levels; every family has a portable
// kernel. The answers are fixed on first use.
#ifndef QOR_KERNELS_REGISTRY_H
#define QOR_KERNELS_REGISTRY_H

// Instruction-set levels, narrowest first.
enum qor_isa : int {
    QOR_ISA_PORTABLE = 0,  // plain C++, every machine
    QOR_ISA_SSE2 = 1,
    QOR_ISA_SSSE3 = 2,
    QOR_ISA_SSE41 = 3,   // with POPCNT
    QOR_ISA_AVX2 = 4,    // with BMI1, BMI2
    QOR_ISA_AVX512 = 5,  // F, BW, VL, VBMI, VBMI2
    QOR_ISA_COUNT = 6,
};

// "portable", "sse2", "ssse3", "sse41", "avx2", "avx512"; null for any other.
const char *qor_isa_name(int isa);

// The level of a name, or -1.
int qor_isa_by_name(const char *name);

// Whether this CPU has the level.
bool qor_cpu_has(int isa);

// The families of kernels, one per conversion that has a fast path.
enum qor_kernel_family : int {
    QOR_FAMILY_SJIS_UTF16 = 0,       // Shift_JIS-2004 to UTF-16 units
    QOR_FAMILY_UTF16_UTF8 = 1,       // UTF-16 units to UTF-8 (the UTF-8 writer's second stage)
    QOR_FAMILY_EUC_UTF16 = 2,        // EUC-JIS-2004 to UTF-16 units
    QOR_FAMILY_ISO2022JP_UTF16 = 3,  // ISO-2022-JP-2004 to UTF-16 units
    QOR_FAMILY_X0213_ENCODE = 4,     // UTF-16 and UTF-8 to Shift_JIS-2004 and EUC-JIS-2004
    QOR_FAMILY_COUNT = 5,
};

// What a user reads for the family ("Shift_JIS-2004 to UTF-16"), or null.
const char *qor_kernel_family_name(int family);

// The family's kernels, by id from 0 (portable) to count - 1, narrowest first.
int qor_kernel_count(int family);

// The level of a kernel, or -1 for an id out of range.
int qor_kernel_isa(int family, int id);

// Its name (its level's), or null.
const char *qor_kernel_name(int family, int id);

// The id of the family's kernel of that name, or -1.
int qor_kernel_by_name(int family, const char *name);

// Whether this CPU runs the kernel (the ceiling aside: tests and benchmarks
// run every kernel the CPU has).
bool qor_kernel_runs(int family, int id);

// Whether the conversions may take the kernel at all: a kernel slower than a
// narrower one of its family on this kind of machine is kept for tests and
// benchmarks (by id) but not taken.
bool qor_kernel_by_default(int family, int id);

// The kernel the conversions run: the widest they may take that the CPU runs
// at or below the ceiling.
int qor_kernel_chosen(int family);

// How the ceiling came about, for a listing.
enum qor_kernel_request : int {
    QOR_KERNEL_REQUEST_NONE = 0,     // no override: the CPU's widest level
    QOR_KERNEL_REQUEST_TAKEN = 1,    // the level named, which this CPU has
    QOR_KERNEL_REQUEST_LOWERED = 2,  // a level this CPU lacks: its widest below it
    QOR_KERNEL_REQUEST_IGNORED = 3,  // no level's name: ignored
};

// The ceiling's level, and how it came about; *value (when not null) is the
// variable's value, or null when it is unset or not read.
int qor_isa_ceiling(int *request, const char **value);

#endif
