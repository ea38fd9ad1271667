// Helpers for driving the converter unit directly in tests.
#ifndef QOR_TESTS_MODULE_TEST_UTIL_H
#define QOR_TESTS_MODULE_TEST_UTIL_H

#include <qor/icv.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace qor_test {

using bytes = std::vector<unsigned char>;

inline bytes b(std::initializer_list<int> v) {
    bytes r;
    for (int x : v) {
        r.push_back(static_cast<unsigned char>(x));
    }
    return r;
}

inline bytes ascii(const std::string &s) {
    return bytes(s.begin(), s.end());
}

// UTF-16LE bytes of the given code units.
inline bytes le16(std::initializer_list<uint16_t> units) {
    bytes r;
    for (uint16_t u : units) {
        r.push_back(static_cast<unsigned char>(u & 0xFF));
        r.push_back(static_cast<unsigned char>(u >> 8));
    }
    return r;
}

inline bytes le16(const std::string &s) {
    bytes r;
    for (unsigned char c : s) {
        r.push_back(c);
        r.push_back(0);
    }
    return r;
}

inline bytes cat(std::initializer_list<bytes> parts) {
    bytes r;
    for (const bytes &p : parts) {
        r.insert(r.end(), p.begin(), p.end());
    }
    return r;
}

inline const bytes bom = {0xFF, 0xFE};

struct state_deleter {
    void operator()(icv_state *st) const { _icv_close(st); }
};
using state_ptr = std::unique_ptr<icv_state, state_deleter>;

inline state_ptr open_state(int flags = 0) {
    return state_ptr(_icv_open_attr(flags, nullptr));
}

// One convert call on st with the given output room.
struct call_result {
    size_t ret;
    int err;          // errno after the call (set to 0 before it)
    size_t consumed;  // input bytes the caller's cursor moved past
    size_t inleft;    // caller's input bytes left afterwards
    bytes out;        // bytes delivered (up to the caller's output cursor)
    size_t outleft;
};

inline call_result convert(icv_state *st, const bytes &in, size_t room) {
    std::vector<unsigned char> buf(room + 1, 0xEE);
    // An empty input still needs a non-null pointer: a null one is the reset request.
    static const unsigned char no_input = 0;
    const unsigned char *const start = in.empty() ? &no_input : in.data();
    const unsigned char *ip = start;
    size_t il = in.size();
    unsigned char *op = buf.data();
    size_t ol = room;
    errno = 0;
    size_t ret = _icv_iconv(st, &ip, &il, &op, &ol);
    int err = errno;
    call_result r{ret, err, static_cast<size_t>(ip - start), il, bytes(buf.data(), op), ol};
    if (buf[room] != 0xEE) {
        r.err = -999;  // wrote past the room
    }
    return r;
}

// Converts the whole input on a fresh state with the given flags.
inline call_result convert_fresh(int flags, const bytes &in, size_t room = 256) {
    state_ptr st = open_state(flags);
    return convert(st.get(), in, room);
}

}  // namespace qor_test

#endif
