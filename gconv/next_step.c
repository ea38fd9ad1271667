/*
 * qor-iconv: calling the next step of a glibc conversion chain; see
 * next_step.h.
 */
#define _GNU_SOURCE /* RTLD_DEFAULT */
#include "next_step.h"

#include <dlfcn.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>

/* Where glibc keeps its pointer guard: in the thread control block on x86
 * (where its own mangling reads it too), elsewhere in a variable that the
 * dynamic loader exports. Returns 0 when the guard cannot be found. */
static int read_guard(uintptr_t *guard) {
#if defined(__x86_64__) && defined(__LP64__)
    __asm__ volatile("mov %%fs:0x30, %0" : "=r"(*guard));
#elif defined(__i386__)
    __asm__ volatile("mov %%gs:0x18, %0" : "=r"(*guard));
#else
    const volatile uintptr_t *exported =
        (const volatile uintptr_t *)dlsym(RTLD_DEFAULT, "__pointer_chk_guard");
    if (exported == NULL)
        return 0;
    *guard = *exported;
#endif
#ifdef QOR_GCONV_TEST_WRONG_GUARD /* a build for the test of the refusal at load */
    *guard ^= 0x10;
#endif
    return 1;
}

static uintptr_t rotate_right(uintptr_t v, unsigned r) {
    const unsigned bits = sizeof v * CHAR_BIT;
    r %= bits;
    return r == 0 ? v : (v >> r) | (v << (bits - r));
}

/* p demangled; 0 when the guard cannot be read. */
static uintptr_t demangle(const struct demangling *d, uintptr_t p) {
    uintptr_t guard;
    if (d->plain)
        return p;
    if (!read_guard(&guard))
        return 0;
    return rotate_right(p, d->rotation) ^ guard;
}

int find_demangling(const struct __gconv_step *step, __gconv_fct fct, __gconv_init_fct init,
                    __gconv_end_fct end, struct demangling *d) {
    /* 17 on 64-bit x86, 9 on 32-bit x86, 0 where the guard is only xored */
    static const unsigned rotations[] = {2 * sizeof(void *) + 1, 0};
    const struct demangling candidates[] = {
        {.plain = 1}, {.rotation = rotations[0]}, {.rotation = rotations[1]}};
    for (size_t i = 0; i < sizeof candidates / sizeof candidates[0]; ++i) {
        const struct demangling *c = &candidates[i];
        if (demangle(c, (uintptr_t)step->__fct) == (uintptr_t)fct &&
            demangle(c, (uintptr_t)step->__init_fct) == (uintptr_t)init &&
            demangle(c, (uintptr_t)step->__end_fct) == (uintptr_t)end) {
            *d = *c;
            return 1;
        }
    }
    return 0;
}

__gconv_fct next_step_function(const struct demangling *d, const struct __gconv_step *next) {
    if (next->__shlib_handle == NULL) /* glibc's built-in steps are stored plain */
        return next->__fct;
    return (__gconv_fct)demangle(d, (uintptr_t)next->__fct);
}
