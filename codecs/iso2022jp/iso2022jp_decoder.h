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

// The convert loop, one character (or escape sequence) at a time, with the
// contract of _icv_iconv; with one_only it stops after the first.
size_t qor_iso2022jp_iconv(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                           unsigned char **outbuf, size_t *outleft, bool one_only);

// Opens a conversion with its history (the module's _icv_open_attr).
icv_state *qor_iso2022jp_open(int flags);

#endif
