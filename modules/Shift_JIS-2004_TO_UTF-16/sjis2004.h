// Private interface of the Shift_JIS-2004 to UTF-16 converter unit.
#ifndef QOR_SJIS2004_H
#define QOR_SJIS2004_H

#include <qor/icv.h>

#include <cstddef>
#include <cstdint>

#include "x0213_tables.h"

// Path tags: the mapping route by which a code point reached write_unicode.
// They name the route only and never change the output.
#define QOR_TAG_ASCII "ASCII"
#define QOR_TAG_KANA "KANA"
#define QOR_TAG_PLANE1_BMP "PLANE1->BMP"
#define QOR_TAG_PLANE1_NONBMP "PLANE1->NONBMP"
#define QOR_TAG_PLANE1_CP1 "PLANE1->CP1"
#define QOR_TAG_PLANE1_CP2 "PLANE1->CP2"
#define QOR_TAG_PLANE2_BMP "PLANE2->BMP"
#define QOR_TAG_PLANE2_NONBMP "PLANE2->NONBMP"
#define QOR_TAG_REPLACE_HEX "REPLACE_HEX"
#define QOR_TAG_REPLACE_INVALID "REPLACE_INVALID"

constexpr uint32_t QOR_REPLACEMENT_CHARACTER = 0xFFFD;

// Output settings of a fresh conversion: mark pending, little-endian,
// replacement character U+FFFD. flags and non_identical_count survive.
void _icv_reset_unicode(icv_state *st);

// Writes one code point as UTF-16, the byte-order mark first while it is
// pending; all or nothing. Returns the bytes stored (2, 4 or 6; 2 more with
// the mark), or -1 with errno E2BIG leaving the cursors, bom_written and
// non_identical_count unchanged. A written U+FFFD counts as non-identical.
long write_unicode(uint32_t cp, unsigned char **out, size_t *outleft, icv_state *st,
                   const char *tag);

// Lead and trail byte of a double-byte character to its e16 code: row + 0xA0
// in the high byte, cell + 0xA0 (plane 1) or cell + 0x20 (plane 2) in the
// low byte. Only valid lead and trail bytes give a meaningful code.
uint16_t sjtoe16_x0213(unsigned lead, unsigned trail);

// The plain convert loop, one character at a time, with the contract of
// _icv_iconv (which runs the common characters faster and must agree with it
// in every byte, cursor, result, errno and state field).
size_t qor_sjis2004_iconv_reference(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                    unsigned char **outbuf, size_t *outleft);

// As qor_sjis2004_iconv_reference, but stops after the first character: the
// caller's cursors then stand past it (or, on failure, at it).
size_t qor_sjis2004_iconv_one(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                              unsigned char **outbuf, size_t *outleft);

// The convert call of _icv_iconv on the named kernel of the fast path (one
// of QOR_KERNEL_* in kernel.h), for tests and benchmarks: every kernel must
// give what the plain loop gives. When this CPU cannot run that kernel it
// fails with ENOSYS and changes nothing.
size_t qor_sjis2004_iconv_kernel(int kernel, icv_state *st, const unsigned char **inbuf,
                                 size_t *inleft, unsigned char **outbuf, size_t *outleft);

#endif
