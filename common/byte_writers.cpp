// Replacement writers for modules with byte output: output whose ASCII
// characters are single bytes, and ISO-2022-JP. Every byte stored is checked
// against the room first; the caller's cursors move only on success.
#include <qor/icv.h>

#include <cerrno>

#include "hex_text.h"
#include "policy_points.h"

namespace {

// Working copy of the caller's output cursors.
struct byte_sink {
    unsigned char *p;
    size_t left;

    bool put(unsigned char b) {
        if (left == 0) {
            errno = E2BIG;
            return false;
        }
        *p++ = b;
        left--;
        return true;
    }
    bool put(const unsigned char *bytes, int n) {
        for (int i = 0; i < n; ++i) {
            if (!put(bytes[i])) {
                return false;
            }
        }
        return true;
    }
    void commit(unsigned char **out, size_t *outleft) const {
        *out = p;
        *outleft = left;
    }
};

constexpr unsigned char esc_roman[3] = {0x1B, 0x28, 0x4A};     // ESC ( J
constexpr unsigned char esc_jisx0208[3] = {0x1B, 0x24, 0x42};  // ESC $ B

// "IL--XX" or "NI--XX".
bool put_hex_text(byte_sink &s, int byte, int kind) {
    return s.put(qor_hex::of(byte, kind).chars, 6);
}

}  // namespace

extern "C" QOR_ICV_EXPORT long __replace_hex_ascii(int byte, const unsigned char **in,
                                                   unsigned char **out, size_t *outleft,
                                                   icv_state *st, int kind) {
    const unsigned char *ip = *in;
    byte_sink s{*out, *outleft};
    long result = 0;
    if (st->esc_history != nullptr && (kind & ICV_HEX_CONTINUATION) == 0) {
        result = __next_of_esc_seq(&ip, &s.p, &s.left, st, kind);
        if (result == -1) {
            return -1;
        }
    }
    if (!put_hex_text(s, byte, kind)) {
        return -1;
    }
    s.commit(out, outleft);
    return result;
}

// Reads shift_state, never stores it (see the header).
extern "C" QOR_ICV_EXPORT long __replace_hex_iso2022jp(int byte, const unsigned char **in,
                                                       unsigned char **out, size_t *outleft,
                                                       icv_state *st, int kind) {
    (void)in;
    byte_sink s{*out, *outleft};
    if (st->shift_state != 0 && !s.put(esc_roman, 3)) {
        return -1;
    }
    if (!put_hex_text(s, byte, kind)) {
        return -1;
    }
    s.commit(out, outleft);
    return 0;
}

extern "C" QOR_ICV_EXPORT long __replace_invalid_ascii(unsigned char **out, size_t *outleft,
                                                       icv_state *st) {
    qor_policy::count_non_identical(st);
    const uint32_t c = st->replacement_char;
    byte_sink s{*out, *outleft};
    bool ok;
    if (c <= 0xFF) {
        ok = s.put(static_cast<unsigned char>(c));
    } else if (c <= 0xFFFF) {
        const unsigned char bytes[2] = {static_cast<unsigned char>(c >> 8),
                                        static_cast<unsigned char>(c)};
        ok = s.put(bytes, 2);
    } else {
        const unsigned char bytes[3] = {static_cast<unsigned char>(c >> 16),
                                        static_cast<unsigned char>(c >> 8),
                                        static_cast<unsigned char>(c)};
        ok = s.put(bytes, 3);
    }
    if (!ok) {
        return -1;
    }
    s.commit(out, outleft);
    return 0;
}

// Reads shift_state, never stores it (see the header).
extern "C" QOR_ICV_EXPORT long __replace_invalid_iso2022jp(unsigned char **out, size_t *outleft,
                                                           icv_state *st) {
    qor_policy::count_non_identical(st);
    const uint32_t c = st->replacement_char;
    byte_sink s{*out, *outleft};
    bool ok = true;
    if (c < 0x7F) {
        ok = (st->shift_state == 0 || s.put(esc_roman, 3)) && s.put(static_cast<unsigned char>(c));
    } else if (c >= 0x100) {
        const unsigned char bytes[2] = {static_cast<unsigned char>(c >> 8),
                                        static_cast<unsigned char>(c)};
        ok = (st->shift_state == 1 || s.put(esc_jisx0208, 3)) && s.put(bytes, 2);
    }
    // 0x7F-0xFF have no ISO-2022-JP form: dropped, still counted.
    if (!ok) {
        return -1;
    }
    s.commit(out, outleft);
    return 0;
}
