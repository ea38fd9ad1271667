// A second encoder of UTF-16 or UTF-8 to Shift_JIS-2004 with the whole error
// policy, written apart from the modules: its mapping is the reference
// decoder's run backwards over every byte pair (so it does not use the
// generated reverse index), its UTF-8 decoder is reference_utf8.h, and it
// walks the input once with unlimited output room, recording where the
// input may be split without changing the output.
#ifndef QOR_FUZZ_REFERENCE_ENCODER_H
#define QOR_FUZZ_REFERENCE_ENCODER_H

#include <qor/icv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "reference_decoder.h"
#include "reference_utf8.h"

namespace qor_fuzz {

struct encoded {
    std::vector<unsigned char> out;  // with the final reset's output
    uint64_t count = 0;
    int error = 0;  // 0, EILSEQ or EINVAL
    size_t error_at = 0;
    std::vector<bool> no_split;  // [i]: a split before input byte i changes the output
};

// Code points (one, or a base letter and its mark) to their bytes, sorted by
// key: a single code point cp as cp << 22, a pair (cp, mark) as
// cp << 22 | 1 << 21 | mark, so that a letter's pairs follow its own entry.
struct reference_code {
    uint64_t key;
    std::string bytes;
    bool operator<(uint64_t k) const { return key < k; }
};

constexpr uint64_t single_key(uint32_t cp) {
    return static_cast<uint64_t>(cp) << 22;
}
constexpr uint64_t pair_key(uint32_t cp, uint32_t mark) {
    return single_key(cp) | uint64_t{1} << 21 | mark;
}

inline const std::vector<reference_code> &reference_codes() {
    static const std::vector<reference_code> codes = [] {
        std::map<uint64_t, std::string> m;
        for (unsigned b = 0; b < 0x80; ++b) {
            m[single_key(b)] = std::string(1, static_cast<char>(b));
        }
        for (unsigned b = 0xA1; b <= 0xDF; ++b) {
            m[single_key(0xFF61 + b - 0xA1)] = std::string(1, static_cast<char>(b));
        }
        for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                if (!is_lead(lead) || !is_trail(trail)) {
                    continue;
                }
                const unsigned char pair[2] = {static_cast<unsigned char>(lead),
                                               static_cast<unsigned char>(trail)};
                const decoded d = reference_decode(pair, 2, 0);
                if (d.error != 0 || d.count != 0) {
                    continue;  // no character there
                }
                std::vector<uint32_t> cps;
                for (size_t i = 2; i + 1 < d.out.size(); i += 2) {
                    const uint32_t u = d.out[i] | (d.out[i + 1] << 8);
                    if (u >= 0xDC00 && u <= 0xDFFF) {
                        cps.back() = 0x10000 + ((cps.back() - 0xD800) << 10) + (u - 0xDC00);
                    } else {
                        cps.push_back(u);
                    }
                }
                FUZZ_CHECK(cps.size() == 1 || cps.size() == 2);
                const uint64_t key =
                    cps.size() == 1 ? single_key(cps[0]) : pair_key(cps[0], cps[1]);
                m.emplace(key, std::string(reinterpret_cast<const char *>(pair), 2));
            }
        }
        std::vector<reference_code> v;
        for (const auto &[key, bytes] : m) {
            v.push_back({key, bytes});
        }
        return v;
    }();
    return codes;
}

// The bytes of key, or null.
inline const std::string *reference_code_of(uint64_t key) {
    const std::vector<reference_code> &codes = reference_codes();
    const auto it = std::lower_bound(codes.begin(), codes.end(), key);
    return it != codes.end() && it->key == key ? &it->bytes : nullptr;
}

// Whether cp is the first of a composed pair.
inline bool reference_starts_pair(uint32_t cp) {
    const std::vector<reference_code> &codes = reference_codes();
    const auto it = std::lower_bound(codes.begin(), codes.end(), pair_key(cp, 0));
    return it != codes.end() && (it->key >> 22) == cp;
}

// The code written for a character without one of its own, counted: three
// of the same meaning, and the common mapping's character at each deviating
// position but the ASCII ones, as the other converters write it.
inline std::string reference_substitute(uint32_t cp) {
    static const std::map<uint32_t, std::string> codes = {
        {0x2014, "\x81\x5C"},  {0x00A5, "\x81\x8F"}, {0x203E, "\x81\x50"}, {0xFF07, "\x81\xAD"},
        {0xFF02, "\x81\xAE"},  {0xFF0D, "\x81\xAF"}, {0x2985, "\x81\xD4"}, {0x2986, "\x81\xD5"},
        {0x729B, "\xEC\x88"},  {0x5AEE, "\xF2\x8F"}, {0x7106, "\xF5\x8C"}, {0x795B, "\xF6\xE1"},
        {0x25C4B, "\xF7\x7C"}, {0x80A4, "\xF8\x51"}, {0x9B1C, "\xFC\x5A"},
    };
    const auto it = codes.find(cp);
    return it == codes.end() ? "" : it->second;
}

// The input forms.
enum class input_form { utf16, utf8 };

class reference_encoder {
  public:
    // Without kana, the halfwidth katakana have no code (ISO-2022-JP-2004).
    reference_encoder(int flags, input_form form, bool kana = true)
        : flags_(flags), utf8_(form == input_form::utf8), kana_(kana) {}

    encoded run(const unsigned char *in, size_t n) {
        e_.no_split.assign(n + 1, false);
        size_t pos = 0;
        if (utf8_ && n >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF) {
            mark_unit(0, 3);
            pos = 3;
        } else if (!utf8_ && n >= 2 &&
                   ((in[0] == 0xFF && in[1] == 0xFE) || (in[0] == 0xFE && in[1] == 0xFF))) {
            big_ = in[0] == 0xFE;
            mark_unit(0, 2);
            pos = 2;
        }
        const size_t unit_size = utf8_ ? 1 : 2;
        while (pos < n) {
            const item it = utf8_ ? read_utf8(in + pos, n - pos) : read_utf16(in + pos, n - pos);
            if (it.kind == item::truncated) {
                mark_unit(pos, n);
                if ((flags_ & ICV_FLAG_REPLACE_INVALID) == 0) {
                    flush();
                    return fail(EINVAL, pos);
                }
                flush();
                put("?");
                ++e_.count;
                break;
            }
            const uint32_t u = unit(in + pos);
            if ((u == 'I' || u == 'N') && restorable(in + pos, n - pos)) {
                flush();
                mark_unit(pos, pos + 6 * unit_size, true);
                e_.out.push_back(
                    static_cast<unsigned char>(16 * hex_value(unit(in + pos + 4 * unit_size)) +
                                               hex_value(unit(in + pos + 5 * unit_size))));
                pos += 6 * unit_size;
                continue;
            }
            // A bad unit that the end of a call's input cut from what follows
            // it would be truncated input, not illegal.
            mark_unit(pos, pos + it.keep_whole);
            if (it.kind == item::illegal) {
                flush();
                if (!illegal(in + pos, it.length)) {
                    return fail(EILSEQ, pos);
                }
                pos += it.length;
                continue;
            }
            if (!character(it.cp, in + pos, it.length)) {
                return fail(EILSEQ, pos);
            }
            pos += it.length;
        }
        flush();
        return e_;
    }

  private:
    // What the input holds at one place: a character, an illegal unit, or a
    // character that the input's end cuts; keep_whole bytes from there on
    // go to the converter in one call when truncated input is replaced.
    struct item {
        enum kind_t { character, illegal, truncated } kind;
        uint32_t cp = 0;
        size_t length = 0;
        size_t keep_whole = 0;
    };

    item read_utf16(const unsigned char *p, size_t left) const {
        if (left < 2 || (is_high(unit(p)) && left < 4)) {
            return {item::truncated};
        }
        const uint32_t u = unit(p);
        if (is_high(u)) {
            const uint32_t low = unit(p + 2);
            if (is_low(low)) {
                return {item::character, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), 4, 4};
            }
            return {item::illegal, 0, 2, 4};
        }
        return {is_low(u) ? item::illegal : item::character, u, 2, 2};
    }

    static item read_utf8(const unsigned char *p, size_t left) {
        const utf8_item it = reference_utf8_item(p, left);
        switch (it.kind) {
            case utf8_item::truncated:
                return {item::truncated};
            case utf8_item::illegal:
                // Cut before the byte that ends it, the subpart could still
                // be completed.
                return {item::illegal, 0, it.length, std::min(it.length + 1, left)};
            case utf8_item::character:
                break;
        }
        return {item::character, it.cp, it.length, it.length};
    }

    static bool is_high(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
    static bool is_low(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
    static int hex_value(uint32_t u) {
        return u >= '0' && u <= '9'   ? static_cast<int>(u - '0')
               : u >= 'A' && u <= 'F' ? static_cast<int>(u - 'A' + 10)
                                      : -1;
    }
    // The code unit at p: a byte of UTF-8, or a unit of UTF-16.
    uint32_t unit(const unsigned char *p) const {
        return utf8_ ? p[0] : big_ ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
    }

    bool restorable(const unsigned char *p, size_t left) const {
        const size_t w = utf8_ ? 1 : 2;
        if (left < 6 * w) {
            return false;
        }
        const uint32_t a = unit(p), b = unit(p + w);
        const bool il = (flags_ & ICV_FLAG_ILLEGAL_RESTORE_HEX) != 0 && a == 'I' && b == 'L';
        const bool ni = (flags_ & ICV_FLAG_NON_IDENTICAL_RESTORE_HEX) != 0 && a == 'N' && b == 'I';
        return (il || ni) && unit(p + 2 * w) == '-' && unit(p + 3 * w) == '-' &&
               hex_value(unit(p + 4 * w)) >= 0 && hex_value(unit(p + 5 * w)) >= 0;
    }

    // Splits inside [from, to) change the output under the replacement of
    // truncated input, or when they cut a restored form.
    void mark_unit(size_t from, size_t to, bool restored = false) {
        const bool keep_whole = (flags_ & ICV_FLAG_REPLACE_INVALID) != 0 || restored;
        for (size_t i = from + 1; keep_whole && i < to && i < e_.no_split.size(); ++i) {
            e_.no_split[i] = true;
        }
    }

    void put(const std::string &s) { e_.out.insert(e_.out.end(), s.begin(), s.end()); }

    void hex(const char *prefix, unsigned byte) {
        static const char digits[] = "0123456789ABCDEF";
        put(prefix);
        e_.out.push_back(static_cast<unsigned char>(digits[byte >> 4]));
        e_.out.push_back(static_cast<unsigned char>(digits[byte & 15]));
    }

    bool illegal(const unsigned char *p, size_t length) {
        if ((flags_ & (ICV_FLAG_ILLEGAL_DISCARD | ICV_FLAG_ILLEGAL_REPLACE_HEX |
                       ICV_FLAG_REPLACE_INVALID)) == 0) {
            return false;
        }
        if ((flags_ & ICV_FLAG_ILLEGAL_DISCARD) != 0) {
            return true;
        }
        if ((flags_ & ICV_FLAG_ILLEGAL_REPLACE_HEX) != 0) {
            for (size_t i = 0; i < length; ++i) {
                hex("IL--", p[i]);
            }
        } else {
            put("?");
            ++e_.count;
        }
        return true;
    }

    void flush() {
        if (pending_ != 0) {
            put(*reference_code_of(single_key(pending_)));
            pending_ = 0;
        }
    }

    // False: a character without a code fails the call (the
    // non-identical fail flag alone).
    bool character(uint32_t cp, const unsigned char *p, size_t len) {
        if (pending_ != 0) {
            if (const std::string *pair = reference_code_of(pair_key(pending_, cp))) {
                put(*pair);
                pending_ = 0;
                return true;
            }
            flush();
        }
        const bool kana = cp >= 0xFF61 && cp <= 0xFF9F;
        const std::string *own = kana && !kana_ ? nullptr : reference_code_of(single_key(cp));
        if (own != nullptr) {
            // A letter that starts a composed pair waits for the next.
            if (reference_starts_pair(cp)) {
                pending_ = cp;
                return true;
            }
            put(*own);
            return true;
        }
        const int ni = ICV_FLAG_NON_IDENTICAL_DISCARD | ICV_FLAG_NON_IDENTICAL_REPLACE_HEX |
                       ICV_FLAG_NON_IDENTICAL_ALTERNATE;
        const std::string s = reference_substitute(cp);
        if ((flags_ & ni) == 0 && s.empty() && (flags_ & ICV_FLAG_NON_IDENTICAL_FAIL) != 0) {
            return false;
        }
        ++e_.count;
        if ((flags_ & ni) != 0) {
            if ((flags_ & ICV_FLAG_NON_IDENTICAL_DISCARD) == 0 &&
                (flags_ & ICV_FLAG_NON_IDENTICAL_REPLACE_HEX) != 0) {
                for (size_t i = 0; i < len; ++i) {
                    hex("NI--", p[i]);
                }
            }
            return true;
        }
        put(s.empty() ? "?" : s);
        return true;
    }

    encoded fail(int error, size_t at) {
        e_.error = error;
        e_.error_at = at;
        return e_;
    }

    int flags_;
    bool utf8_;
    bool kana_;
    bool big_ = false;
    uint32_t pending_ = 0;
    encoded e_;
};

inline encoded reference_encode(const unsigned char *in, size_t n, int flags,
                                input_form form = input_form::utf16, bool kana = true) {
    return reference_encoder(flags, form, kana).run(in, n);
}

}  // namespace qor_fuzz

#endif
