/* A stand-in conversion module for the loader tests. It converts nothing; it
 * records the calls it gets in stub_calls, which a test reads through its
 * own handle on the same file. Built in variants:
 *   STUB_OPEN_FAILS     the open operations fail with ENOMEM
 *   STUB_OPEN_SILENT    the open operations fail and leave errno 0
 *   STUB_WITHOUT_ICONV  _icv_iconv is missing */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "qor/icv.h"

QOR_ICV_EXPORT char stub_calls[1024];

static void record(const char *call) {
    size_t used = 0;
    while (used < sizeof stub_calls && stub_calls[used] != '\0') {
        ++used;
    }
    snprintf(stub_calls + used, sizeof stub_calls - used, "%s;", call);
}

static icv_state the_state;

icv_state *_icv_open_attr(int flags, void *reserved) {
    char call[64];
    snprintf(call, sizeof call, "open_attr(0x%x,%s)", (unsigned)flags, reserved ? "arg" : "null");
    record(call);
#if defined(STUB_OPEN_FAILS)
    errno = ENOMEM;
    return ICV_OPEN_FAILED;
#elif defined(STUB_OPEN_SILENT)
    errno = 0;
    return ICV_OPEN_FAILED;
#else
    the_state.flags = flags;
    return &the_state;
#endif
}

icv_state *_icv_open(void) {
    record("open");
#if defined(STUB_OPEN_FAILS)
    errno = ENOMEM;
    return ICV_OPEN_FAILED;
#elif defined(STUB_OPEN_SILENT)
    errno = 0;
    return ICV_OPEN_FAILED;
#else
    return &the_state;
#endif
}

void _icv_close(icv_state *st) {
    record(st == &the_state ? "close" : "close(wrong state)");
}

#ifndef STUB_WITHOUT_ICONV
size_t _icv_iconv(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                  unsigned char **outbuf, size_t *outleft) {
    (void)outleft;
    if (st != &the_state) {
        record("iconv(wrong state)");
    } else if (inbuf == NULL) {
        record(outbuf == NULL ? "reset(null,null)" : "reset(null,out)");
    } else if (*inbuf == NULL) {
        record("reset(*null)");
    } else {
        char call[64];
        snprintf(call, sizeof call, "iconv(%zu)", *inleft);
        record(call);
        *inbuf += *inleft;
        *inleft = 0;
    }
    return 7;
}
#endif

int _icv_iconvctl(icv_state *st, int request, int *arg) {
    char call[64];
    snprintf(call, sizeof call, "ctl(%d,%d)%s", request, arg ? *arg : -1,
             st == &the_state ? "" : "(wrong state)");
    record(call);
    return 42;
}

size_t _icv_iconvstr(const unsigned char *in, size_t *inlen, unsigned char *out, size_t *outlen,
                     int flags) {
    (void)in;
    (void)out;
    char call[64];
    snprintf(call, sizeof call, "iconvstr(%zu,%zu,0x%x)", *inlen, *outlen, (unsigned)flags);
    record(call);
    return 3;
}
