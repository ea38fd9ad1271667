/*
 * qor-iconv: Shift_JIS-2004 for glibc's iconv, as a gconv module.
 *
 * The module list beside this object (gconv-modules.d/qor-iconv.conf) registers four steps with it:
 * SHIFT_JIS-2004 to UTF-16 (the converter module's own output, byte-order
 * mark included) and SHIFT_JIS-2004 to INTERNAL (UCS-4 in host order), from
 * which glibc goes on to any encoding it knows; and back, UTF-16 and
 * INTERNAL to SHIFT_JIS-2004.
 *
 * The conversion itself is done by the converter modules, loaded from
 * ../qor-iconv/ relative to this object and driven only through their
 * entry points _icv_open_attr, _icv_iconv and _icv_close. The first
 * module's UTF-16LE output passes through a scratch buffer: for the
 * INTERNAL step it becomes UCS-4, for the UTF-16 step it is copied as it
 * is. The way back gives the encoder module UTF-16 input as it is, or
 * UCS-4 made UTF-16LE in a scratch buffer, and it writes the output.
 *
 * glibc shares a step among all conversion descriptors that use it and calls
 * nothing when a descriptor is closed, so a module state cannot live from
 * one call to the next. Each call therefore opens a module state, converts
 * and closes it again; what must last between calls lives in the descriptor's
 * mbstate_t (see struct carry). The module's byte-order mark, written on
 * every fresh state, is passed on once per conversion and dropped after.
 *
 * A character of two code points is written whole or, when the output has
 * room for its first code point only, as glibc's own steps do: the
 * character is consumed, its first code point written and its second kept
 * in the descriptor's mbstate_t, written first by the next call or by the
 * flush with output. The last character of a call's input, after other
 * input or output of the call, waits whole instead (E2BIG with nothing of
 * it consumed or written), since iconv(1) asks for nothing more after E2BIG
 * with all input consumed: on a chain the output that the step after ours
 * wrote for its first code point is taken back (see gconv).
 *
 * Errors follow glibc's rules (see module_flags): a character without a
 * code, and a code without a character, fail with EILSEQ at their start
 * unless the caller asked to skip them (//IGNORE, iconv -c) or, encoding,
 * to transliterate (//TRANSLIT).
 *
 * A base letter at the end of a call's input waits for its mark in the
 * descriptor's mbstate_t; the next call gives it to the module first, and
 * the flush at the end of the conversion writes it.
 *
 * The step after ours in a chain is called through the pointer glibc keeps
 * for it, demangled as next_step.h tells.
 */
#define _GNU_SOURCE /* dladdr */
#include <dlfcn.h>
#include <errno.h>
#include <gconv.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "next_step.h"
#include "qor/icv.h"
#include "x0213_facts.h"

#define BRIDGE_EXPORT __attribute__((visibility("default")))

#ifndef QOR_GCONV_MODULE_PATH
#define QOR_GCONV_MODULE_PATH "../qor-iconv/Shift_JIS-2004_TO_UTF-16.so"
#endif

#ifndef QOR_GCONV_ENCODER_PATH
#define QOR_GCONV_ENCODER_PATH "../qor-iconv/UTF-16_TO_Shift_JIS-2004.so"
#endif

/* The Unicode side of a step: UTF-16 or UCS-4 in host order. */
enum target { TARGET_UTF16, TARGET_UCS4 };

/* The steps this object offers, as the module list beside it names
 * them: from Shift_JIS-2004 through the first converter module, to it
 * through the encoder module. */
static const struct step_kind {
    const char *from;
    const char *to;
    enum target target;
    int encode;
} step_kinds[] = {
    {"SHIFT_JIS-2004//", "UTF-16//", TARGET_UTF16, 0},
    {"SHIFT_JIS-2004//", "INTERNAL", TARGET_UCS4, 0},
    {"UTF-16//", "SHIFT_JIS-2004//", TARGET_UTF16, 1},
    {"INTERNAL", "SHIFT_JIS-2004//", TARGET_UCS4, 1},
};

typedef icv_state *(*open_fn)(int, void *);
typedef size_t (*convert_fn)(icv_state *, const unsigned char **, size_t *, unsigned char **,
                             size_t *);
typedef void (*close_fn)(icv_state *);
typedef int (*report_fn)(const icv_state *, icv_report *);

/* One per step; read-only once gconv_init has filled it. */
struct bridge {
    void *handle;
    open_fn open;
    convert_fn convert;
    close_fn close;
    report_fn report;
    enum target target;
    int encode;
    struct demangling demangling; /* for the next step of a chain */
};

/* What lasts between calls of one conversion, kept in its mbstate_t, which
 * glibc zeroes at iconv_open. */
enum {
    CARRY_BOM_DELIVERED = 1, /* UTF-16 step: the byte-order mark went out */
    CARRY_OWED = 2,          /* the character at the input had its first code
                                point written; owed_cp is its second */
    CARRY_DROPPED = 4,       /* input was dropped and not yet reported */
    /* encoding steps */
    CARRY_STARTED = 8,     /* UTF-16 step: the byte order is known */
    CARRY_BIG_ENDIAN = 16, /* UTF-16 step: and it is big-endian */
    CARRY_LETTER = 32      /* a base letter (owed_cp) waits for its mark */
};

struct carry {
    int bits;
    uint32_t owed_cp;
};

static struct carry load_carry(const __mbstate_t *ps) {
    struct carry c = {ps->__count, ps->__value.__wch};
    return c;
}

static void store_carry(__mbstate_t *ps, struct carry c) {
    ps->__count = c.bits;
    ps->__value.__wch = c.owed_cp;
}

/* ---- finding and binding the converter module ----------------------------- */

BRIDGE_EXPORT int gconv_init(struct __gconv_step *step);
BRIDGE_EXPORT void gconv_end(struct __gconv_step *step);
BRIDGE_EXPORT int gconv(struct __gconv_step *step, struct __gconv_step_data *data,
                        const unsigned char **inptrp, const unsigned char *inend,
                        unsigned char **outbufstart, size_t *irreversible, int do_flush,
                        int consume_incomplete);

/* The converter module's file: QOR_GCONV_MODULE_PATH taken relative to the
 * folder of this object. */
static char *module_path(const char *relative) {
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
    const size_t n = strlen(self) + strlen(relative) + 1;
    char *path = malloc(n);
    if (path != NULL) {
        strcpy(path, self);
        strcat(path, relative);
    }
    free(self);
    return path;
}

BRIDGE_EXPORT int gconv_init(struct __gconv_step *step) {
    const struct step_kind *kind = NULL;
    for (size_t i = 0; i < sizeof step_kinds / sizeof step_kinds[0]; ++i)
        if (strcmp(step->__from_name, step_kinds[i].from) == 0 &&
            strcmp(step->__to_name, step_kinds[i].to) == 0)
            kind = &step_kinds[i];
    if (kind == NULL)
        return __GCONV_NOCONV;

    struct bridge *b = calloc(1, sizeof *b);
    if (b == NULL)
        return __GCONV_NOMEM;
    b->target = kind->target;
    b->encode = kind->encode;
    /* Without a known demangling no step after ours could be called: refuse
     * now rather than fail in mid-conversion. */
    if (!find_demangling(step, gconv, gconv_init, gconv_end, &b->demangling)) {
        fputs(
            "qor-sjis2004: this glibc mangles function pointers in a way the bridge does "
            "not know; Shift_JIS-2004 is not available through it\n",
            stderr);
        free(b);
        errno = EINVAL; /* what iconv(1) reads to say the conversion is not supported */
        return __GCONV_NOCONV;
    }
    char *path = module_path(b->encode ? QOR_GCONV_ENCODER_PATH : QOR_GCONV_MODULE_PATH);
    if (path != NULL)
        b->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (b->handle != NULL) {
        b->open = (open_fn)dlsym(b->handle, "_icv_open_attr");
        b->convert = (convert_fn)dlsym(b->handle, "_icv_iconv");
        b->close = (close_fn)dlsym(b->handle, "_icv_close");
        b->report = (report_fn)dlsym(b->handle, "_icv_report");
    }
    if (b->open == NULL || b->convert == NULL || b->close == NULL || b->report == NULL) {
        /* Said here, since glibc only reports the conversion as not
         * supported: most often the bridge was copied away from its modules. */
        const char *why = path == NULL        ? "the bridge cannot locate its own file"
                          : b->handle == NULL ? dlerror()
                                              : "it lacks the converter's entry points";
        fprintf(stderr,
                "qor-sjis2004: cannot load the converter module %s (%s); the bridge looks "
                "for its modules in that folder, relative to its own file: install or link "
                "it with them, a copy alone finds none\n",
                path != NULL ? path : QOR_GCONV_MODULE_PATH, why != NULL ? why : "no reason given");
        errno = EINVAL; /* iconv(1): the conversion is not supported */
    }
    free(path);
    if (b->open == NULL || b->convert == NULL || b->close == NULL || b->report == NULL) {
        if (b->handle != NULL)
            dlclose(b->handle);
        free(b);
        return __GCONV_NOCONV;
    }

    step->__data = b;
    if (b->encode) {
        /* one character: a unit or a surrogate pair, or a UCS-4 code
         * point; its code, after a waiting letter's */
        step->__min_needed_from = b->target == TARGET_UTF16 ? 2 : 4;
        step->__max_needed_from = 4;
        step->__min_needed_to = 1;
        step->__max_needed_to = 4;
    } else {
        step->__min_needed_from = 1;
        step->__max_needed_from = 2;
        /* one character: a code point or two, after the mark on the UTF-16 step */
        step->__min_needed_to = b->target == TARGET_UTF16 ? 2 : 4;
        step->__max_needed_to = b->target == TARGET_UTF16 ? 6 : 8;
    }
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
    int ignore;             /* drop what cannot be converted (//IGNORE, iconv -c) */
    int last;               /* our output goes to the caller, not to a next step */
    struct carry carry;
    size_t dropped;   /* illegal bytes and characters without a mapping dropped */
    size_t replaced;  /* characters the module wrote as a substitute or a replacement */
    uint32_t last_cp; /* encoding: the last character the module took */
    const unsigned char *split_from; /* the character written in part, or NULL */
    const unsigned char *in_start;   /* where the run's input began */
    int owed_at_start;               /* the run began with a code point owed */
};

/* A convert call of the module on the run's state. What the call wrote
 * for a character without an identical mapping (a substitute; under
 * //TRANSLIT a replacement) is counted as irreversible, once, however often
 * a character that did not fit is tried again. */
static size_t convert(struct run *r, const unsigned char **in, size_t *inleft, unsigned char **out,
                      size_t *outleft) {
    const size_t res = r->b->convert(r->st, in, inleft, out, outleft);
    const int err = errno;
    icv_report rep;
    if (r->b->report(r->st, &rep) == 0)
        r->replaced += rep.unmapped + rep.substituted;
    errno = err;
    return res;
}

/* After a convert call that failed with EILSEQ: whether the module refused
 * a character without an identical mapping (a code point without a code;
 * decoding, a code without a character) rather than illegal input, and its
 * length in that call's input. */
static int refused_unmapped(const struct run *r, size_t *length) {
    icv_report rep;
    if (r->b->report(r->st, &rep) != 0 || rep.first.kind != ICV_FAULT_UNMAPPED)
        return 0;
    *length = rep.first.length;
    return 1;
}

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

/* Whether the next output of this step starts with the byte-order mark. */
static int owes_bom(const struct run *r) {
    return r->b->target == TARGET_UTF16 && !(r->carry.bits & CARRY_BOM_DELIVERED);
}

/* Takes the module's output [s, s + n): drops or keeps its byte-order mark
 * and passes the rest on. Returns the new output pointer. */
static unsigned char *deliver(struct run *r, const unsigned char *s, size_t n, unsigned char *out) {
    if (n == 0)
        return out;
    if (r->module_bom_pending) {
        r->module_bom_pending = 0;
        if (!owes_bom(r)) {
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

/* n input bytes at *in that cannot be converted: dropped under //IGNORE
 * (and counted, as glibc's own steps count what they skip), else the run
 * stops there. */
static int drop(struct run *r, const unsigned char **in, size_t n) {
    if (!r->ignore)
        return __GCONV_ILLEGAL_INPUT;
    *in += n;
    ++r->dropped;
    r->carry.bits |= CARRY_DROPPED;
    return __GCONV_OK;
}

/* The module refused the input at *in with EILSEQ: a code without a
 * character goes whole, illegal input a byte at a time, as glibc's own
 * steps skip it. */
static int refused(struct run *r, const unsigned char **in) {
    size_t n = 1;
    refused_unmapped(r, &n);
    return drop(r, in, n);
}

/* One character converted alone: its code points and its end. */
struct character {
    const unsigned char *end;
    uint32_t cps[2];
    size_t ncp;
};

/* Converts the character at in alone (the module tells its length: one
 * byte converts alone, a lead byte asks for its trail byte). Returns
 * __GCONV_OK, or the status of input that the module refuses (not dropped
 * here), that is incomplete, or of a module that failed otherwise. */
static int convert_character(struct run *r, const unsigned char *in, const unsigned char *inend,
                             struct character *c) {
    unsigned char tmp[16];
    const unsigned char *ip = in;
    size_t il = 1, ol = sizeof tmp;
    unsigned char *op = tmp;
    size_t res = convert(r, &ip, &il, &op, &ol);
    if (res == (size_t)-1 && errno == EINVAL && inend - in >= 2) {
        ip = in;
        il = 2;
        op = tmp;
        ol = sizeof tmp;
        res = convert(r, &ip, &il, &op, &ol);
    }
    if (res == (size_t)-1)
        return errno == EINVAL   ? __GCONV_INCOMPLETE_INPUT
               : errno == EILSEQ ? __GCONV_ILLEGAL_INPUT
                                 : CONVERSION_FAILED;
    const unsigned char *s = tmp;
    size_t n = (size_t)(op - tmp);
    if (r->module_bom_pending && n >= 2) {
        r->module_bom_pending = 0;
        s += 2;
        n -= 2;
    }
    c->end = ip;
    c->ncp = decode_utf16(s, n, c->cps, 2);
    return __GCONV_OK;
}

/* Writes the code points of c, after the mark when it is owed, and
 * consumes the character. When they do not all fit, writes the mark alone
 * if it fits; then, for a character of two code points with room for its
 * first, as glibc's own steps do: consumes the character, writes the first
 * and keeps the second in the carry, owed before anything else. That is
 * not done for the last character of the input after other input or output
 * of the call when our output goes to the caller: iconv(1) asks for no more
 * after E2BIG with all input consumed, so the second code point would be
 * lost; the character waits whole for the next call instead. */
static int put_character(struct run *r, const struct character *c, const unsigned char *inend,
                         const unsigned char **in, unsigned char **out, unsigned char *outend) {
    const size_t avail = (size_t)(outend - *out);
    const int bom = owes_bom(r);
    size_t need = bom ? 2 : 0;
    for (size_t i = 0; i < c->ncp; ++i)
        need += cp_size(r, c->cps[i]);
    if (need <= avail) {
        if (bom) {
            *(*out)++ = 0xFF;
            *(*out)++ = 0xFE;
            r->carry.bits |= CARRY_BOM_DELIVERED;
        }
        for (size_t i = 0; i < c->ncp; ++i)
            *out = put_cp(r, *out, c->cps[i]);
        *in = c->end;
        return __GCONV_OK;
    }

    if (bom) {
        if (avail < 2)
            return __GCONV_FULL_OUTPUT;
        *(*out)++ = 0xFF;
        *(*out)++ = 0xFE;
        r->carry.bits |= CARRY_BOM_DELIVERED;
    }
    const int splits = c->ncp == 2 && cp_size(r, c->cps[0]) <= (size_t)(outend - *out) &&
                       (!r->last || c->end < inend || (*in == r->in_start && !r->owed_at_start));
    if (splits) {
        *out = put_cp(r, *out, c->cps[0]);
        r->split_from = *in;
        *in = c->end;
        r->carry.bits |= CARRY_OWED;
        r->carry.owed_cp = c->cps[1];
    }
    return __GCONV_FULL_OUTPUT;
}

/* The next character did not fit in the room that a bulk call may safely
 * be given: convert it alone and write what fits of it. */
static int one_character(struct run *r, const unsigned char **in, const unsigned char *inend,
                         unsigned char **out, unsigned char *outend) {
    struct character c;
    const int status = convert_character(r, *in, inend, &c);
    if (status == __GCONV_ILLEGAL_INPUT)
        return refused(r, in);
    if (status != __GCONV_OK)
        return status;
    return put_character(r, &c, inend, in, out, outend);
}

/* The second code point of a character consumed by an earlier call, before
 * anything else. */
static int pay_owed(struct run *r, unsigned char **out, unsigned char *outend) {
    if (cp_size(r, r->carry.owed_cp) > (size_t)(outend - *out))
        return __GCONV_FULL_OUTPUT;
    *out = put_cp(r, *out, r->carry.owed_cp);
    r->carry.bits &= ~CARRY_OWED;
    r->carry.owed_cp = 0;
    return __GCONV_OK;
}

/* Converts from *in to inend into [*out, outend). Returns a gconv status:
 * __GCONV_EMPTY_INPUT when all input is converted, __GCONV_FULL_OUTPUT,
 * __GCONV_ILLEGAL_INPUT or __GCONV_INCOMPLETE_INPUT with *in at the
 * character concerned. */
static int convert_run(struct run *r, const unsigned char **in, const unsigned char *inend,
                       unsigned char **out, unsigned char *outend) {
    if (r->carry.bits & CARRY_OWED) {
        const int status = pay_owed(r, out, outend);
        if (status != __GCONV_OK)
            return status;
    }
    unsigned char scratch[SCRATCH_SIZE];
    while (*in < inend) {
        /* Room in which whatever the module writes fits the output: UTF-16
         * as it is, or UCS-4 at up to two bytes for each UTF-16 byte. */
        const size_t avail = (size_t)(outend - *out);
        size_t room = r->b->target == TARGET_UTF16 ? avail : avail / 4 * 2;
        if (room > SCRATCH_SIZE - 2)
            room = SCRATCH_SIZE - 2;
        if (r->module_bom_pending && !owes_bom(r))
            room += 2;

        const unsigned char *ip = *in;
        size_t il = (size_t)(inend - *in), ol = room;
        unsigned char *op = scratch;
        const size_t res = convert(r, &ip, &il, &op, &ol);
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
            status = refused(r, in);
        else if (err == EINVAL)
            status = __GCONV_INCOMPLETE_INPUT;
        else
            status = CONVERSION_FAILED;
        if (status != __GCONV_OK)
            return status;
    }
    return __GCONV_EMPTY_INPUT;
}

/* ---- the way to Shift_JIS-2004 --------------------------------------------- */

/* Stores the UTF-16 unit u at p in the given byte order. */
static void put_unit(unsigned char *p, uint32_t u, int big_endian) {
    p[big_endian ? 1 : 0] = u & 0xFF;
    p[big_endian ? 0 : 1] = (u >> 8) & 0xFF;
}

static uint32_t get_unit(const unsigned char *p, int big_endian) {
    return big_endian ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0];
}

/* Gives the module UTF-16 that writes nothing: a byte-order mark, which sets
 * the byte order of a fresh state, and a waiting base letter, which the
 * module then holds as if it had come in this call. */
static int feed(const struct bridge *b, icv_state *st, const unsigned char *s, size_t n) {
    unsigned char none[4], *op = none;
    size_t il = n, ol = sizeof none;
    return b->convert(st, &s, &il, &op, &ol) != (size_t)-1 && il == 0 && op == none;
}

/* The reset request with output: writes a letter the module holds into
 * [*out, outend). Returns 0, or -1 with errno E2BIG when it does not fit. */
static int flush_module(const struct bridge *b, icv_state *st, unsigned char **out,
                        unsigned char *outend) {
    const unsigned char *ip = NULL;
    size_t il = 0, ol = (size_t)(outend - *out);
    return b->convert(st, &ip, &il, out, &ol) == (size_t)-1 ? -1 : 0;
}

/* UTF-16 input goes to the module as it is. */
static int encode_utf16(struct run *r, const unsigned char **in, const unsigned char *inend,
                        unsigned char **out, unsigned char *outend) {
    while (*in < inend) {
        const unsigned char *ip = *in;
        size_t il = (size_t)(inend - *in), ol = (size_t)(outend - *out);
        const size_t res = convert(r, &ip, &il, out, &ol);
        const int err = errno;
        if (ip - *in >= 2) {
            if (!(r->carry.bits & CARRY_STARTED)) {
                /* the first unit of the conversion told the byte order */
                r->carry.bits |= CARRY_STARTED;
                if ((*in)[0] == 0xFE && (*in)[1] == 0xFF)
                    r->carry.bits |= CARRY_BIG_ENDIAN;
            }
            r->last_cp = get_unit(ip - 2, (r->carry.bits & CARRY_BIG_ENDIAN) != 0);
        }
        *in = ip;
        if (res != (size_t)-1)
            break;
        int status;
        if (err == E2BIG)
            status = __GCONV_FULL_OUTPUT;
        else if (err == EILSEQ) {
            /* a character without a code goes whole, a bad unit alone */
            size_t n = 2;
            refused_unmapped(r, &n);
            status = inend - *in >= (ptrdiff_t)n ? drop(r, in, n) : __GCONV_ILLEGAL_INPUT;
        } else if (err == EINVAL)
            status = __GCONV_INCOMPLETE_INPUT;
        else
            status = CONVERSION_FAILED;
        if (status != __GCONV_OK)
            return status;
    }
    return __GCONV_EMPTY_INPUT;
}

/* UCS-4 input becomes UTF-16LE in a scratch buffer, a batch at a time; a
 * value that is no code point (a surrogate, above U+10FFFF) is illegal. */
static int encode_ucs4(struct run *r, const unsigned char **in, const unsigned char *inend,
                       unsigned char **out, unsigned char *outend) {
    unsigned char scratch[SCRATCH_SIZE];
    while (*in < inend) {
        if (inend - *in < 4)
            return __GCONV_INCOMPLETE_INPUT;
        size_t n = 0;
        for (const unsigned char *p = *in; inend - p >= 4 && n + 4 <= sizeof scratch; p += 4) {
            uint32_t cp;
            memcpy(&cp, p, 4);
            if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
                break;
            if (cp > 0xFFFF) {
                put_unit(scratch + n, 0xD800 + ((cp - 0x10000) >> 10), 0);
                put_unit(scratch + n + 2, 0xDC00 + (cp & 0x3FF), 0);
                n += 4;
            } else {
                put_unit(scratch + n, cp, 0);
                n += 2;
            }
        }
        if (n == 0) {
            const int status = drop(r, in, 4);
            if (status != __GCONV_OK)
                return status;
            continue;
        }
        const unsigned char *ip = scratch;
        size_t il = n, ol = (size_t)(outend - *out);
        const size_t res = convert(r, &ip, &il, out, &ol);
        const int err = errno;
        for (const unsigned char *s = scratch; s < ip; *in += 4) {
            memcpy(&r->last_cp, *in, 4);
            s += r->last_cp > 0xFFFF ? 4 : 2;
        }
        if (res == (size_t)-1) {
            size_t n;
            if (err == E2BIG)
                return __GCONV_FULL_OUTPUT;
            /* the scratch holds only code points: a refusal is of one
             * without a code, the four bytes at *in */
            if (err != EILSEQ || !refused_unmapped(r, &n))
                return CONVERSION_FAILED;
            const int status = drop(r, in, 4);
            if (status != __GCONV_OK)
                return status;
        }
    }
    return __GCONV_EMPTY_INPUT;
}

/* Converts from *in to inend into [*out, outend) on a fresh module state,
 * which first learns the byte order and the letter that waits from an
 * earlier call. Returns a gconv status as convert_run does. */
static int encode_run(struct run *r, const unsigned char **in, const unsigned char *inend,
                      unsigned char **out, unsigned char *outend) {
    const int big_endian = (r->carry.bits & CARRY_BIG_ENDIAN) != 0;
    unsigned char prime[4];
    size_t n = 0;
    if (r->b->target == TARGET_UCS4 || (r->carry.bits & CARRY_STARTED)) {
        put_unit(prime, 0xFEFF, big_endian);
        n = 2;
    }
    if (r->carry.bits & CARRY_LETTER) {
        put_unit(prime + n, r->carry.owed_cp, big_endian);
        n += 2;
        r->last_cp = r->carry.owed_cp;
    }
    /* set again after the run when the module still holds a letter */
    r->carry.bits &= ~CARRY_LETTER;
    r->carry.owed_cp = 0;
    if (n > 0 && !feed(r->b, r->st, prime, n))
        return CONVERSION_FAILED;
    return r->b->target == TARGET_UTF16 ? encode_utf16(r, in, inend, out, outend)
                                        : encode_ucs4(r, in, inend, out, outend);
}

/* Whether the incomplete UTF-16 [in, inend) may still become a mark: one
 * byte, the first of a mark's unit. iconv(1) writes nothing more after
 * input that ends cut, so a waiting letter that cannot meet its mark any
 * more is written at once. */
static int may_become_mark(const struct run *r, const unsigned char *in,
                           const unsigned char *inend) {
    if (r->b->target != TARGET_UTF16 || inend - in != 1)
        return 0;
    const int big_endian = (r->carry.bits & CARRY_BIG_ENDIAN) != 0;
    for (size_t i = 0; i < X0213_MARK_COUNT; ++i)
        if (*in == (big_endian ? x0213_marks[i] >> 8 : x0213_marks[i] & 0xFF))
            return 1;
    return 0;
}

/* The flush at the end of a conversion: writes the letter that waits into
 * [*out, outend). __GCONV_FULL_OUTPUT when it does not fit. */
static int write_letter(const struct bridge *b, uint32_t letter, unsigned char **out,
                        unsigned char *outend) {
    icv_state *st = b->open(0, NULL);
    if (st == ICV_OPEN_FAILED)
        return CONVERSION_FAILED;
    unsigned char units[4];
    put_unit(units, 0xFEFF, 0);
    put_unit(units + 2, letter, 0);
    int status = CONVERSION_FAILED;
    if (feed(b, st, units, sizeof units))
        status = flush_module(b, st, out, outend) == 0 ? __GCONV_OK
                 : errno == E2BIG                      ? __GCONV_FULL_OUTPUT
                                                       : CONVERSION_FAILED;
    b->close(st);
    return status;
}

/* ---- a call's run ------------------------------------------------------------- */

/* The module's flag word for a conversion, by glibc's rules: a character
 * without a code, and a code without a character, fail the conversion
 * (EILSEQ) unless the caller asked to skip them (//IGNORE, iconv -c: dropped
 * by the bridge) or, on the way to Shift_JIS-2004, to transliterate
 * (//TRANSLIT: the module's replacement, ?). Decoding, //TRANSLIT changes
 * nothing, as with glibc's own converters: it concerns the encoding
 * written. Substitutes are written whatever the flags. */
static int module_flags(const struct bridge *b, const struct __gconv_step_data *data) {
    if (b->encode && (data->__flags & __GCONV_TRANSLIT) != 0)
        return 0;
    return ICV_FLAG_NON_IDENTICAL_FAIL;
}

/* Runs convert_run (or encode_run) on a fresh module state and adds what became
 * irreversible: each U+FFFD written for a character without a mapping and
 * each dropped byte. */
static int run_module(const struct bridge *b, struct __gconv_step_data *data,
                      const unsigned char **in, const unsigned char *inend, unsigned char **out,
                      unsigned char *outend, size_t *irreversible,
                      const unsigned char **split_from) {
    struct run r = {.b = b,
                    .module_bom_pending = 1,
                    .ignore = (data->__flags & __GCONV_IGNORE_ERRORS) != 0,
                    .last = (data->__flags & __GCONV_IS_LAST) != 0,
                    .carry = load_carry(data->__statep),
                    .in_start = *in};
    r.owed_at_start = (r.carry.bits & CARRY_OWED) != 0;
    if (*in == inend && !(r.carry.bits & CARRY_OWED))
        return __GCONV_EMPTY_INPUT;
    r.st = b->open(module_flags(b, data), NULL);
    if (r.st == ICV_OPEN_FAILED)
        return CONVERSION_FAILED;
    int status = b->encode ? encode_run(&r, in, inend, out, outend)
                           : convert_run(&r, in, inend, out, outend);
    if (b->encode) {
        /* a letter the module still holds waits in the carry; which one it
         * is, the input tells: the last character taken */
        unsigned char tmp[8], *tp = tmp;
        const size_t n = flush_module(b, r.st, &tp, tmp + sizeof tmp) == 0 ? (size_t)(tp - tmp) : 0;
        const int now =
            n > 0 && status == __GCONV_INCOMPLETE_INPUT && !may_become_mark(&r, *in, inend);
        if (now && n <= (size_t)(outend - *out)) {
            memcpy(*out, tmp, n);
            *out += n;
        } else if (n > 0) {
            r.carry.bits |= CARRY_LETTER;
            r.carry.owed_cp = r.last_cp;
            if (now)
                status = __GCONV_FULL_OUTPUT; /* written when the caller gives room */
        }
    }
    b->close(r.st);
    *irreversible += r.dropped + r.replaced;
    store_carry(data->__statep, r.carry);
    if (split_from != NULL)
        *split_from = r.split_from;
    return status;
}

/* ---- the gconv entry ---------------------------------------------------------- */

BRIDGE_EXPORT int gconv(struct __gconv_step *step, struct __gconv_step_data *data,
                        const unsigned char **inptrp, const unsigned char *inend,
                        unsigned char **outbufstart, size_t *irreversible, int do_flush,
                        int consume_incomplete) {
    const struct bridge *b = step->__data;
    const int last = (data->__flags & __GCONV_IS_LAST) != 0;
    const int saved_errno = errno;
    __gconv_fct next_fct = NULL;
    if (!last) {
        next_fct = next_step_function(&b->demangling, step + 1);
        if (next_fct == NULL)
            return CONVERSION_FAILED;
    }
    size_t lirreversible = 0;
    if (irreversible == NULL)
        irreversible = &lirreversible;

    int status;
    if (do_flush) {
        /* The flush with output writes a letter that waits for its mark,
         * or the second code point of a character already consumed. */
        const struct carry c = load_carry(data->__statep);
        const int letter = b->encode && (c.bits & CARRY_LETTER);
        const int owed = !b->encode && (c.bits & CARRY_OWED);
        if (do_flush == 1 && (letter || owed)) {
            unsigned char *outbuf = data->__outbuf;
            struct run o = {.b = b, .carry = c};
            status = letter ? write_letter(b, c.owed_cp, &outbuf, data->__outbufend)
                            : pay_owed(&o, &outbuf, data->__outbufend);
            if (status == __GCONV_OK && !last && outbuf > data->__outbuf) {
                const unsigned char *outerr = data->__outbuf;
                status = next_fct(step + 1, data + 1, &outerr, outbuf, NULL, irreversible, 0,
                                  consume_incomplete);
                if (status == __GCONV_EMPTY_INPUT)
                    status = __GCONV_OK;
            } else if (status == __GCONV_OK) {
                data->__outbuf = outbuf;
            }
            if (status != __GCONV_OK) {
                errno = saved_errno;
                return status;
            }
        }
        /* The reset request: the conversion starts afresh, its next UTF-16
         * output with the byte-order mark. Without output, what was still
         * owed is dropped, as glibc's own steps drop it. */
        memset(data->__statep, 0, sizeof *data->__statep);
        status = last ? __GCONV_OK
                      : next_fct(step + 1, data + 1, NULL, NULL, NULL, irreversible, do_flush,
                                 consume_incomplete);
        errno = saved_errno;
        return status;
    }

    unsigned char *outbuf = outbufstart != NULL ? *outbufstart : data->__outbuf;
    /* Whether the call has given the caller anything before a character
     * at p: input before it, a code point owed from before, or output of an
     * earlier round. */
    const unsigned char *const call_start = *inptrp;
    const int owed_at_start = (load_carry(data->__statep).bits & CARRY_OWED) != 0;
    unsigned char *const caller_out = last ? NULL : data[1].__outbuf;
    unsigned char *const outend = data->__outbufend;
    for (;;) {
        const unsigned char *const instart = *inptrp;
        unsigned char *const outstart = outbuf;
        const __mbstate_t saved_state = *data->__statep;
        size_t round_irreversible = 0;
        status = run_module(b, data, inptrp, inend, &outbuf, outend, &round_irreversible, NULL);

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
            /* What the step after ours had before this round, to take back. */
            struct __gconv_step_data *const next = data + 1;
            unsigned char *const next_outbuf = next->__outbuf;
            const int next_counter = next->__invocation_counter;
            const __mbstate_t next_state = *next->__statep;
            size_t next_irreversible = 0;
            const unsigned char *outerr = data->__outbuf;
            int result = next_fct(step + 1, next, &outerr, outbuf, NULL, &next_irreversible, 0,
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
                    const unsigned char *split = NULL;
                    run_module(b, data, inptrp, inend, &outbuf, (unsigned char *)outerr,
                               &round_irreversible, &split);
                    const int after_other =
                        split > call_start || owed_at_start || next_outbuf != caller_out;
                    if (split != NULL && after_other && *inptrp == inend &&
                        (next->__flags & __GCONV_IS_LAST)) {
                        /* The caller's output ends between the code points
                         * of the last character of the input, after other
                         * input of the call: iconv(1) would never ask for
                         * the second. Take back what
                         * the next step wrote this round and give it the
                         * output before that character only: the character
                         * waits whole, as on the step to UTF-16. */
                        next->__outbuf = next_outbuf;
                        next->__invocation_counter = next_counter;
                        *next->__statep = next_state;
                        next_irreversible = 0;
                        *inptrp = instart;
                        outbuf = outstart;
                        *data->__statep = saved_state;
                        round_irreversible = 0;
                        run_module(b, data, inptrp, split, &outbuf, outend, &round_irreversible,
                                   NULL);
                        outerr = data->__outbuf;
                        if (outbuf > outstart)
                            result = next_fct(step + 1, next, &outerr, outbuf, NULL,
                                              &next_irreversible, 0, consume_incomplete);
                        /* it took all of that before, so it takes it now */
                        if (outbuf == outstart || result == __GCONV_EMPTY_INPUT)
                            result = __GCONV_FULL_OUTPUT;
                    }
                }
                status = result;
            } else if (status == __GCONV_FULL_OUTPUT) {
                status = __GCONV_OK;
            }
            *irreversible += next_irreversible;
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
