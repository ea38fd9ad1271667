/*
 * qor-iconv: calling the next step of a glibc conversion chain.
 *
 * glibc stores the function pointers of the steps it loads from files
 * mangled with its pointer guard, a secret of the process, as
 * rotl(p ^ guard, r); its built-in steps are stored plain. The guard is
 * read where glibc keeps it each time a pointer is demangled, never kept
 * elsewhere.
 */
#ifndef QOR_GCONV_NEXT_STEP_H
#define QOR_GCONV_NEXT_STEP_H

#include <gconv.h>

/* How this glibc stores the pointers of loaded steps: found once at load. */
struct demangling {
    unsigned rotation;
    int plain; /* nothing is mangled */
};

/* Finds the demangling that turns the mangled pointers of our own step
 * back into the functions given. Returns 0 when there is none, when glibc
 * mangles in a way not known here. */
int find_demangling(const struct __gconv_step *step, __gconv_fct fct, __gconv_init_fct init,
                    __gconv_end_fct end, struct demangling *d);

/* The function of the step after ours. */
__gconv_fct next_step_function(const struct demangling *d, const struct __gconv_step *next);

#endif
