// The reference decoder's output in UTF-8, made here from its UTF-16LE units
// by an encoder of its own: the mark dropped, restored bytes kept raw.
#ifndef QOR_FUZZ_UTF8_REFERENCE_H
#define QOR_FUZZ_UTF8_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "reference_decoder.h"

namespace qor_fuzz {

inline void append_utf8(uint32_t cp, std::vector<unsigned char> &out) {
    if (cp < 0x80) {
        out.push_back(static_cast<unsigned char>(cp));
        return;
    }
    // Continuation bytes from the last, then the first byte's mark by count.
    unsigned char tail[3];
    int n = 0;
    uint32_t first_limit = 0x40;  // what still fits in the first byte
    while (cp >= first_limit) {
        tail[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        cp >>= 6;
        first_limit >>= 1;
    }
    out.push_back(static_cast<unsigned char>(((0xFF00u >> (n + 1)) & 0xFF) | cp));
    while (n > 0) {
        out.push_back(tail[--n]);
    }
}

// ref must be a little-endian run that started with the mark pending.
inline decoded utf8_of(const decoded &ref) {
    decoded r = ref;
    r.out.clear();
    r.hex_texts.clear();
    const std::vector<unsigned char> &in = ref.out;
    bool mark = true;
    for (size_t i = 0; i < in.size();) {
        if (std::binary_search(ref.restored.begin(), ref.restored.end(), i)) {
            r.out.push_back(in[i]);
            i += 1;
            continue;
        }
        FUZZ_CHECK(i + 2 <= in.size());
        uint32_t u = in[i] | in[i + 1] << 8;
        i += 2;
        if (mark) {
            FUZZ_CHECK(u == 0xFEFF);
            mark = false;
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            FUZZ_CHECK(i + 2 <= in.size());
            const uint32_t low = in[i] | in[i + 1] << 8;
            i += 2;
            u = 0x10000 + ((u & 0x3FF) << 10) + (low & 0x3FF);
        }
        append_utf8(u, r.out);
    }
    return r;
}

}  // namespace qor_fuzz

#endif
