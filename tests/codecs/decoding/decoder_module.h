// The EUC-JIS-2004 and ISO-2022-JP-2004 modules as a host loads them (each
// defines the same entry points), and conversions through them as callers
// make them: in one call, in pieces, with little output room.
#ifndef QOR_TESTS_DECODER_MODULE_H
#define QOR_TESTS_DECODER_MODULE_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <qor/icv.h>

#include <cerrno>
#include <string>
#include <vector>

namespace qor_decoders {

struct decoder_module {
    const char *name;
    void *handle = nullptr;
    icv_state *(*open_attr)(int, void *) = nullptr;
    size_t (*iconv)(icv_state *, const unsigned char **, size_t *, unsigned char **,
                    size_t *) = nullptr;
    void (*close)(icv_state *) = nullptr;

    decoder_module(const char *label, const char *path) : name(label) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            ADD_FAILURE() << dlerror();
            return;
        }
        open_attr = reinterpret_cast<decltype(open_attr)>(dlsym(handle, "_icv_open_attr"));
        iconv = reinterpret_cast<decltype(iconv)>(dlsym(handle, "_icv_iconv"));
        close = reinterpret_cast<decltype(close)>(dlsym(handle, "_icv_close"));
    }
};

inline const decoder_module &euc() {
    static const decoder_module m("EUC-JIS-2004", QOR_EUC_MODULE);
    return m;
}
inline const decoder_module &iso() {
    static const decoder_module m("ISO-2022-JP-2004", QOR_ISO_MODULE);
    return m;
}

inline const decoder_module &euc_utf8() {
    static const decoder_module m("EUC-JIS-2004 to UTF-8", QOR_EUC_UTF8_MODULE);
    return m;
}
inline const decoder_module &iso_utf8() {
    static const decoder_module m("ISO-2022-JP-2004 to UTF-8", QOR_ISO_UTF8_MODULE);
    return m;
}

// What a conversion gave: the UTF-16 units after the byte-order mark, the
// result and errno of the last call, the input bytes consumed.
struct result {
    std::u16string text;
    std::string raw;  // the output bytes, mark included
    size_t ret = 0;
    int err = 0;
    size_t consumed = 0;
    bool failed() const { return ret == static_cast<size_t>(-1); }
};

inline std::u16string units_of(const std::string &raw) {
    std::u16string t;
    size_t i = 0;
    if (raw.size() >= 2 && raw.compare(0, 2, "\xff\xfe") == 0) {
        i = 2;
    }
    for (; i + 1 < raw.size(); i += 2) {
        t += static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                   (static_cast<unsigned char>(raw[i + 1]) << 8));
    }
    return t;
}

// Converts in on an open state, the input cut at the given offsets into
// calls, each call given room bytes of output (again after E2BIG, more when
// the next character needs more). A
// call that fails with EINVAL before the end of the input keeps its rest for
// the next call, as a caller that reads more does. Stops at any other
// failure.
inline result stream(const decoder_module &m, icv_state *st, const std::string &in,
                     const std::vector<size_t> &cuts, size_t room, std::string &raw) {
    result r;
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(in.size());
    for (size_t end : ends) {
        if (end <= at) {
            continue;
        }
        // The call's input in a block of its own size: a read past it is
        // caught by the sanitizers.
        const std::vector<unsigned char> piece(in.begin() + static_cast<std::ptrdiff_t>(at),
                                               in.begin() + static_cast<std::ptrdiff_t>(end));
        const unsigned char *ip = piece.data();
        size_t il = end - at;
        for (size_t give = room;;) {
            std::string buf(give, '\xee');
            auto *op = reinterpret_cast<unsigned char *>(buf.data());
            size_t ol = give;
            const size_t il_before = il;
            errno = 0;
            r.ret = m.iconv(st, &ip, &il, &op, &ol);
            r.err = errno;
            raw.append(buf.data(), give - ol);
            if (!r.failed() || r.err != E2BIG) {
                break;
            }
            // Without progress the next character needs more room.
            give = il == il_before && ol == give ? give * 2 : room;
        }
        at += static_cast<size_t>(ip - piece.data());
        r.consumed = at;
        if (r.failed() && !(r.err == EINVAL && end < in.size())) {
            return r;
        }
    }
    return r;
}

inline result convert(const decoder_module &m, const std::string &in, int flags = 0,
                      const std::vector<size_t> &cuts = {}, size_t room = 4096) {
    icv_state *st = m.open_attr(flags, nullptr);
    EXPECT_NE(st, ICV_OPEN_FAILED);
    std::string raw;
    result r = stream(m, st, in, cuts, room, raw);
    m.close(st);
    r.text = units_of(raw);
    r.raw = raw;
    return r;
}

}  // namespace qor_decoders

#endif
