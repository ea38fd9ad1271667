// The ISO-2022-JP-2004 encoder core: code points to ISO-2022-JP-2004 bytes,
// for every module that writes ISO-2022-JP-2004, whatever Unicode form it
// reads. The loop is the one of every JIS X 0213 byte form
// (x0213_encoder.h); this form writes each character in the set that holds
// it, designating the set first when another is in force:
//   ASCII                          ESC ( B    one byte
//   plane 1, JIS X 0208 subset     ESC $ B    two bytes, row and cell + 0x20
//   plane 1, the rest              ESC $ ( Q  two bytes
//   plane 2                        ESC $ ( P  two bytes
// A plane-1 character of the subset is written in whichever of ESC $ B and
// ESC $ ( Q is in force; designating, ESC $ B (the shorter, and the one
// older readers know). Every byte below 0x80, so every line end, is written
// in ASCII, and so is the end of the output (the reset request). Halfwidth
// katakana have no set here: they are characters without a code.
#ifndef QOR_ISO2022JP_ENCODER_H
#define QOR_ISO2022JP_ENCODER_H

#include "sjis_code_position.h"
#include "x0213_encode_kernels.h"
#include "x0213_encoder.h"
#include "x0213_flat.h"

// The set in force, bits 0-7 of shift_state. The values 0 and 1 are those
// that the ISO-2022-JP replacement writers read (0 a single-byte set, 1 JIS
// X 0208); Roman, which only those writers designate, is 0 to them (see
// iso2022jp_replacements.cpp).
enum qor_iso2022jp_set : uint32_t {
    QOR_ISO2022JP_ASCII = 0,     // the initial set
    QOR_ISO2022JP_JISX0208 = 1,  // ESC $ B
    QOR_ISO2022JP_PLANE1 = 2,    // ESC $ ( Q
    QOR_ISO2022JP_PLANE2 = 3,    // ESC $ ( P
    QOR_ISO2022JP_UNKNOWN = 4,   // restored bytes went out: any set may be in force
    QOR_ISO2022JP_ROMAN = 5,     // ESC ( J, written by the replacement writers
};

inline qor_iso2022jp_set qor_iso2022jp_set_of(const icv_state *st) {
    return static_cast<qor_iso2022jp_set>(st->shift_state & QOR_X0213_FORM_STATE_MASK);
}
inline void qor_iso2022jp_set_to(icv_state *st, qor_iso2022jp_set set) {
    st->shift_state = (st->shift_state & ~QOR_X0213_FORM_STATE_MASK) | set;
}

// What a module with ISO-2022-JP-2004 output writes for invalid input.
constexpr uint32_t QOR_ISO2022JP_REPLACEMENT_CHARACTER = '?';

// Whether the plane-1 position (row, cell) may be written after ESC $ B: it
// is one of JIS X 0208, and not one of the ten whose glyphs the 2004 edition
// changed, for which a reader of JIS X 0208 would show the older glyph. One
// bit a position, (row - 1) * 94 + cell - 1, in whole 32-bit words (the
// vector rounds read words).
struct qor_iso2022jp_bits {
    alignas(4) uint8_t bits[(94 * 94 + 31) / 32 * 4];
};
extern const qor_iso2022jp_bits _qor_iso2022jp_jisx0208_subset;
// The same by rows, for the vector rounds (x0213_encode_kernels.h).
extern const qor_iso2022jp_subset_rows _qor_iso2022jp_jisx0208_subset_rows;
inline bool qor_iso2022jp_in_jisx0208_subset(unsigned row, unsigned cell) {
    const unsigned i = (row - 1) * 94 + (cell - 1);
    return (_qor_iso2022jp_jisx0208_subset.bits[i >> 3] >> (i & 7)) & 1;
}

// Stores the designation of set at out when another is in force, and makes
// it the set in force: the bytes stored (0, 3 or 4).
inline size_t qor_iso2022jp_designate(qor_iso2022jp_set to, qor_iso2022jp_set &set,
                                      unsigned char *out) {
    if (set == to) {
        return 0;
    }
    set = to;
    out[0] = 0x1B;
    switch (to) {
        case QOR_ISO2022JP_JISX0208:
            out[1] = '$', out[2] = 'B';
            return 3;
        case QOR_ISO2022JP_PLANE1:
        case QOR_ISO2022JP_PLANE2:
            out[1] = '$', out[2] = '(', out[3] = to == QOR_ISO2022JP_PLANE1 ? 'Q' : 'P';
            return 4;
        default:
            out[1] = '(', out[2] = 'B';
            return 3;
    }
}

// The bytes of code (the reverse index's form) with set in force, at most 6
// stored at out: the designation of its set when needed, then the
// character; their number. 0, with nothing stored and set unchanged, for a
// code without a set here (halfwidth katakana).
inline size_t qor_iso2022jp_bytes(uint16_t code, qor_iso2022jp_set &set, unsigned char *out) {
    constexpr unsigned gl_offset = 0x20;  // row or cell to its byte
    if (code < 0x80) {
        const size_t n = qor_iso2022jp_designate(QOR_ISO2022JP_ASCII, set, out);
        out[n] = static_cast<unsigned char>(code);
        return n + 1;
    }
    if (code < 0x100) {
        return 0;
    }
    const qor_x0213_position p = qor_x0213_position_of(code);
    qor_iso2022jp_set to = QOR_ISO2022JP_PLANE2;
    if (p.plane == 1) {
        // A character of the subset stays in ESC $ ( Q when that is in force.
        to = !qor_iso2022jp_in_jisx0208_subset(p.row, p.cell) ? QOR_ISO2022JP_PLANE1
             : set == QOR_ISO2022JP_PLANE1                    ? QOR_ISO2022JP_PLANE1
                                                              : QOR_ISO2022JP_JISX0208;
    }
    const size_t n = qor_iso2022jp_designate(to, set, out);
    out[n] = static_cast<unsigned char>(p.row + gl_offset);
    out[n + 1] = static_cast<unsigned char>(p.cell + gl_offset);
    return n + 2;
}

// The sets the vector rounds keep are these.
static_assert(unsigned{QOR_ISO2022JP_ROUNDS_ASCII} == QOR_ISO2022JP_ASCII &&
              unsigned{QOR_ISO2022JP_ROUNDS_JISX0208} == QOR_ISO2022JP_JISX0208 &&
              unsigned{QOR_ISO2022JP_ROUNDS_PLANE1} == QOR_ISO2022JP_PLANE1);

// The fast path's view of ISO-2022-JP-2004 (see x0213_fast_encode.h): the
// set in force, ASCII as it is while ASCII is in force; the vector rounds
// write what goes out in the set in force, from the EUC-JIS-2004 flat table
// (the ISO bytes are its bytes less bit 7).
struct qor_iso2022jp_fast_form {
    using state = qor_iso2022jp_set;
    static state load(const icv_state *st) { return qor_iso2022jp_set_of(st); }
    static void store(icv_state *st, state s) { qor_iso2022jp_set_to(st, s); }
    static constexpr size_t max_bytes = 6;
    static bool ascii_as_is(state s) { return s == QOR_ISO2022JP_ASCII; }
    static size_t direct(uint32_t, bool, state &, unsigned char *) { return 0; }
    static size_t bytes(uint16_t code, state &s, unsigned char *out) {
        return qor_iso2022jp_bytes(code, s, out);
    }
    static constexpr const uint16_t *flat = _qor_x0213_flat_euc;
    static void rounds(const unsigned char *&in, const unsigned char *in_end, unsigned char *&out,
                       const unsigned char *out_end, state &s, bool restoring) {
        unsigned set = s;
        qor_iso2022jp_utf16_rounds_avx2(in, in_end, out, out_end, flat,
                                        _qor_iso2022jp_jisx0208_subset.bits,
                                        _qor_iso2022jp_jisx0208_subset_rows, set, restoring);
        s = static_cast<state>(set);
    }
};

// The code writer of ISO-2022-JP-2004.
extern const qor_code_writer qor_iso2022jp_writer;

#endif
