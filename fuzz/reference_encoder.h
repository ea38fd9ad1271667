// A second encoder of UTF-16 to Shift_JIS-2004 with the whole error policy,
// written apart from the module: its mapping is the reference decoder's run
// backwards over every byte pair (so it does not use the generated reverse
// index), and it walks the input once with unlimited output room, recording
// where the input may be split without changing the output.
#ifndef QOR_FUZZ_REFERENCE_ENCODER_H
#define QOR_FUZZ_REFERENCE_ENCODER_H

#include <qor/icv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "reference_decoder.h"

namespace qor_fuzz {

struct encoded {
    std::vector<unsigned char> out;  // with the final reset's output
    uint64_t count = 0;
    int error = 0;  // 0, EILSEQ or EINVAL
    size_t error_at = 0;
    std::vector<bool> no_split;  // [i]: a split before input byte i changes the output
};

// Code points (one, or a base letter and its mark) to their bytes.
inline const std::map<std::vector<uint32_t>, std::string> &reference_codes() {
    static const std::map<std::vector<uint32_t>, std::string> codes = [] {
        std::map<std::vector<uint32_t>, std::string> m;
        for (unsigned b = 0; b < 0x80; ++b) {
            m[{b}] = std::string(1, static_cast<char>(b));
        }
        for (unsigned b = 0xA1; b <= 0xDF; ++b) {
            m[{0xFF61 + b - 0xA1}] = std::string(1, static_cast<char>(b));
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
                m.emplace(cps, std::string(reinterpret_cast<const char *>(pair), 2));
            }
        }
        return m;
    }();
    return codes;
}

inline std::string reference_substitute(uint32_t cp) {
    switch (cp) {
        case 0x2014:
            return "\x81\x5C";
        case 0x00A5:
            return "\x81\x8F";
        case 0x203E:
            return "\x81\x50";
        default:
            return "";
    }
}

class reference_encoder {
  public:
    // Without kana, the halfwidth katakana have no code (ISO-2022-JP-2004).
    explicit reference_encoder(int flags, bool kana = true) : flags_(flags), kana_(kana) {}

    encoded run(const unsigned char *in, size_t n) {
        e_.no_split.assign(n + 1, false);
        size_t pos = 0;
        if (n >= 2 && ((in[0] == 0xFF && in[1] == 0xFE) || (in[0] == 0xFE && in[1] == 0xFF))) {
            big_ = in[0] == 0xFE;
            mark_unit(0, 2);
            pos = 2;
        }
        while (pos < n) {
            if (n - pos < 2 || (is_high(unit(in + pos)) && n - pos < 4)) {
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
                mark_unit(pos, pos + 12);
                e_.out.push_back(static_cast<unsigned char>(16 * hex_value(unit(in + pos + 8)) +
                                                            hex_value(unit(in + pos + 10))));
                pos += 12;
                continue;
            }
            size_t len = 2;
            uint32_t cp = u;
            bool bad = is_low(u);
            if (is_high(u)) {
                const uint32_t low = unit(in + pos + 2);
                bad = !is_low(low);
                if (!bad) {
                    cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                    len = 4;
                }
            }
            // A high surrogate that the end of a call's input cut from its
            // next unit would be truncated input, not illegal.
            mark_unit(pos, pos + (bad && is_high(u) ? 4 : len));
            if (bad) {
                flush();
                if (!illegal(in + pos)) {
                    return fail(EILSEQ, pos);
                }
                pos += 2;
                continue;
            }
            character(cp, in + pos, len);
            pos += len;
        }
        flush();
        return e_;
    }

  private:
    static bool is_high(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
    static bool is_low(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
    static int hex_value(uint32_t u) {
        return u >= '0' && u <= '9'   ? static_cast<int>(u - '0')
               : u >= 'A' && u <= 'F' ? static_cast<int>(u - 'A' + 10)
                                      : -1;
    }
    uint32_t unit(const unsigned char *p) const {
        return big_ ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
    }

    bool restorable(const unsigned char *p, size_t left) const {
        if (left < 12) {
            return false;
        }
        const uint32_t a = unit(p), b = unit(p + 2);
        const bool il = (flags_ & ICV_FLAG_ILLEGAL_RESTORE_HEX) != 0 && a == 'I' && b == 'L';
        const bool ni = (flags_ & ICV_FLAG_NON_IDENTICAL_RESTORE_HEX) != 0 && a == 'N' && b == 'I';
        return (il || ni) && unit(p + 4) == '-' && unit(p + 6) == '-' &&
               hex_value(unit(p + 8)) >= 0 && hex_value(unit(p + 10)) >= 0;
    }

    // Splits inside [from, to) change the output under the replacement of
    // truncated input, or when they cut a restored form.
    void mark_unit(size_t from, size_t to) {
        const bool keep_whole = (flags_ & ICV_FLAG_REPLACE_INVALID) != 0 || to - from == 12;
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

    bool illegal(const unsigned char *p) {
        if ((flags_ & (ICV_FLAG_ILLEGAL_DISCARD | ICV_FLAG_ILLEGAL_REPLACE_HEX |
                       ICV_FLAG_REPLACE_INVALID)) == 0) {
            return false;
        }
        if ((flags_ & ICV_FLAG_ILLEGAL_DISCARD) != 0) {
            return true;
        }
        if ((flags_ & ICV_FLAG_ILLEGAL_REPLACE_HEX) != 0) {
            hex("IL--", p[0]);
            hex("IL--", p[1]);
        } else {
            put("?");
            ++e_.count;
        }
        return true;
    }

    void flush() {
        if (pending_ != 0) {
            put(reference_codes().at({pending_}));
            pending_ = 0;
        }
    }

    void character(uint32_t cp, const unsigned char *p, size_t len) {
        const auto &codes = reference_codes();
        if (pending_ != 0) {
            const auto pair = codes.find({pending_, cp});
            if (pair != codes.end()) {
                put(pair->second);
                pending_ = 0;
                return;
            }
            flush();
        }
        const bool kana = cp >= 0xFF61 && cp <= 0xFF9F;
        const auto own = kana && !kana_ ? codes.end() : codes.find({cp});
        if (own != codes.end()) {
            // A letter that starts a composed pair waits for the next.
            const auto next = codes.lower_bound({cp, 0});
            if (next != codes.end() && next->first.size() == 2 && next->first[0] == cp) {
                pending_ = cp;
                return;
            }
            put(own->second);
            return;
        }
        ++e_.count;
        const int ni = ICV_FLAG_NON_IDENTICAL_DISCARD | ICV_FLAG_NON_IDENTICAL_REPLACE_HEX |
                       ICV_FLAG_NON_IDENTICAL_ALTERNATE;
        if ((flags_ & ni) != 0) {
            if ((flags_ & ICV_FLAG_NON_IDENTICAL_DISCARD) == 0 &&
                (flags_ & ICV_FLAG_NON_IDENTICAL_REPLACE_HEX) != 0) {
                for (size_t i = 0; i < len; ++i) {
                    hex("NI--", p[i]);
                }
            }
            return;
        }
        const std::string s = reference_substitute(cp);
        put(s.empty() ? "?" : s);
    }

    encoded fail(int error, size_t at) {
        e_.error = error;
        e_.error_at = at;
        return e_;
    }

    int flags_;
    bool kana_;
    bool big_ = false;
    uint32_t pending_ = 0;
    encoded e_;
};

inline encoded reference_encode(const unsigned char *in, size_t n, int flags, bool kana = true) {
    return reference_encoder(flags, kana).run(in, n);
}

}  // namespace qor_fuzz

#endif
