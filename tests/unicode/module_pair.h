// Both Unicode forms of the Shift_JIS-2004 decoder side by side: each
// module file loaded on its own (RTLD_LOCAL, so that each keeps its own
// common library), driven through its exported entry points.
#ifndef QOR_TESTS_UTF8_MODULE_PAIR_H
#define QOR_TESTS_UTF8_MODULE_PAIR_H

#include <dlfcn.h>
#include <qor/icv.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor_test {

using bytes = std::vector<unsigned char>;

struct module {
    void *handle = nullptr;
    icv_state *(*open_attr)(int, void *) = nullptr;
    void (*close)(icv_state *) = nullptr;
    size_t (*iconv)(icv_state *, const unsigned char **, size_t *, unsigned char **,
                    size_t *) = nullptr;
    int (*iconvctl)(icv_state *, int, int *) = nullptr;
    size_t (*iconvstr)(const unsigned char *, size_t *, unsigned char *, size_t *, int) = nullptr;

    explicit module(const char *path) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
        }
        find(open_attr, "_icv_open_attr");
        find(close, "_icv_close");
        find(iconv, "_icv_iconv");
        find(iconvctl, "_icv_iconvctl");
        find(iconvstr, "_icv_iconvstr");
    }
    ~module() { dlclose(handle); }
    module(const module &) = delete;
    module &operator=(const module &) = delete;

  private:
    template <class F>
    void find(F &f, const char *name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        if (f == nullptr) {
            throw std::runtime_error(std::string("no ") + name);
        }
    }
};

// The two module files, loaded on first use.
inline module &utf16() {
    static module m(QOR_UTF16_MODULE);
    return m;
}
inline module &utf8() {
    static module m(QOR_UTF8_MODULE);
    return m;
}

inline std::string hex(const bytes &v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : v) {
        s += digits[c >> 4];
        s += digits[c & 15];
        s += ' ';
    }
    return s;
}

// UTF-8 of UTF-16LE units, by its own arithmetic (not the module's): a high
// surrogate takes the low one after it. Fails (returns false) on an odd
// length or a lone surrogate.
inline bool utf16le_to_utf8(const unsigned char *p, size_t n, bytes &out) {
    if (n % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < n; i += 2) {
        uint32_t cp = p[i] | p[i + 1] << 8;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 3 >= n) {
                return false;
            }
            const uint32_t low = p[i + 2] | p[i + 3] << 8;
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            cp = 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00);
            i += 2;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<unsigned char>(cp));
        } else if (cp < 0x800) {
            out.insert(out.end(), {static_cast<unsigned char>(0xC0 + cp / 64),
                                   static_cast<unsigned char>(0x80 + cp % 64)});
        } else if (cp < 0x10000) {
            out.insert(out.end(), {static_cast<unsigned char>(0xE0 + cp / 4096),
                                   static_cast<unsigned char>(0x80 + cp / 64 % 64),
                                   static_cast<unsigned char>(0x80 + cp % 64)});
        } else {
            out.insert(out.end(), {static_cast<unsigned char>(0xF0 + cp / 262144),
                                   static_cast<unsigned char>(0x80 + cp / 4096 % 64),
                                   static_cast<unsigned char>(0x80 + cp / 64 % 64),
                                   static_cast<unsigned char>(0x80 + cp % 64)});
        }
    }
    return true;
}

}  // namespace qor_test

#endif
