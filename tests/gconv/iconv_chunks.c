/*
 * Converts standard input to standard output with glibc's iconv(3), giving
 * each call at most INCHUNK input bytes and OUTCHUNK bytes of output room
 * (0: everything in one call, and room for all of it).
 *
 *   iconv_chunks FROM TO INCHUNK OUTCHUNK < in > out
 *
 * The last line on standard error tells how it ended:
 *   result=ok|EILSEQ|EINVAL|stuck offset=N irreversible=N eilseq_seen=0|1
 * where offset is the input position where conversion stopped and
 * eilseq_seen says whether a call failed with EILSEQ after consuming input
 * (what //IGNORE does when it dropped something). Exit status 0 for ok, 1
 * otherwise, 2 on usage or system errors.
 */
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char *read_all(size_t *len) {
    size_t cap = 1 << 16, n = 0;
    char *buf = malloc(cap);
    for (;;) {
        if (buf == NULL)
            return NULL;
        n += fread(buf + n, 1, cap - n, stdin);
        if (n < cap)
            break;
        cap *= 2;
        buf = realloc(buf, cap);
    }
    *len = n;
    return buf;
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s FROM TO INCHUNK OUTCHUNK\n", argv[0]);
        return 2;
    }
    size_t len = 0;
    char *in = read_all(&len);
    const size_t inchunk = strtoul(argv[3], NULL, 10);
    size_t outchunk = strtoul(argv[4], NULL, 10);
    if (outchunk == 0)
        outchunk = 4 * len + 64;
    char *out = malloc(outchunk);
    iconv_t cd = iconv_open(argv[2], argv[1]);
    if (in == NULL || out == NULL || cd == (iconv_t)-1) {
        perror("iconv_chunks");
        return 2;
    }

    const char *result = "ok";
    size_t pos = 0, irreversible = 0, window = 0;
    int eilseq_seen = 0, stalled = 0;
    while (pos < len) {
        /* a character cut at the window's end is presented again, with more */
        size_t w = inchunk == 0 ? len - pos : inchunk;
        if (w < window)
            w = window;
        if (w > len - pos)
            w = len - pos;
        char *ip = in + pos, *op = out;
        size_t il = w, ol = outchunk;
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        const int err = errno;
        fwrite(out, 1, (size_t)(op - out), stdout);
        /* output without input, call after call, would go on for ever */
        stalled = ip == in + pos ? stalled + 1 : 0;
        const int progress = (ip != in + pos || op != out) && stalled < 16;
        pos = (size_t)(ip - in);
        window = 0;
        if (r != (size_t)-1) {
            irreversible += r;
            continue;
        }
        if (err == E2BIG && progress)
            continue;
        if (err == EINVAL && pos + il < len) {
            window = il + 1;
            continue;
        }
        if (err == EILSEQ && progress) {
            eilseq_seen = 1;
            continue;
        }
        result = err == EILSEQ ? "EILSEQ" : err == EINVAL ? "EINVAL" : "stuck";
        break;
    }
    /* the reset request writes what the conversion still holds */
    for (;;) {
        char *op = out;
        size_t ol = outchunk;
        const size_t r = iconv(cd, NULL, NULL, &op, &ol);
        fwrite(out, 1, (size_t)(op - out), stdout);
        if (r != (size_t)-1)
            break;
        if (errno != E2BIG || op == out) {
            result = "stuck";
            break;
        }
    }
    iconv_close(cd);
    fflush(stdout);
    fprintf(stderr, "result=%s offset=%zu irreversible=%zu eilseq_seen=%d\n", result, pos,
            irreversible, eilseq_seen);
    free(in);
    free(out);
    return strcmp(result, "ok") == 0 ? 0 : 1;
}
