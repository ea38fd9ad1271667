/* Linked into a test copy of the module with -Wl,--wrap=malloc: while the
 * environment variable QOR_TEST_MALLOC_FAILS is set, every allocation the
 * module makes fails with ENOMEM. The loader and qoriconv load this copy
 * through QOR_ICONV_PATH and must report the failed open. */
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

void *__real_malloc(size_t size);

__attribute__((visibility("hidden"))) void *__wrap_malloc(size_t size) {
    if (getenv("QOR_TEST_MALLOC_FAILS") != NULL) {
        errno = ENOMEM;
        return NULL;
    }
    return __real_malloc(size);
}
