// Fuzz target: glibc's iconv(3) converting Shift_JIS-2004 through the gconv
// bridge, both ways, with GCONV_PATH naming a folder that holds the bridge
// compiled for fuzzing, against the converter modules' own output in one
// call.
//
// Input: 1 byte direction, target and driver (bit 3 the way to
// Shift_JIS-2004, see encode_one_input; else bits 0-1 the target: UTF-16, UTF-8, or
// EUC-JISX0213, which glibc reaches from the bridge's UCS-4 step through a
// step of its own, loaded and called through its mangled pointer; bit 2
// whole input in each call, as iconv(1) gives it, or windows of random
// size), 1 byte the largest output room of a call (1-64), 2 bytes the seed
// of the sizes, then the Shift_JIS-2004 text. Each call gets its input and
// its output room in heap blocks of exactly that size.
//
// The caller behaves as glibc's iconv(1) does: it calls while input is
// left, goes on after E2BIG, takes more input after EINVAL at a window's
// end, stops at EILSEQ, and resets (writing what the conversion holds) only
// after a call that succeeded with no input left. A call that gets E2BIG
// with all its input consumed would end the conversion there: that may
// happen only in less room than a character needs, and then the caller
// resets as after success.
//
// Checked: the cursors stay within their blocks; failures leave E2BIG,
// EILSEQ or EINVAL; a call with 8 bytes of room or more makes progress;
// the output, the end (success, or EILSEQ or EINVAL at the module's
// offset) and, for UTF-16 and UTF-8 when no call failed (a failed call
// reports no count), the irreversible count equal the
// module's one call, its UTF-16 turned into UTF-8 here, or into
// EUC-JISX0213 by glibc's own converter from UTF-16 in one call.
#include <dlfcn.h>
#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "qor/icv.h"

#ifndef QOR_FUZZ_GCONV_DIR
#error "QOR_FUZZ_GCONV_DIR names the folder with the bridge compiled for fuzzing"
#endif
#ifndef QOR_FUZZ_MODULE
#error "QOR_FUZZ_MODULE names the converter module file that the bridge loads"
#endif

namespace {

using qor_fuzz::block;
using qor_fuzz::reader;

enum target { TO_UTF16, TO_UTF8, TO_EUC, TARGETS };
const char *const target_names[TARGETS] = {"UTF-16", "UTF-8", "EUC-JISX0213"};

constexpr size_t kProgressRoom = 8;  // more than any one character needs

using open_fn = icv_state *(*)(int, void *);
using convert_fn = size_t (*)(icv_state *, const unsigned char **, size_t *, unsigned char **,
                              size_t *);
using close_fn = void (*)(icv_state *);

struct module {
    open_fn open;
    convert_fn convert;
    close_fn close;
};
module the_module;
module the_encoder;
// Open for the whole run, so that glibc keeps the bridge and its
// converter loaded between inputs.
iconv_t keepers[TARGETS];
iconv_t encode_keepers[2];

struct ending {
    size_t result;  // the sum of the calls' counts
    bool counted;   // no call failed, so result counts every irreversible conversion
    int error;      // 0, EILSEQ or EINVAL
    size_t at;      // input offset where it stopped
    std::string out;
};

// The module on the whole text in one call.
ending module_one_call(const unsigned char *text, size_t n) {
    icv_state *st = the_module.open(ICV_FLAG_NON_IDENTICAL_FAIL, nullptr);
    FUZZ_CHECK(st != ICV_OPEN_FAILED);
    std::string out(2 * n + 2, '\0');
    const unsigned char *ip = text;
    size_t il = n, ol = out.size();
    unsigned char *op = reinterpret_cast<unsigned char *>(out.data());
    errno = 0;
    const size_t r = the_module.convert(st, &ip, &il, &op, &ol);
    const int error = r == static_cast<size_t>(-1) ? errno : 0;
    the_module.close(st);
    FUZZ_CHECK(error == 0 || error == EILSEQ || error == EINVAL);
    out.resize(out.size() - ol);
    return {error == 0 ? r : 0, error == 0, error, static_cast<size_t>(ip - text), out};
}

std::string utf16le_to_utf8(const std::string &s) {
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        uint32_t c = static_cast<unsigned char>(s[i]) | static_cast<unsigned char>(s[i + 1]) << 8;
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < s.size()) {
            const uint32_t lo =
                static_cast<unsigned char>(s[i + 2]) | static_cast<unsigned char>(s[i + 3]) << 8;
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// glibc's EUC-JISX0213 converter on UTF-16 in one call, reset after it
// only when the text is whole (the caller above resets only then): the
// output and whether it stopped at a character it cannot write.
std::string glibc_euc(const std::string &utf16, bool whole, int *error) {
    iconv_t cd = iconv_open("EUC-JISX0213", "UTF-16");
    FUZZ_CHECK(cd != (iconv_t)-1);
    std::string in = utf16, out(2 * utf16.size() + 16, '\0');
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    *error = r == static_cast<size_t>(-1) ? errno : 0;
    FUZZ_CHECK(*error == 0 || *error == EILSEQ);
    if (*error == 0 && whole) {
        FUZZ_CHECK(iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1));
    }
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

struct sizes {
    uint32_t x;
    unsigned next(unsigned limit) {  // 1..limit
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return 1 + x % limit;
    }
};

// The conversion as iconv(1) drives it.
ending through_glibc(iconv_t cd, const unsigned char *text, size_t n, bool whole, unsigned max_room,
                     sizes &rng) {
    ending e{0, true, 0, 0, {}};
    size_t window_min = 0;
    unsigned stuck = 0;
    for (;;) {
        const size_t left = n - e.at;
        size_t w = whole ? left : rng.next(64);
        w = std::max(w, window_min);
        w = std::min(w, left);
        size_t room = rng.next(max_room);
        if (stuck > 0) {
            room = std::max(room, kProgressRoom);
        }
        block in(w), out(room);
        if (w > 0) {
            std::memcpy(in.bytes.get(), text + e.at, w);
        }
        char *ip = reinterpret_cast<char *>(in.bytes.get()),
             *op = reinterpret_cast<char *>(out.bytes.get());
        size_t il = w, ol = room;
        errno = 0;
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        const int error = r == static_cast<size_t>(-1) ? errno : 0;
        const size_t consumed = w - il, written = room - ol;
        FUZZ_CHECK(ip == reinterpret_cast<char *>(in.bytes.get()) + consumed);
        FUZZ_CHECK(op == reinterpret_cast<char *>(out.bytes.get()) + written);
        FUZZ_CHECK(consumed <= w && written <= room);
        e.out.append(reinterpret_cast<const char *>(out.bytes.get()), written);
        e.at += consumed;
        window_min = 0;
        if (error == 0) {
            e.result += r;
            if (e.at < n) {
                continue;
            }
        } else if (error == E2BIG && e.at == n) {
            // Only a character alone in a call, in less room than it
            // needs, is consumed with part of it kept, as glibc's own
            // converters do; iconv(1)'s room holds any character.
            FUZZ_CHECK(room < kProgressRoom);
            e.counted = false;
        }
        if (error == 0 || (error == E2BIG && e.at == n)) {
            // all input converted: the reset writes what is still held
            for (unsigned calls = 0;; ++calls) {
                FUZZ_CHECK(calls < 64);
                block fl(kProgressRoom);
                char *fp = reinterpret_cast<char *>(fl.bytes.get());
                size_t fleft = fl.size;
                const size_t fr = iconv(cd, nullptr, nullptr, &fp, &fleft);
                e.out.append(reinterpret_cast<const char *>(fl.bytes.get()), fl.size - fleft);
                if (fr != static_cast<size_t>(-1)) {
                    break;
                }
                FUZZ_CHECK(errno == E2BIG && fleft < fl.size);
            }
            return e;
        }
        FUZZ_CHECK(error == E2BIG || error == EILSEQ || error == EINVAL);
        if (error == E2BIG) {
            e.counted = false;
            FUZZ_CHECK(room < kProgressRoom || consumed > 0 || written > 0);
            stuck = consumed == 0 && written == 0 ? stuck + 1 : 0;
            continue;
        }
        e.counted = false;
        if (error == EINVAL && e.at + il < n) {
            window_min = il + 1;  // a character cut at the window's end
            continue;
        }
        e.error = error;
        return e;
    }
}

// ---- the way to Shift_JIS-2004 ----------------------------------------------

// Characters the text is made of: base letters and their marks (which
// make one code), characters with a code in and above the BMP, ones
// without a code, those taking a code of the same meaning, U+FEFF, and
// lone surrogates (kept out of UTF-8).
constexpr uint32_t kPalette[] = {0x304B, 0x309A, 0x00E6,  0x0300,  0x0301,  0x0254, 0x028C, 0x0259,
                                 0x025A, 0x02E9, 0x02E5,  0x31F7,  0x30BB,  0x0061, 0x005C, 0x007E,
                                 0x3042, 0x4E02, 0x20B9F, 0x2A6B2, 0x1F600, 0x0E01, 0x2014, 0x00A5,
                                 0x203E, 0xFEFF, 0xFF5E,  0xD800,  0xDC00,  0x0000};
constexpr size_t kPaletteSize = sizeof kPalette / sizeof kPalette[0];

void put_unit16(std::string &s, uint32_t u) {
    s += static_cast<char>(u & 0xFF);
    s += static_cast<char>(u >> 8);
}

void put_utf16(std::string &s, uint32_t c) {
    if (c > 0xFFFF) {
        put_unit16(s, 0xD800 + ((c - 0x10000) >> 10));
        put_unit16(s, 0xDC00 + (c & 0x3FF));
    } else {
        put_unit16(s, c);
    }
}

// The encoder module on UTF-16 in one call, then the reset that writes a
// letter still held when the call succeeded; flush_out is what such a
// reset would write after a failed call.
ending encoder_one_call(const std::string &utf16, std::string *flush_out) {
    icv_state *st = the_encoder.open(ICV_FLAG_NON_IDENTICAL_FAIL, nullptr);
    FUZZ_CHECK(st != ICV_OPEN_FAILED);
    std::string out(2 * utf16.size() + 8, '\0');
    const unsigned char *text = reinterpret_cast<const unsigned char *>(utf16.data());
    const unsigned char *ip = text;
    size_t il = utf16.size(), ol = out.size();
    unsigned char *op = reinterpret_cast<unsigned char *>(out.data());
    errno = 0;
    const size_t r = the_encoder.convert(st, &ip, &il, &op, &ol);
    const int error = r == static_cast<size_t>(-1) ? errno : 0;
    FUZZ_CHECK(error == 0 || error == EILSEQ || error == EINVAL);
    unsigned char *fp = op;
    const unsigned char *none = nullptr;
    size_t nl = 0, fl = ol;
    FUZZ_CHECK(the_encoder.convert(st, &none, &nl, &fp, &fl) != static_cast<size_t>(-1));
    the_encoder.close(st);
    *flush_out = std::string(reinterpret_cast<char *>(op), fp - op);
    if (error == 0) {
        ol = fl;
    }
    out.resize(out.size() - ol);
    return {error == 0 ? r : 0, error == 0, error, static_cast<size_t>(ip - text), out};
}

// mode bit 0: from UTF-16 (our UTF-16 step, the text's bytes as they are,
// after a byte-order mark when bit 1 is set) or from UTF-8 (glibc's UTF-8
// step, then our INTERNAL step). The text: each byte picks a character of
// the palette, or (from 0xE0 on) takes the next two bytes as a unit.
int encode_one_input(unsigned mode, bool whole, unsigned max_room, sizes &rng,
                     const unsigned char *p, size_t n) {
    const bool from_utf16 = (mode & 1) != 0;
    std::string body, utf8;  // body: UTF-16LE
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = p[i] < 0xE0 ? kPalette[p[i] % kPaletteSize] : 0;
        if (p[i] >= 0xE0) {
            if (i + 2 >= n) {
                break;
            }
            c = p[i + 1] | p[i + 2] << 8;
            i += 2;
        }
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        if (!from_utf16 && (surrogate || c == 0)) {
            continue;  // UTF-8 holds no surrogate; keep NUL out of the text
        }
        std::string unit;
        put_utf16(unit, c);
        body += unit;
        utf8 += utf16le_to_utf8(unit);
    }
    // without a mark the UTF-16 step reads little-endian; the reference
    // has one, so that a U+FEFF first is a character, unless the text
    // itself starts with what reads as a mark
    const std::string utf16 = (mode & 2) != 0 ? "\xff\xfe" + body : body;
    const bool own_mark = body.rfind("\xff\xfe", 0) == 0 || body.rfind("\xfe\xff", 0) == 0;
    const bool ref_mark = !from_utf16 || (mode & 2) != 0 || !own_mark;
    std::string flush_out;
    const ending ref = encoder_one_call(ref_mark ? "\xff\xfe" + body : body, &flush_out);
    const std::string &input = from_utf16 ? utf16 : utf8;
    iconv_t cd = iconv_open("SHIFT_JIS-2004", from_utf16 ? "UTF-16" : "UTF-8");
    FUZZ_CHECK(cd != (iconv_t)-1);
    const ending got = through_glibc(cd, reinterpret_cast<const unsigned char *>(input.data()),
                                     input.size(), whole, max_room, rng);
    iconv_close(cd);

    if (!from_utf16) {
        // no bad units in UTF-8: only a character without a code fails,
        // at the same character
        FUZZ_CHECK(got.error == ref.error && (ref.error == 0 || ref.error == EILSEQ));
        FUZZ_CHECK(ref.error == 0 || utf16le_to_utf8(body.substr(0, ref.at - 2)).size() == got.at);
    } else {
        const size_t bom = ref_mark && (mode & 2) == 0 ? 2 : 0;  // the reference's own mark
        FUZZ_CHECK(got.error == ref.error && got.at + bom == ref.at);
    }
    if (ref.error == EINVAL) {
        // input cut at its end: a letter before it is written unless the
        // cut unit may still be its mark
        FUZZ_CHECK(got.out == ref.out || got.out == ref.out + flush_out);
    } else {
        FUZZ_CHECK(got.out == ref.out);
    }
    if (ref.error == 0 && got.counted) {
        FUZZ_CHECK(got.result == ref.result);
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("GCONV_PATH", QOR_FUZZ_GCONV_DIR, 1);
    void *h = dlopen(QOR_FUZZ_MODULE, RTLD_NOW | RTLD_LOCAL);
    FUZZ_CHECK(h != nullptr);
    the_module = {reinterpret_cast<open_fn>(dlsym(h, "_icv_open_attr")),
                  reinterpret_cast<convert_fn>(dlsym(h, "_icv_iconv")),
                  reinterpret_cast<close_fn>(dlsym(h, "_icv_close"))};
    FUZZ_CHECK(the_module.open && the_module.convert && the_module.close);
    void *e = dlopen(QOR_FUZZ_ENCODER, RTLD_NOW | RTLD_LOCAL);
    FUZZ_CHECK(e != nullptr);
    the_encoder = {reinterpret_cast<open_fn>(dlsym(e, "_icv_open_attr")),
                   reinterpret_cast<convert_fn>(dlsym(e, "_icv_iconv")),
                   reinterpret_cast<close_fn>(dlsym(e, "_icv_close"))};
    FUZZ_CHECK(the_encoder.open && the_encoder.convert && the_encoder.close);
    encode_keepers[0] = iconv_open("SHIFT_JIS-2004", "UTF-16");
    encode_keepers[1] = iconv_open("SHIFT_JIS-2004", "UTF-8");
    FUZZ_CHECK(encode_keepers[0] != (iconv_t)-1 && encode_keepers[1] != (iconv_t)-1);
    for (int t = 0; t < TARGETS; ++t) {
        keepers[t] = iconv_open(target_names[t], "SHIFT_JIS-2004");
        FUZZ_CHECK(keepers[t] != (iconv_t)-1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader rd{data, size};
    const unsigned mode = rd.byte();
    const target t = static_cast<target>(mode % 4 % TARGETS);
    const bool whole = (mode & 4) != 0;
    const unsigned max_room = 1 + rd.byte() % 64;
    sizes rng{rd.word(2) | 0x10000u};
    const unsigned char *text = rd.p;
    const size_t n = rd.left;
    if ((mode & 8) != 0) {
        return encode_one_input(mode, whole, max_room, rng, text, n);
    }

    const ending ref = module_one_call(text, n);
    iconv_t cd = iconv_open(target_names[t], "SHIFT_JIS-2004");
    FUZZ_CHECK(cd != (iconv_t)-1);
    const ending got = through_glibc(cd, text, n, whole, max_room, rng);
    iconv_close(cd);

    if (t == TO_EUC) {
        int error = 0;
        const std::string expected = glibc_euc(ref.out, ref.error == 0, &error);
        FUZZ_CHECK(got.out == expected);
        if (error != 0) {
            FUZZ_CHECK(got.error == EILSEQ);  // a character EUC-JISX0213 lacks
            return 0;
        }
    } else {
        // the UCS-4 step passes no byte-order mark on
        const std::string utf8 = utf16le_to_utf8(ref.out.substr(ref.out.empty() ? 0 : 2));
        FUZZ_CHECK(got.out == (t == TO_UTF16 ? ref.out : utf8));
        if (ref.error == 0 && got.counted) {
            FUZZ_CHECK(got.result == ref.result);
        }
    }
    FUZZ_CHECK(got.error == ref.error && got.at == ref.at);
    return 0;
}
