/*
 * qor-iconv: Shift_JIS-2004 for glibc's iconv, as a gconv module.
 *
 * The gconv-modules file beside this object registers two steps with it:
 * SHIFT_JIS-2004 to UTF-16 (the converter module's own output, byte-order
 * mark included) and SHIFT_JIS-2004 to INTERNAL (UCS-4 in host order), from
 * which glibc goes on to any encoding it knows.
 *
 * The conversion itself is done by the converter module, which is loaded
 * from ../qor-iconv/ relative to this object and driven only through its
 * entry points _icv_open_attr, _icv_iconv and _icv_close. Its UTF-16LE
 * output passes through a scratch buffer: for the INTERNAL step it becomes
 * UCS-4, for the UTF-16 step it is copied as it is.
 *
 * glibc shares a step among all conversion descriptors that use it and calls
 * nothing when a descriptor is closed, so a module state cannot live from
 * one call to the next. Each call therefore opens a module state, converts
 * and closes it again; what must last between calls lives in the descriptor's
 * mbstate_t (see struct carry). The module's byte-order mark, written on
 * every fresh state, is passed on once per conversion and dropped after.
 */
#define _GNU_SOURCE /* dladdr */
#include <dlfcn.h>
#include <errno.h>
#include <gconv.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qor/icv.h"

#define BRIDGE_EXPORT __attribute__((visibility("default")))

#ifndef QOR_GCONV_MODULE_PATH
#define QOR_GCONV_MODULE_PATH "../qor-iconv/Shift_JIS-2004_TO_UTF-16.so"
#endif

enum target { TARGET_UTF16, TARGET_UCS4 };

typedef icv_state *(*open_fn)(int, void *);
typedef size_t (*convert_fn)(icv_state *, const unsigned char **, size_t *, unsigned char **,
                             size_t *);
typedef void (*close_fn)(icv_state *);

/* One per step; read-only once gconv_init has filled it. */
struct bridge {
    void *handle;
    open_fn open;
    convert_fn convert;
    close_fn close;
    enum target target;
    /* glibc stores the function pointers of loaded steps mangled; these undo
     * it for the next step of a chain (see find_demangling). */
    int demangle_known;
    unsigned rotation;
    uintptr_t guard;
};

/* What lasts between calls of one conversion, kept in its mbstate_t, which
 * glibc zeroes at iconv_open. */
enum {
    CARRY_BOM_DELIVERED = 1, /* UTF-16 step: the byte-order mark went out */
    CARRY_PENDING = 2,       /* pending_cp is still to be written */
    CARRY_DROPPED = 4        /* input was dropped and not yet reported */
};

struct carry {
    int bits;
    uint32_t pending_cp; /* second code point of a character split at the output's end */
};

static struct carry load_carry(const __mbstate_t *ps) {
    struct carry c = {ps->__count, ps->__value.__wch};
    return c;
}

static void store_carry(__mbstate_t *ps, struct carry c) {
    ps->__count = c.bits;
    ps->__value.__wch = c.pending_cp;
}

/* ---- finding and binding the converter module ----------------------------- */

static uintptr_t rotate_right(uintptr_t v, unsigned r) {
    const unsigned bits = sizeof v * CHAR_BIT;
    r %= bits;
    return r == 0 ? v : (v >> r) | (v << (bits - r));
}

BRIDGE_EXPORT int gconv_init(struct __gconv_step *step);
BRIDGE_EXPORT void gconv_end(struct __gconv_step *step);
BRIDGE_EXPORT int gconv(struct __gconv_step *step, struct __gconv_step_data *data,
                        const unsigned char **inptrp, const unsigned char *inend,
                        unsigned char **outbufstart, size_t *irreversible, int do_flush,
                        int consume_incomplete);

/* glibc mangles each loaded step's function pointers as rotl(p ^ guard, r).
 * Our own step holds gconv, gconv_init and gconv_end so mangled: find the r
 * (17 on 64-bit x86, 9 on 32-bit x86, 0 where the guard is only xored, or
 * where nothing is mangled and the guard comes out 0) for which one guard
 * explains all three. */
static void find_demangling(struct bridge *b, const struct __gconv_step *step) {
    static const unsigned rotations[] = {2 * sizeof(void *) + 1, 0};
    const uintptr_t fct = (uintptr_t)step->__fct, init = (uintptr_t)step->__init_fct,
                    end = (uintptr_t)step->__end_fct;
    for (size_t i = 0; i < sizeof rotations / sizeof rotations[0]; ++i) {
        const unsigned r = rotations[i];
        const uintptr_t guard = rotate_right(fct, r) ^ (uintptr_t)&gconv;
        if ((rotate_right(init, r) ^ guard) == (uintptr_t)&gconv_init &&
            (rotate_right(end, r) ^ guard) == (uintptr_t)&gconv_end) {
            b->demangle_known = 1;
            b->rotation = r;
            b->guard = guard;
            return;
        }
    }
}

static __gconv_fct next_function(const struct bridge *b, const struct __gconv_step *next) {
    if (next->__shlib_handle == NULL) /* glibc's built-in steps are stored plain */
        return next->__fct;
    if (!b->demangle_known)
        return NULL;
    return (__gconv_fct)(rotate_right((uintptr_t)next->__fct, b->rotation) ^ b->guard);
}

/* The converter module's file: QOR_GCONV_MODULE_PATH taken relative to the
 * folder of this object. */
static char *module_path(void) {
    Dl_info info;
    if (dladdr((void *)&gconv_init, &info) == 0 || info.dli_fname == NULL)
        return NULL;
    char *self = realpath(info.dli_fname, NULL);
    if (self == NULL)
        return NULL;
    char *slash = strrchr(self, '/');
    if (slash == NULL) {
        free(self);
        return NULL;
    }
    slash[1] = '\0';
    const size_t n = strlen(self) + sizeof QOR_GCONV_MODULE_PATH;
    char *path = malloc(n);
    if (path != NULL) {
        strcpy(path, self);
        strcat(path, QOR_GCONV_MODULE_PATH);
    }
    free(self);
    return path;
}

BRIDGE_EXPORT int gconv_init(struct __gconv_step *step) {
    enum target target;
    if (strcmp(step->__from_name, "SHIFT_JIS-2004//") != 0)
        return __GCONV_NOCONV;
    if (strcmp(step->__to_name, "UTF-16//") == 0)
        target = TARGET_UTF16;
    else if (strcmp(step->__to_name, "INTERNAL") == 0)
        target = TARGET_UCS4;
    else
        return __GCONV_NOCONV;

    struct bridge *b = calloc(1, sizeof *b);
    if (b == NULL)
        return __GCONV_NOMEM;
    b->target = target;
    char *path = module_path();
    if (path != NULL)
        b->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    free(path);
    if (b->handle != NULL) {
        b->open = (open_fn)dlsym(b->handle, "_icv_open_attr");
        b->convert = (convert_fn)dlsym(b->handle, "_icv_iconv");
        b->close = (close_fn)dlsym(b->handle, "_icv_close");
    }
    if (b->open == NULL || b->convert == NULL || b->close == NULL) {
        if (b->handle != NULL)
            dlclose(b->handle);
        free(b);
        return __GCONV_NOCONV;
    }
    find_demangling(b, step);

    step->__data = b;
    step->__min_needed_from = 1;
    step->__max_needed_from = 2;
    /* one character: a code point or two, after the mark on the UTF-16 step */
    step->__min_needed_to = target == TARGET_UTF16 ? 2 : 4;
    step->__max_needed_to = target == TARGET_UTF16 ? 6 : 8;
    step->__stateful = 0;
    return __GCONV_OK;
}

BRIDGE_EXPORT void gconv_end(struct __gconv_step *step) {
    struct bridge *b = step->__data;
    if (b == NULL)
        return;
    dlclose(b->handle);
    free(b);
    step->__data = NULL;
}

/* ---- one run of the converter module --------------------------------------- */

#define SCRATCH_SIZE 4096

/* What a call returns when it cannot go on at all: no memory for a module
 * state, or a next step that cannot be called. iconv(3) turns it into EBADF;
 * it knows no status for such failures and aborts on any it does not expect. */
#define CONVERSION_FAILED __GCONV_ILLEGAL_DESCRIPTOR

/* One pass over the input into [*out, outend), on a module state of its own. */
struct run {
    const struct bridge *b;
    icv_state *st;
    int module_bom_pending; /* the module writes its mark before its next code point */
    int ignore;             /* drop illegal bytes (//IGNORE) */
    int split;              /* may write a two-code-point character in part */
    struct carry carry;
    size_t dropped;
    size_t undelivered_fffd; /* U+FFFD that the module counted but we did not pass on */
};

static size_t cp_size(const struct run *r, uint32_t cp) {
    if (r->b->target == TARGET_UCS4)
        return 4;
    return cp > 0xFFFF ? 4 : 2;
}

static unsigned char *put_cp(const struct run *r, unsigned char *out, uint32_t cp) {
    if (r->b->target == TARGET_UCS4) {
        memcpy(out, &cp, 4);
        return out + 4;
    }
    if (cp > 0xFFFF) {
        const uint32_t v = cp - 0x10000, hi = 0xD800 + (v >> 10), lo = 0xDC00 + (v & 0x3FF);
        *out++ = hi & 0xFF;
        *out++ = hi >> 8;
        *out++ = lo & 0xFF;
        *out++ = lo >> 8;
    } else {
        *out++ = cp & 0xFF;
        *out++ = cp >> 8;
    }
    return out;
}

/* The code point of the UTF-16LE at s + *i (a surrogate pair when both
 * halves lie within n bytes); moves *i past it. */
static uint32_t next_code_point(const unsigned char *s, size_t n, size_t *i) {
    uint32_t u = s[*i] | (uint32_t)s[*i + 1] << 8;
    *i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && *i + 1 < n) {
        const uint32_t lo = s[*i] | (uint32_t)s[*i + 1] << 8;
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        *i += 2;
    }
    return u;
}

/* Splits UTF-16LE into code points; returns how many it stored in cps. */
static size_t decode_utf16(const unsigned char *s, size_t n, uint32_t *cps, size_t max) {
    size_t count = 0;
    for (size_t i = 0; i + 1 < n && count < max;) {
        cps[count++] = next_code_point(s, n, &i);
    }
    return count;
}

/* Takes the module's output [s, s + n): drops or keeps its byte-order mark
 * and passes the rest on. Returns the new output pointer. */
static unsigned char *deliver(struct run *r, const unsigned char *s, size_t n, unsigned char *out) {
    if (n == 0)
        return out;
    if (r->module_bom_pending) {
        r->module_bom_pending = 0;
        if (r->b->target == TARGET_UCS4 || (r->carry.bits & CARRY_BOM_DELIVERED)) {
            s += 2;
            n -= 2;
        } else {
            r->carry.bits |= CARRY_BOM_DELIVERED;
        }
    }
    if (r->b->target == TARGET_UTF16) {
        memcpy(out, s, n);
        return out + n;
    }
    for (size_t i = 0; i + 1 < n;) {
        const uint32_t u = next_code_point(s, n, &i);
        memcpy(out, &u, 4);
        out += 4;
    }
    return out;
}

/* Whether the module's next output will carry a mark that we pass on. */
static int keeps_bom(const struct run *r) {
    return r->module_bom_pending && r->b->target == TARGET_UTF16 &&
           !(r->carry.bits & CARRY_BOM_DELIVERED);
}

/* An illegal byte at *in: dropped under //IGNORE, else the run stops. */
static int illegal(struct run *r, const unsigned char **in) {
    if (!r->ignore)
        return __GCONV_ILLEGAL_INPUT;
    ++*in;
    ++r->dropped;
    r->carry.bits |= CARRY_DROPPED;
    return __GCONV_OK;
}

/* The next character did not fit in the room that a bulk call may safely be
 * given. Convert it alone (the module tells its length: one byte converts
 * alone, a lead byte asks for its trail byte) and write it if it fits. When
 * it does not and a split is allowed, write what fits of it: the mark, then
 * the first code point; the second is carried to the next call. */
static int one_character(struct run *r, const unsigned char **in, const unsigned char *inend,
                         unsigned char **out, unsigned char *outend) {
    unsigned char tmp[16];
    const size_t avail = (size_t)(outend - *out);
    const unsigned char *ip = *in;
    size_t il = 1, ol = sizeof tmp;
    unsigned char *op = tmp;
    size_t res = r->b->convert(r->st, &ip, &il, &op, &ol);
    if (res == (size_t)-1 && errno == EINVAL && inend - *in >= 2) {
        ip = *in;
        il = 2;
        op = tmp;
        ol = sizeof tmp;
        res = r->b->convert(r->st, &ip, &il, &op, &ol);
    }
    if (res == (size_t)-1) {
        if (errno == EINVAL)
            return __GCONV_INCOMPLETE_INPUT;
        if (errno == EILSEQ)
            return illegal(r, in);
        return CONVERSION_FAILED;
    }

    const unsigned char *s = tmp;
    size_t n = (size_t)(op - tmp);
    const int bom = keeps_bom(r);
    if (r->module_bom_pending && !bom && n >= 2) {
        s += 2;
        n -= 2;
    }
    uint32_t cps[2];
    const size_t ncp = decode_utf16(bom ? s + 2 : s, bom ? n - 2 : n, cps, 2);
    size_t need = bom ? 2 : 0;
    for (size_t i = 0; i < ncp; ++i)
        need += cp_size(r, cps[i]);
    if (need <= avail) {
        *out = deliver(r, tmp, (size_t)(op - tmp), *out);
        *in = ip;
        return __GCONV_OK;
    }

    for (size_t i = 0; i < ncp; ++i)
        if (cps[i] == 0xFFFD)
            ++r->undelivered_fffd;
    if (!r->split)
        return __GCONV_FULL_OUTPUT;
    size_t left = avail;
    if (bom) {
        if (left < 2)
            return __GCONV_FULL_OUTPUT;
        *(*out)++ = s[0];
        *(*out)++ = s[1];
        left -= 2;
        r->carry.bits |= CARRY_BOM_DELIVERED;
    }
    if (ncp == 2 && cp_size(r, cps[0]) <= left) {
        *out = put_cp(r, *out, cps[0]);
        if (cps[0] == 0xFFFD)
            --r->undelivered_fffd;
        *in = ip;
        r->carry.bits |= CARRY_PENDING;
        r->carry.pending_cp = cps[1];
    }
    return __GCONV_FULL_OUTPUT;
}

/* Converts from *in to inend into [*out, outend): whole characters only,
 * unless r->split. Returns a gconv status: __GCONV_EMPTY_INPUT when all input
 * is converted, __GCONV_FULL_OUTPUT, __GCONV_ILLEGAL_INPUT or
 * __GCONV_INCOMPLETE_INPUT with *in at the character concerned. */
static int convert_run(struct run *r, const unsigned char **in, const unsigned char *inend,
                       unsigned char **out, unsigned char *outend) {
    if (r->carry.bits & CARRY_PENDING) {
        if ((size_t)(outend - *out) < cp_size(r, r->carry.pending_cp))
            return __GCONV_FULL_OUTPUT;
        *out = put_cp(r, *out, r->carry.pending_cp);
        r->carry.bits &= ~CARRY_PENDING;
    }
    unsigned char scratch[SCRATCH_SIZE];
    while (*in < inend) {
        /* Room in which whatever the module writes fits the output: UTF-16
         * as it is, or UCS-4 at up to two bytes for each UTF-16 byte. */
        const size_t avail = (size_t)(outend - *out);
        size_t room = r->b->target == TARGET_UTF16 ? avail : avail / 4 * 2;
        if (room > SCRATCH_SIZE - 2)
            room = SCRATCH_SIZE - 2;
        if (r->module_bom_pending && !keeps_bom(r))
            room += 2;

        const unsigned char *ip = *in;
        size_t il = (size_t)(inend - *in), ol = room;
        unsigned char *op = scratch;
        const size_t res = r->b->convert(r->st, &ip, &il, &op, &ol);
        const int err = errno;
        const int progress = ip != *in;
        *out = deliver(r, scratch, (size_t)(op - scratch), *out);
        *in = ip;
        if (res != (size_t)-1)
            break;
        int status;
        if (err == E2BIG)
            status = progress ? __GCONV_OK : one_character(r, in, inend, out, outend);
        else if (err == EILSEQ)
            status = illegal(r, in);
        else if (err == EINVAL)
            status = __GCONV_INCOMPLETE_INPUT;
        else
            status = CONVERSION_FAILED;
        if (status != __GCONV_OK)
            return status;
    }
    return __GCONV_EMPTY_INPUT;
}

/* Runs convert_run on a fresh module state and adds what became
 * irreversible: each U+FFFD written for a character without a mapping and
 * each dropped byte. */
static int run_module(const struct bridge *b, struct __gconv_step_data *data,
                      const unsigned char **in, const unsigned char *inend, unsigned char **out,
                      unsigned char *outend, int split, size_t *irreversible) {
    struct run r = {.b = b,
                    .module_bom_pending = 1,
                    .ignore = (data->__flags & __GCONV_IGNORE_ERRORS) != 0,
                    .split = split,
                    .carry = load_carry(data->__statep)};
    if (*in == inend && !(r.carry.bits & CARRY_PENDING))
        return __GCONV_EMPTY_INPUT;
    r.st = b->open(0, NULL);
    if (r.st == ICV_OPEN_FAILED)
        return CONVERSION_FAILED;
    const int status = convert_run(&r, in, inend, out, outend);
    /* with no input left the convert call returns the state's count */
    const unsigned char dummy = 0, *ip = &dummy;
    size_t il = 0, ol = 0;
    unsigned char *op = NULL;
    const size_t count = b->convert(r.st, &ip, &il, &op, &ol);
    b->close(r.st);
    *irreversible += r.dropped + (count != (size_t)-1 ? count - r.undelivered_fffd : 0);
    store_carry(data->__statep, r.carry);
    return status;
}

/* ---- the gconv entry ---------------------------------------------------------- */

/* The reset request. A code point still carried is written first (when there
 * is output, do_flush 1) or forgotten (do_flush 2); then the conversion starts
 * afresh, its next UTF-16 output with the byte-order mark. */
static int flush(const struct bridge *b, struct __gconv_step *step, struct __gconv_step_data *data,
                 __gconv_fct next_fct, size_t *irreversible, int do_flush, int consume_incomplete) {
    const int last = (data->__flags & __GCONV_IS_LAST) != 0;
    int status = __GCONV_OK;
    struct carry c = load_carry(data->__statep);
    if (do_flush == 1 && (c.bits & CARRY_PENDING)) {
        struct run r = {.b = b, .carry = c};
        unsigned char *out = data->__outbuf;
        if (out == NULL || (size_t)(data->__outbufend - out) < cp_size(&r, c.pending_cp))
            return __GCONV_FULL_OUTPUT;
        unsigned char *end = put_cp(&r, out, c.pending_cp);
        if (last) {
            data->__outbuf = end;
        } else {
            const unsigned char *outerr = out;
            const int result = next_fct(step + 1, data + 1, &outerr, end, NULL, irreversible, 0,
                                        consume_incomplete);
            if (outerr != end)
                return result;
            if (result != __GCONV_EMPTY_INPUT)
                status = result;
        }
    }
    if (status == __GCONV_OK) {
        memset(data->__statep, 0, sizeof *data->__statep);
        if (!last)
            status = next_fct(step + 1, data + 1, NULL, NULL, NULL, irreversible, do_flush,
                              consume_incomplete);
    }
    return status;
}

BRIDGE_EXPORT int gconv(struct __gconv_step *step, struct __gconv_step_data *data,
                        const unsigned char **inptrp, const unsigned char *inend,
                        unsigned char **outbufstart, size_t *irreversible, int do_flush,
                        int consume_incomplete) {
    const struct bridge *b = step->__data;
    const int last = (data->__flags & __GCONV_IS_LAST) != 0;
    const int saved_errno = errno;
    __gconv_fct next_fct = NULL;
    if (!last) {
        next_fct = next_function(b, step + 1);
        if (next_fct == NULL)
            return CONVERSION_FAILED;
    }
    size_t lirreversible = 0;
    if (irreversible == NULL)
        irreversible = &lirreversible;

    int status;
    if (do_flush) {
        status = flush(b, step, data, next_fct, irreversible, do_flush, consume_incomplete);
        errno = saved_errno;
        return status;
    }

    unsigned char *outbuf = outbufstart != NULL ? *outbufstart : data->__outbuf;
    unsigned char *const outend = data->__outbufend;
    for (;;) {
        const unsigned char *const instart = *inptrp;
        unsigned char *const outstart = outbuf;
        const __mbstate_t saved_state = *data->__statep;
        size_t round_irreversible = 0;
        status = run_module(b, data, inptrp, inend, &outbuf, outend, 0, &round_irreversible);

        if (outbufstart != NULL) {
            *outbufstart = outbuf;
            *irreversible += round_irreversible;
            errno = saved_errno;
            return status;
        }
        ++data->__invocation_counter;
        if (last) {
            data->__outbuf = outbuf;
            *irreversible += round_irreversible;
            break;
        }
        if (outbuf > outstart) {
            const unsigned char *outerr = data->__outbuf;
            const int result = next_fct(step + 1, data + 1, &outerr, outbuf, NULL, irreversible, 0,
                                        consume_incomplete);
            if (result != __GCONV_EMPTY_INPUT) {
                if (outerr != outbuf) {
                    /* The next step took only [outstart, outerr): convert
                     * this round again up to exactly there, so that the
                     * input stops where the delivered output does. */
                    *inptrp = instart;
                    outbuf = outstart;
                    *data->__statep = saved_state;
                    round_irreversible = 0;
                    run_module(b, data, inptrp, inend, &outbuf, (unsigned char *)outerr, 1,
                               &round_irreversible);
                }
                status = result;
            } else if (status == __GCONV_FULL_OUTPUT) {
                status = __GCONV_OK;
            }
        }
        *irreversible += round_irreversible;
        if (status != __GCONV_OK)
            break;
        outbuf = data->__outbuf;
    }

    /* As glibc's own steps do, a call that dropped input under //IGNORE
     * fails with EILSEQ at its end; one that could not finish reports the
     * drop when the conversion next completes. */
    if (status == __GCONV_EMPTY_INPUT || status == __GCONV_OK) {
        struct carry c = load_carry(data->__statep);
        if (c.bits & CARRY_DROPPED) {
            c.bits &= ~CARRY_DROPPED;
            store_carry(data->__statep, c);
            status = __GCONV_ILLEGAL_INPUT;
        }
    }
    errno = saved_errno;
    return status;
}
