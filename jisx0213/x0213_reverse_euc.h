// The index of the two-byte EUC-JIS-2004 codes: BMP code points to the
// bytes of their position of plane 1 (or 8E and a halfwidth katakana), for
// the fast path of the EUC-JIS-2004 encoders, which writes them without a
// step through Shift_JIS-2004 codes. It is made by tools/gen_x0213_tables.py
// from the reverse index (x0213_reverse.h), with the same blocks of code
// points, into x0213_reverse_euc.cpp; do not edit that file by hand.
#ifndef QOR_X0213_REVERSE_EUC_H
#define QOR_X0213_REVERSE_EUC_H

#include <cstdint>

#include "x0213_reverse.h"

extern const uint16_t _qor_x0213_rev_euc_top[X0213_REV_TOP_SIZE];
extern const uint16_t _qor_x0213_rev_euc_blocks[][X0213_REV_BLOCK];

// The two-byte EUC code of a BMP code point from U+0080 on, first byte <<
// 8 | second byte, or 0 when it has none (plane 2, a Latin base letter, no
// code): then the reverse index says what it is. A kana base letter (one
// that X0213_KANA_MARK of x0213_marks.h may follow) gives its own code with
// bit 7 of the second byte clear; every other code has that bit set.
inline uint16_t x0213_rev_euc_bmp(uint32_t cp) {
    return _qor_x0213_rev_euc_blocks[_qor_x0213_rev_euc_top[cp >> X0213_REV_BLOCK_BITS]]
                                    [cp & (X0213_REV_BLOCK - 1)];
}

#endif
