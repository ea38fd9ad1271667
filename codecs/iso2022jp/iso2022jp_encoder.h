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

#include "x0213_encoder.h"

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
// changed, for which a reader of JIS X 0208 would show the older glyph.
bool qor_iso2022jp_in_jisx0208_subset(unsigned row, unsigned cell);

// The code writer of ISO-2022-JP-2004.
extern const qor_code_writer qor_iso2022jp_writer;

#endif
