// The fast path of a module with Shift_JIS-2004 output, for any Unicode
// input form: the outer loop, which alternates the form's scanner over the
// common characters with the plain encode loop one item at a time, and the
// step that writes one BMP code point through the reverse index.
//
// A scanner (one per input form) runs only past the start of the input with
// nothing pending; it stores a character only when it fits and writes only
// identical codes, so it sets no errno and touches no state field: what the
// caller sees is what the plain loop gives, byte for byte.
#ifndef QOR_SJIS_ENCODER_FAST_H
#define QOR_SJIS_ENCODER_FAST_H

#include <cstring>

#include "sjis_encoder.h"

// What a scanner's next() gives when the character after a base letter is
// not known yet (the input ends before a whole one): the plain loop decides.
constexpr uint32_t QOR_SJIS_NEXT_UNKNOWN = 0xFFFFFFFF;

// One code point cp from U+0080 to U+FFFF (a surrogate has no index entry
// and leaves as one without a code), with 2 bytes of room at out: its code stored and 1 returned,
// or 2 when cp is a base letter and next() (the code point after it, asked for only then) is its
// mark, the two stored as one code. 0, with nothing stored, when it needs the plain loop: no code,
// or a base letter before an unknown next character.
template <class Next>
inline unsigned qor_sjis_put_fast(uint32_t cp, Next next, unsigned char *&out) {
    uint16_t v = x0213_rev_bmp(cp);
    unsigned taken = 1;
    if (v < X0213_REV_DOUBLE_FIRST) {
        if (static_cast<unsigned>(v - 0xA1) < 0x3F) {
            *out++ = static_cast<unsigned char>(v);
            return 1;
        }
        const unsigned k = static_cast<unsigned>(v - X0213_REV_BASE_FIRST);
        if (k >= X0213_REV_BASE_COUNT) {
            return 0;  // no code
        }
        // A base letter: one code with its mark, else its own.
        const uint32_t mark = next();
        if (mark == QOR_SJIS_NEXT_UNKNOWN) {
            return 0;  // the mark may come with the next call
        }
        const uint16_t pair = qor_sjis_pair_code(k, mark);
        v = pair != 0 ? pair : _qor_x0213_rev_bases[k].own;
        taken = pair != 0 ? 2 : 1;
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint16_t bytes = __builtin_bswap16(v);  // lead byte first
#else
    const uint16_t bytes = v;
#endif
    std::memcpy(out, &bytes, 2);
    out += 2;
    return taken;
}

// A module's input form, as the outer loop drives it.
struct qor_sjis_input_form {
    const qor_unicode_reader *reader;
    // Whether the scanners may read at the state's point: past the start of
    // the input, and in the units they read (a pending letter is checked by
    // the outer loop).
    bool (*fast_ready)(const icv_state *st);
    // The scanner, moving c past the characters it converts, and stopping
    // before anything else (and before 'I' and 'N' when restoring); with
    // SSE2 where the build has it, and its plain per-character loop alone.
    void (*scan)(qor_cursors *c, bool restoring);
    void (*scan_scalar)(qor_cursors *c, bool restoring);
};

// The convert call with the contract of qor_sjis_encode (never one item
// only), through the form's scanner (scan_scalar when scalar is set).
size_t qor_sjis_encode_fast(const qor_sjis_input_form *form, bool scalar, icv_state *st,
                            const unsigned char **inbuf, size_t *inleft, unsigned char **outbuf,
                            size_t *outleft);

#endif
