// The check every fuzz target makes: a failed condition is printed and
// aborts, and libFuzzer keeps the input that caused it.
#ifndef QOR_FUZZ_CHECK_H
#define QOR_FUZZ_CHECK_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Stops the fuzzer with the failed condition; libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// memcmp for n bytes, where n = 0 allows null pointers.
inline bool same_bytes(const void *a, const void *b, std::size_t n) {
    return n == 0 || std::memcmp(a, b, n) == 0;
}

#endif
