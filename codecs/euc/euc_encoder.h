// The EUC-JIS-2004 encoder core: code points to EUC-JIS-2004 bytes, for
// every module that writes EUC-JIS-2004, whatever Unicode form it reads. The
// loop is the one of every JIS X 0213 byte form (x0213_encoder.h); this form
// writes ASCII as single bytes, halfwidth katakana as 8E and a byte
// A1-DF, plane 1 as two bytes A1-FE (row and cell + 0xA0), plane 2 as 8F and
// two such bytes. Its output has no state: bits 0-7 of shift_state stay 0.
#ifndef QOR_EUC_ENCODER_H
#define QOR_EUC_ENCODER_H

#include <cstring>

#include "sjis_code_position.h"
#include "x0213_encoder.h"
#include "x0213_flat.h"

// What a module with EUC-JIS-2004 output writes for invalid input.
constexpr uint32_t QOR_EUC_REPLACEMENT_CHARACTER = '?';

// The bytes of code (the reverse index's form), at most 3, stored at out;
// their number.
inline size_t qor_euc_bytes(uint16_t code, unsigned char *out) {
    constexpr unsigned char single_shift_2 = 0x8E;  // before a halfwidth katakana
    constexpr unsigned char single_shift_3 = 0x8F;  // before a position of plane 2
    constexpr unsigned gr_offset = 0xA0;            // row or cell to its byte
    // Each case stores at fixed places and returns a constant: the length,
    // which the next character's place depends on, follows from a branch
    // on the code alone. The common case, a pair of plane 1, comes first.
    if (static_cast<uint16_t>(code - X0213_REV_DOUBLE_FIRST) <
        ((qor_sjis::PLANE2_LEAD_FIRST << 8) - X0213_REV_DOUBLE_FIRST)) {
        // Row and cell to their bytes in one add, row first.
        const unsigned word = qor_x0213_plane1_word(code) + (gr_offset << 8 | gr_offset);
        out[0] = static_cast<unsigned char>(word);
        out[1] = static_cast<unsigned char>(word >> 8);
        return 2;
    }
    if (code < 0x80) {
        out[0] = static_cast<unsigned char>(code);
        return 1;
    }
    if (code < 0x100) {
        out[0] = single_shift_2;
        out[1] = static_cast<unsigned char>(code);
        return 2;
    }
    // Plane 2, rare: row and cell from the code structure itself.
    out[0] = single_shift_3;
    out[1] = static_cast<unsigned char>(qor_sjis::row_of(code >> 8, code & 0xFF) + gr_offset);
    out[2] = static_cast<unsigned char>(qor_sjis::cell_of(code & 0xFF) + gr_offset);
    return 3;
}

// The fast path's view of EUC-JIS-2004 (see x0213_fast_encode.h): no
// state, ASCII as it is, the two-byte codes from the flat table.
struct qor_euc_fast_form {
    using state = int;
    static state load(const icv_state *) { return 0; }
    static void store(icv_state *, state) {}
    static constexpr size_t max_bytes = 3;
    static constexpr const uint16_t *flat = _qor_x0213_flat_euc;
    static bool ascii_as_is(state) { return true; }
    static size_t direct(uint32_t u, bool mark_next, state &, unsigned char *out) {
        // Stored whatever the entry (the room is there), first byte first;
        // every entry from U+0080 on is two bytes or special. A kana base
        // letter's entry is its own code: not taken when its mark may follow.
        const uint16_t e = flat[x0213_flat_index(u)];
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        const uint16_t bytes = __builtin_bswap16(e);
#else
        const uint16_t bytes = e;
#endif
        std::memcpy(out, &bytes, 2);
        return e != X0213_FLAT_SPECIAL && !mark_next ? 2 : 0;
    }
    static size_t bytes(uint16_t code, state &, unsigned char *out) {
        return qor_euc_bytes(code, out);
    }
};

// The code writer of EUC-JIS-2004.
extern const qor_code_writer qor_euc_writer;

#endif
