// Byte-shuffle controls on eight 16-bit lanes, for the AVX2 rounds of every
// decoder family: [mask] of pack moves the lanes whose bit is set to the
// front, in order, and zeroes the rest; [mask] of expand is its inverse,
// moving lane i to the lane of the i-th set bit and zeroing the others (their
// control bytes have the high bit set, which a blend can use).
#ifndef QOR_KERNELS_LANE_SHUFFLES_H
#define QOR_KERNELS_LANE_SHUFFLES_H

#include <cstdint>

namespace qor_lanes {

struct alignas(16) shuffles {
    uint8_t pack[256][16];
    uint8_t expand[256][16];
    uint8_t count[256];
};

constexpr shuffles make_shuffles() {
    shuffles t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned n = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            const bool set = ((m >> lane) & 1) != 0;
            t.expand[m][2 * lane] = set ? static_cast<uint8_t>(2 * n) : 0x80;
            t.expand[m][2 * lane + 1] = set ? static_cast<uint8_t>(2 * n + 1) : 0x80;
            if (set) {
                t.pack[m][2 * n] = static_cast<uint8_t>(2 * lane);
                t.pack[m][2 * n + 1] = static_cast<uint8_t>(2 * lane + 1);
                ++n;
            }
        }
        for (unsigned k = 2 * n; k < 16; ++k) {
            t.pack[m][k] = 0x80;
        }
        t.count[m] = static_cast<uint8_t>(n);
    }
    return t;
}

inline constexpr shuffles k_shuffles = make_shuffles();

}  // namespace qor_lanes

#endif
