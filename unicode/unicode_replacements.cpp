// Replacement text for Unicode output, in the form of the module's writer,
// and the two entries through which the common library's policy handlers
// reach it in every module with Unicode output. Both writers are all or
// nothing towards their caller.
#include "hex_text.h"
#include "unicode_writer.h"

extern "C" QOR_ICV_EXPORT long __replace_hex_utf32(int byte, const unsigned char **in,
                                                   unsigned char **out, size_t *outleft,
                                                   icv_state *st, int kind) {
    const unsigned char *ip = *in;
    unsigned char *op = *out;
    size_t ol = *outleft;
    long result = 0;
    if (st->esc_history != nullptr && (kind & ICV_HEX_CONTINUATION) == 0) {
        result = __next_of_esc_seq(&ip, &op, &ol, st, kind);
        if (result == -1) {
            return -1;
        }
    }
    const qor_hex::text text = qor_hex::of(byte, kind);
    for (uint8_t cp : text.chars) {
        if (write_unicode(cp, &op, &ol, st) == -1) {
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
        r = write_unicode(st->replacement_char, &op, &ol, st);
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
