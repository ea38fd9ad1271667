// Streaming a text through a conversion of libqoriconv in random pieces with
// random output room, as a careful caller does: each piece cut back to the
// prefix that may be converted while more input can follow.
#ifndef QOR_TESTS_ROUNDTRIP_STREAM_H
#define QOR_TESTS_ROUNDTRIP_STREAM_H

#include <cerrno>
#include <cstring>
#include <random>
#include <span>
#include <string>

#include "qor/qoriconv.h"
#include "roundtrip_boundary.hpp"

namespace qor_roundtrip {

using prefix_fn = std::size_t (*)(std::span<const unsigned char>, int flags);

inline std::size_t sjis_prefix(std::span<const unsigned char> d, int flags) {
    return qoriconv::convertible_prefix(d, flags);
}
inline std::size_t utf16le_prefix(std::span<const unsigned char> d, int flags) {
    return qoriconv::convertible_prefix_utf16(d, false, flags);
}

struct streamed {
    std::string out;
    int error = 0;  // errno of a failure, 0 when none
};

// Converts all of in on cd, then makes the reset request with output. When
// mark_first, the output begins with the byte-order mark before anything the
// input restores (a space is converted first and only its mark kept).
inline streamed stream(qor_iconv_t cd, const std::string &in, int flags, prefix_fn prefix,
                       std::mt19937 &rng, bool mark_first = false) {
    streamed r;
    std::string buf;
    auto call = [&](char **ip, std::size_t *il, bool reset) {
        for (std::size_t room = 1 + rng() % 12;; room = room * 2 + 1) {
            buf.assign(room, '\xEE');
            char *op = buf.data();
            std::size_t ol = room;
            char *const before = ip != nullptr ? *ip : nullptr;
            errno = 0;
            const std::size_t ret =
                reset ? qor_iconv(cd, nullptr, nullptr, &op, &ol) : qor_iconv(cd, ip, il, &op, &ol);
            const int err = errno;
            r.out.append(buf.data(), op);
            if (ret != static_cast<std::size_t>(-1)) {
                return 0;
            }
            if (err != E2BIG) {
                return err;
            }
            if (op != buf.data() || (ip != nullptr && *ip != before)) {
                room = rng() % 12;  // progress: more of the same small room
            }
        }
    };
    if (mark_first) {
        std::string space = " ";
        char *ip = space.data();
        std::size_t il = 1;
        call(&ip, &il, false);
        r.out.resize(2);
    }
    std::size_t at = 0;
    while (at < in.size()) {
        const std::size_t piece = 1 + rng() % 40;
        const bool last = at + piece >= in.size();
        const std::span<const unsigned char> avail(
            reinterpret_cast<const unsigned char *>(in.data()) + at,
            std::min(piece, in.size() - at));
        const std::size_t ready = last ? avail.size() : prefix(avail, flags);
        char *ip = const_cast<char *>(in.data()) + at;
        std::size_t il = ready;
        if (ready == 0) {
            // Nothing to convert yet: a longer piece next time.
            if (piece >= in.size() - at) {
                break;
            }
            continue;
        }
        if (const int err = call(&ip, &il, false); err != 0) {
            r.error = err;
            return r;
        }
        at += ready;
    }
    r.error = call(nullptr, nullptr, true);
    return r;
}

}  // namespace qor_roundtrip

#endif
