// The ISO-2022-JP-2004 decoder core: bytes to code points, for every module
// that reads ISO-2022-JP-2004, whatever Unicode form it writes (the module
// links one writer, see unicode_writer.h).
//
// The set in force (one of qor_iso2022jp::SET_*) lives in the state's
// shift_state from call to call; open and a reset request put ASCII in
// force. The state's escape-sequence history, which the hex writers read,
// holds the last input bytes.
#ifndef QOR_ISO2022JP_DECODER_H
#define QOR_ISO2022JP_DECODER_H

#include <qor/icv.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "decoder_kernel.h"
#include "euc_iso2022jp_structure.h"
#include "iso2022jp_utf16/kernel.h"
#include "unicode_writer.h"

// The convert loop, one character (or escape sequence) at a time, with the
// contract of _icv_iconv; with one_only it stops after the first.
size_t qor_iso2022jp_iconv(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                           unsigned char **outbuf, size_t *outleft, bool one_only);

// The designations by their last byte: those of two bytes after ESC by
// whether the first is '$', those of three ("$(" and a last byte) apart.
struct qor_iso2022jp_designation_index {
    signed char two[2][128];
    signed char three[128];
};

constexpr qor_iso2022jp_designation_index qor_iso2022jp_make_index() {
    qor_iso2022jp_designation_index x{};
    for (auto &row : x.two) {
        for (signed char &e : row) {
            e = -1;
        }
    }
    for (signed char &e : x.three) {
        e = -1;
    }
    for (int i = 0; i < static_cast<int>(std::size(qor_iso2022jp::DESIGNATIONS)); ++i) {
        const qor_iso2022jp::designation &d = qor_iso2022jp::DESIGNATIONS[i];
        signed char &e =
            d.length == 2 ? x.two[d.bytes[0] == '$' ? 1 : 0][d.bytes[1]] : x.three[d.bytes[2]];
        e = static_cast<signed char>(i);
    }
    return x;
}

inline constexpr qor_iso2022jp_designation_index qor_iso2022jp_index = qor_iso2022jp_make_index();

// The index shows each designation where its bytes are.
constexpr bool qor_iso2022jp_index_is_exact() {
    for (int i = 0; i < static_cast<int>(std::size(qor_iso2022jp::DESIGNATIONS)); ++i) {
        const qor_iso2022jp::designation &d = qor_iso2022jp::DESIGNATIONS[i];
        const bool first_ok = d.bytes[0] == '(' || d.bytes[0] == '$';
        const bool three_ok = d.length == 2 || (d.bytes[0] == '$' && d.bytes[1] == '(');
        const signed char e = d.length == 2 ? qor_iso2022jp_index.two[d.bytes[0] == '$'][d.bytes[1]]
                                            : qor_iso2022jp_index.three[d.bytes[2]];
        if (!first_ok || !three_ok || e != i) {
            return false;
        }
    }
    return true;
}
static_assert(qor_iso2022jp_index_is_exact());

// The designation that the ESC at in begins, when all of it lies in the
// inleft bytes; else null.
inline const qor_iso2022jp::designation *qor_iso2022jp_designation(const unsigned char *in,
                                                                   size_t inleft) {
    if (inleft < 3 || (in[1] != '(' && in[1] != '$') || in[2] > 0x7F) {
        return nullptr;
    }
    signed char e;
    if (in[1] == '$' && in[2] == '(') {
        if (inleft < 4 || in[3] > 0x7F) {
            return nullptr;
        }
        e = qor_iso2022jp_index.three[in[3]];
    } else {
        e = qor_iso2022jp_index.two[in[1] == '$' ? 1 : 0][in[2]];
    }
    return e < 0 ? nullptr : &qor_iso2022jp::DESIGNATIONS[e];
}

// The module's convert call with the fast path run by the writer's way run
// (qor_unicode_kernel_runner_of): for tests of each way.
size_t qor_iso2022jp_iconv_run(qor_unicode_kernel_runner run, icv_state *st,
                               const unsigned char **inbuf, size_t *inleft, unsigned char **outbuf,
                               size_t *outleft);

// The same with the family's kernel of that id (qor_iso2022jp_kernel_of), for
// tests of each kernel; an id this CPU does not run leaves all to the plain
// loop.
size_t qor_iso2022jp_iconv_kernels(int kernel, qor_unicode_kernel_runner run, icv_state *st,
                                   const unsigned char **inbuf, size_t *inleft,
                                   unsigned char **outbuf, size_t *outleft);

// Opens a conversion with its history (the module's _icv_open_attr).
icv_state *qor_iso2022jp_open(int flags);

#endif
