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

#include "euc_iso2022jp_structure.h"
#include "utf16_kernel.h"

// The convert loop, one character (or escape sequence) at a time, with the
// contract of _icv_iconv; with one_only it stops after the first.
size_t qor_iso2022jp_iconv(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                           unsigned char **outbuf, size_t *outleft, bool one_only);

// The designation that the ESC at in begins, when all of it lies in the
// inleft bytes; else null.
inline const qor_iso2022jp::designation *qor_iso2022jp_designation(const unsigned char *in,
                                                                   size_t inleft) {
    for (const qor_iso2022jp::designation &d : qor_iso2022jp::DESIGNATIONS) {
        if (inleft > d.length && in[1] == d.bytes[0] && in[2] == d.bytes[1] &&
            (d.length == 2 || in[3] == d.bytes[2])) {
            return &d;
        }
    }
    return nullptr;
}

// The fast path's kernel that starts in the set, or null for none. A kernel
// takes whole designations too (of every set but JIS X 0201 Roman); the set
// in force where it stopped is that of the last designation it took.
qor_utf16_kernel qor_iso2022jp_kernel(uint32_t set);

// Opens a conversion with its history (the module's _icv_open_attr).
icv_state *qor_iso2022jp_open(int flags);

#endif
