// The EUC-JIS-2004 encoder core: code points to EUC-JIS-2004 bytes, for
// every module that writes EUC-JIS-2004, whatever Unicode form it reads. The
// loop is the one of every JIS X 0213 byte form (x0213_encoder.h); this form
// writes ASCII as single bytes, halfwidth katakana as 8E and a byte
// A1-DF, plane 1 as two bytes A1-FE (row and cell + 0xA0), plane 2 as 8F and
// two such bytes. Its output has no state: bits 0-7 of shift_state stay 0.
#ifndef QOR_EUC_ENCODER_H
#define QOR_EUC_ENCODER_H

#include "x0213_encoder.h"

// What a module with EUC-JIS-2004 output writes for invalid input.
constexpr uint32_t QOR_EUC_REPLACEMENT_CHARACTER = '?';

// The code writer of EUC-JIS-2004.
extern const qor_code_writer qor_euc_writer;

#endif
