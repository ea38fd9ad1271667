// What a decoder core asks of the writer of a Unicode encoding form: code
// points written in that form, the settings a fresh conversion starts with,
// and the running of a UTF-16 kernel. Each module links exactly one writer
// (utf16_writer.cpp or utf8_writer.cpp), which defines these routines; a
// decoder core is written once against them and used with either.
#ifndef QOR_UNICODE_WRITER_H
#define QOR_UNICODE_WRITER_H

#include <qor/icv.h>

#include <cstddef>
#include <cstdint>

#include "decoder_kernel.h"

constexpr uint32_t QOR_REPLACEMENT_CHARACTER = 0xFFFD;

// Output settings of a fresh conversion (for UTF-16: mark pending,
// little-endian); the replacement character U+FFFD. flags and
// non_identical_count survive.
void _icv_reset_unicode(icv_state *st);

// Opens a conversion with those settings: __icv_open_attr, then
// _icv_reset_unicode.
icv_state *qor_unicode_open(int flags);

// Writes one code point, all or nothing (for UTF-16, the byte-order mark
// first while it is pending). Returns the bytes stored, or -1 with errno
// E2BIG leaving the cursors, bom_written and non_identical_count unchanged.
// A written U+FFFD counts as non-identical.
long write_unicode(uint32_t cp, unsigned char **out, size_t *outleft, icv_state *st);

// Whether a kernel may run with the state as it is (for UTF-16: the mark
// written and little-endian output).
bool qor_unicode_kernel_ready(const icv_state *st);

// Runs kernel over the input with the kernel's contract, its output written
// in this form: whole characters only, nothing stored past them. rounds are
// the kernel's UTF-8 rounds (null for none), which a UTF-8 writer may run
// first.
qor_kernel_progress qor_unicode_run_kernel_rounds(qor_utf16_kernel kernel, qor_utf8_rounds rounds,
                                                  const unsigned char *in,
                                                  const unsigned char *in_end, unsigned char *out,
                                                  unsigned char *out_end, bool restore_hex);

// For tests and benchmarks: the ways this writer has to run a kernel, one per
// kernel of its own (for UTF-8, the transcoders of UTF-16 units; UTF-16 has
// one, which keeps the units as they are), by id from 0 to count - 1.
// qor_unicode_run_kernel_rounds is the one of qor_unicode_writer_kernel_chosen().
using qor_unicode_kernel_runner = qor_kernel_progress (*)(
    qor_utf16_kernel kernel, qor_utf8_rounds rounds, const unsigned char *in,
    const unsigned char *in_end, unsigned char *out, unsigned char *out_end, bool restore_hex);
int qor_unicode_writer_kernel_count();
const char *qor_unicode_writer_kernel_name(int id);
int qor_unicode_writer_kernel_chosen();
// Null when this CPU cannot run that kernel, or for an id out of range.
qor_unicode_kernel_runner qor_unicode_kernel_runner_of(int id);

#endif
