/* Converts a Shift_JIS-2004 string to UTF-16 with the C interface and
 * prints the output bytes in hex. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "qor/qoriconv.h"

int main(void) {
    /* "A", HIRAGANA LETTER A, and KA with a semi-voiced mark (two code points) */
    char input[] = "A\x82\xa0\x82\xf5";
    char output[64];

    qor_iconv_t cd = qor_iconv_open("UTF-16", "Shift_JIS-2004");
    if (cd == (qor_iconv_t)-1) {
        fprintf(stderr, "cannot open: %s\n", qor_iconv_last_error());
        return 1;
    }
    char *in = input;
    size_t inleft = strlen(input);
    char *out = output;
    size_t outleft = sizeof output;
    if (qor_iconv(cd, &in, &inleft, &out, &outleft) == (size_t)-1) {
        fprintf(stderr, "conversion failed at byte %zu: %s\n", (size_t)(in - input),
                strerror(errno));
        qor_iconv_close(cd);
        return 1;
    }
    qor_iconv_close(cd);

    for (char *p = output; p < out; ++p) {
        printf("%s%02X", p == output ? "" : " ", (unsigned char)*p);
    }
    printf("\n");
    return 0;
}
