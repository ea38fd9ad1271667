// The check every fuzz target makes: a failed condition is printed and
// aborts, and libFuzzer keeps the input that caused it.
#ifndef QOR_FUZZ_CHECK_H
#define QOR_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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

namespace qor_fuzz {

// Takes the fuzz input apart: bytes and little-endian words, 0 past its end.
struct reader {
    const uint8_t *p;
    size_t left;

    bool has(size_t n) const { return left >= n; }
    unsigned byte() {
        if (left == 0) {
            return 0;
        }
        --left;
        return *p++;
    }
    uint32_t word(int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= static_cast<uint32_t>(byte()) << (8 * i);
        }
        return v;
    }
};

// The fast paths to set against the plain loop for one input: of the ids
// 0..count-1 that this CPU runs (runs(id) true), the one that selector picks
// (selector mod their number), so that the fuzzer explores the rest; every
// one of them when QOR_FUZZ_EVERY_KERNEL is set (the replays of the
// regression inputs, whatever fast path found them); none when the CPU runs
// none.
template <class Runs>
std::vector<int> kernels_to_run(unsigned selector, int count, Runs runs) {
    static const bool every = std::getenv("QOR_FUZZ_EVERY_KERNEL") != nullptr;
    std::vector<int> ids;
    for (int id = 0; id < count; ++id) {
        if (runs(id)) {
            ids.push_back(id);
        }
    }
    if (every || ids.empty()) {
        return ids;
    }
    return {ids[selector % ids.size()]};
}

// A heap block of exactly n bytes: AddressSanitizer reports any access past
// it, also when n is 0.
struct block {
    explicit block(size_t n) : bytes(new unsigned char[n]), size(n) {}
    std::unique_ptr<unsigned char[]> bytes;
    size_t size;
};

}  // namespace qor_fuzz

#endif
