// Helpers for driving a converter unit with Shift_JIS-2004 output in tests.
#ifndef QOR_TESTS_ENCODER_TEST_UTIL_H
#define QOR_TESTS_ENCODER_TEST_UTIL_H

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "../../common/module_test_util.h"

namespace qor_test {

// The flags by their policy, for the tables of cases.
constexpr int REPLACE = ICV_FLAG_REPLACE_INVALID;
constexpr int IL_DISCARD = ICV_FLAG_ILLEGAL_DISCARD;
constexpr int IL_HEX = ICV_FLAG_ILLEGAL_REPLACE_HEX;
constexpr int IL_RESTORE = ICV_FLAG_ILLEGAL_RESTORE_HEX;
constexpr int NI_DISCARD = ICV_FLAG_NON_IDENTICAL_DISCARD;
constexpr int NI_HEX = ICV_FLAG_NON_IDENTICAL_REPLACE_HEX;
constexpr int NI_RESTORE = ICV_FLAG_NON_IDENTICAL_RESTORE_HEX;
constexpr int NI_ALT = ICV_FLAG_NON_IDENTICAL_ALTERNATE;

using iconv_fn = size_t (*)(icv_state *, const unsigned char **, size_t *, unsigned char **,
                            size_t *);

// UTF-16LE of code points (surrogate pairs above U+FFFF).
inline bytes utf16(std::initializer_list<uint32_t> cps) {
    bytes r;
    for (uint32_t cp : cps) {
        if (cp > 0xFFFF) {
            const uint32_t v = cp - 0x10000;
            const bytes pair = le16({static_cast<uint16_t>(0xD800 + (v >> 10)),
                                     static_cast<uint16_t>(0xDC00 + (v & 0x3FF))});
            r.insert(r.end(), pair.begin(), pair.end());
        } else {
            const bytes unit = le16({static_cast<uint16_t>(cp)});
            r.insert(r.end(), unit.begin(), unit.end());
        }
    }
    return r;
}

// UTF-8 of code points (surrogates too, as their three bytes).
inline bytes utf8(std::initializer_list<uint32_t> cps) {
    bytes r;
    for (uint32_t cp : cps) {
        if (cp < 0x80) {
            r.push_back(static_cast<unsigned char>(cp));
        } else if (cp < 0x800) {
            r.push_back(static_cast<unsigned char>(0xC0 | (cp >> 6)));
            r.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            r.push_back(static_cast<unsigned char>(0xE0 | (cp >> 12)));
            r.push_back(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            r.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else {
            r.push_back(static_cast<unsigned char>(0xF0 | (cp >> 18)));
            r.push_back(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
            r.push_back(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            r.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        }
    }
    return r;
}

// Code points in a module's input form, with what starts the input.
using form_text = bytes (*)(std::initializer_list<uint32_t>);

// The outcome of converting a whole input in pieces.
struct stream_result {
    bytes out;
    int error = 0;         // errno of a failure other than E2BIG, 0 when none
    size_t consumed = 0;   // input bytes consumed
    size_t count = 0;      // the last successful result
    bool overrun = false;  // a call wrote past its room
};

// Converts in with fn on a fresh state: the input is offered in growing
// pieces that end at the split points (a call that ends in EINVAL with more
// input to come is repeated with the next piece), with at most room output
// bytes per call (a call that fails with E2BIG gets fresh room, more when it
// made no progress). At the end the reset request with output flushes what
// is pending.
inline stream_result drive(iconv_fn fn, int flags, const bytes &in, std::vector<size_t> splits,
                           size_t room) {
    state_ptr st = open_state(flags);
    splits.push_back(in.size());
    std::sort(splits.begin(), splits.end());
    stream_result r;
    size_t at = 0;
    size_t piece = 0;
    size_t this_room = room;
    for (;;) {
        while (piece + 1 < splits.size() && splits[piece] <= at) {
            ++piece;
        }
        const size_t end = std::max(splits[piece], at);
        std::vector<unsigned char> buf(this_room + 1, 0xEE);
        static const unsigned char none = 0;
        const unsigned char *ip = end == at ? &none : in.data() + at;
        const unsigned char *start = ip;
        size_t il = end - at;
        unsigned char *op = buf.data();
        size_t ol = this_room;
        errno = 0;
        const size_t ret = fn(st.get(), &ip, &il, &op, &ol);
        const int err = errno;
        r.overrun |= buf[this_room] != 0xEE;
        r.out.insert(r.out.end(), buf.data(), op);
        at += static_cast<size_t>(ip - start);
        const bool progress = ip != start || op != buf.data();
        if (ret != static_cast<size_t>(-1)) {
            r.count = ret;
            if (at < end) {
                r.error = -1;  // a successful call must consume its input
                break;
            }
            if (end == in.size()) {
                break;
            }
            ++piece;
            this_room = room;
            continue;
        }
        if (err == E2BIG) {
            this_room = progress ? room : this_room * 2 + 1;
            continue;
        }
        if (err == EINVAL && end < in.size()) {
            ++piece;
            continue;
        }
        r.error = err;
        break;
    }
    r.consumed = at;
    // The reset request with output: a pending letter goes out.
    for (size_t rr = room;; rr = rr * 2 + 1) {
        std::vector<unsigned char> buf(rr + 1, 0xEE);
        unsigned char *op = buf.data();
        size_t ol = rr;
        errno = 0;
        if (fn(st.get(), nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1)) {
            r.out.insert(r.out.end(), buf.data(), op);
            break;
        }
        if (errno != E2BIG || rr > 64) {
            r.error = -2;
            break;
        }
    }
    return r;
}

// A reset request with the given output room.
inline call_result reset(icv_state *st, size_t room) {
    std::vector<unsigned char> buf(room + 1, 0xEE);
    unsigned char *op = buf.data();
    size_t ol = room;
    errno = 0;
    const size_t ret = _icv_iconv(st, nullptr, nullptr, &op, &ol);
    return {ret, errno, 0, 0, bytes(buf.data(), op), ol};
}

}  // namespace qor_test

#endif
