// Replacement text for UTF-16 output, and the two entries through which the
// common library's policy handlers reach it. Both writers are all or nothing
// towards their caller.
#include "sjis2004.h"

namespace {

inline uint32_t hex_digit(unsigned v) {
    return v < 10 ? '0' + v : 'A' + (v - 10);
}

}  // namespace

extern "C" QOR_ICV_EXPORT long __replace_hex_utf32(int byte, const unsigned char **in,
                                                   unsigned char **out, size_t *outleft,
                                                   icv_state *st, int kind) {
    const unsigned char *ip = *in;
    unsigned char *op = *out;
    size_t ol = *outleft;
    const unsigned b = static_cast<unsigned>(byte) & 0xFF;
    long result = 0;
    if (st->esc_history != nullptr && (kind & ICV_HEX_CONTINUATION) == 0) {
        result = __next_of_esc_seq(&ip, &op, &ol, st, kind);
        if (result == -1) {
            return -1;
        }
    }
    const bool non_identical = (kind & ~ICV_HEX_CONTINUATION) != 0;
    const uint32_t text[6] = {non_identical ? uint32_t{'N'} : uint32_t{'I'},
                              non_identical ? uint32_t{'I'} : uint32_t{'L'},
                              '-',
                              '-',
                              hex_digit(b >> 4),
                              hex_digit(b & 0xF)};
    for (uint32_t cp : text) {
        if (write_unicode(cp, &op, &ol, st, QOR_TAG_REPLACE_HEX) == -1) {
            return -1;
        }
    }
    *out = op;
    *outleft = ol;
    return result;
}

extern "C" QOR_ICV_EXPORT long __replace_invalid_utf32(const unsigned char **in,
                                                       unsigned char **out, size_t *outleft,
                                                       icv_state *st) {
    const unsigned char *ip = *in;
    unsigned char *op = *out;
    size_t ol = *outleft;
    long r;
    if ((st->flags & ICV_NON_IDENTICAL_POLICY_MASK) != 0 &&
        st->replacement_char == QOR_REPLACEMENT_CHARACTER) {
        // The replacement is itself a non-identical conversion.
        r = __icv_non_identical(&ip, &op, &ol, st, 1);
    } else {
        r = write_unicode(st->replacement_char, &op, &ol, st, QOR_TAG_REPLACE_INVALID);
    }
    if (r == -1) {
        return -1;
    }
    *out = op;
    *outleft = ol;
    return 0;
}

extern "C" QOR_ICV_EXPORT long __replace_hex(int byte, const unsigned char **in,
                                             unsigned char **out, size_t *outleft, icv_state *st,
                                             int kind) {
    return __replace_hex_utf32(static_cast<unsigned char>(byte), in, out, outleft, st, kind);
}

extern "C" QOR_ICV_EXPORT long __replace_invalid(const unsigned char **in, unsigned char **out,
                                                 size_t *outleft, icv_state *st) {
    return __replace_invalid_utf32(in, out, outleft, st);
}
