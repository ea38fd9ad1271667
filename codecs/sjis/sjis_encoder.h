// The Shift_JIS-2004 encoder core: code points to Shift_JIS-2004 bytes, for
// every module that writes Shift_JIS-2004, whatever Unicode form it reads.
// The loop is the one of every JIS X 0213 byte form (x0213_encoder.h); the
// reverse index gives Shift_JIS-2004 codes, which this form writes as they
// are. Its output has no state: bits 0-7 of shift_state stay 0, and
// shift_state is 0 exactly when no base letter is pending.
#ifndef QOR_SJIS_ENCODER_H
#define QOR_SJIS_ENCODER_H

#include <cstring>

#include "x0213_encoder.h"
#include "x0213_flat.h"

// What a module with Shift_JIS-2004 output writes for invalid input.
constexpr uint32_t QOR_SJIS_REPLACEMENT_CHARACTER = '?';

// The bytes of code (the reverse index's form: one byte below 0x100, else
// lead << 8 | trail) stored at out; their number.
inline size_t qor_sjis_bytes(uint16_t code, unsigned char *out) {
    if (code < 0x100) {
        out[0] = static_cast<unsigned char>(code);
        return 1;
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint16_t bytes = __builtin_bswap16(code);  // lead byte first
#else
    const uint16_t bytes = code;
#endif
    std::memcpy(out, &bytes, 2);
    return 2;
}

// The fast path's view of Shift_JIS-2004 (see x0213_fast_encode.h): no
// state, ASCII as it is, the codes from the flat table, every code of the
// reverse index written as it is.
struct qor_sjis_fast_form {
    using state = int;
    static state load(const icv_state *) { return 0; }
    static void store(icv_state *, state) {}
    static constexpr size_t max_bytes = 2;
    static constexpr const uint16_t *flat = _qor_x0213_flat_sjis;
    static bool ascii_as_is(state) { return true; }
    static size_t direct(uint32_t u, bool mark_next, state &, unsigned char *out) {
        // A kana base letter's entry is its own code: not taken when its
        // mark may follow.
        const uint16_t e = flat[x0213_flat_index(u)];
        return e == X0213_FLAT_SPECIAL || mark_next ? 0 : qor_sjis_bytes(e, out);
    }
    static size_t bytes(uint16_t code, state &, unsigned char *out) {
        return qor_sjis_bytes(code, out);
    }
};

// The code writer of Shift_JIS-2004.
extern const qor_code_writer qor_sjis_writer;

#endif
