// The entries through which the common library's policy handlers write
// replacements into ISO-2022-JP-2004 output. They lead to the ISO-2022-JP
// replacement writers, which read shift_state to know the set in force (0 a
// single-byte set, 1 JIS X 0208, anything else neither) and designate what
// they need, ESC ( J before single bytes and ESC $ B before a two-byte
// replacement, but never store it: these entries do, from what the writers
// wrote.
//
// The writers are shown Roman, which only they designate, as 0: what they
// write in a single-byte set (hex text, '?') is the same in Roman and ASCII,
// so a second replacement after the first needs no second ESC ( J. A pending
// base letter is never in shift_state while they run (see x0213_encoder.h).
#include <qor/icv.h>

#include "iso2022jp_encoder.h"

namespace {

// Whether replacement_char c is written alike in ASCII and Roman: Roman
// has the yen sign at 0x5C and the overline at 0x7E.
bool same_in_roman(uint32_t c) {
    return c != 0x5C && c != 0x7E;
}

// shift_state as the writers are to see it, for a single byte b or not.
uint32_t shown(qor_iso2022jp_set set, bool single_byte_alike) {
    return set == QOR_ISO2022JP_ROMAN && single_byte_alike ? QOR_ISO2022JP_ASCII : set;
}

}  // namespace

extern "C" QOR_ICV_EXPORT long __replace_hex(int byte, const unsigned char **in,
                                             unsigned char **out, size_t *outleft, icv_state *st,
                                             int kind) {
    const uint32_t kept = st->shift_state;
    const uint32_t view = shown(qor_iso2022jp_set_of(st), true);
    st->shift_state = view;
    const long r = __replace_hex_iso2022jp(byte, in, out, outleft, st, kind);
    st->shift_state = kept;
    if (r != -1 && view != 0) {
        qor_iso2022jp_set_to(st, QOR_ISO2022JP_ROMAN);  // it wrote ESC ( J
    }
    return r;
}

extern "C" QOR_ICV_EXPORT long __replace_invalid(const unsigned char **in, unsigned char **out,
                                                 size_t *outleft, icv_state *st) {
    (void)in;
    const uint32_t c = st->replacement_char;
    const uint32_t kept = st->shift_state;
    const uint32_t view = shown(qor_iso2022jp_set_of(st), same_in_roman(c));
    st->shift_state = view;
    const long r = __replace_invalid_iso2022jp(out, outleft, st);
    st->shift_state = kept;
    if (r != -1) {
        if (c < 0x7F && view != 0) {
            qor_iso2022jp_set_to(st, QOR_ISO2022JP_ROMAN);  // it wrote ESC ( J
        } else if (c >= 0x100 && view != 1) {
            qor_iso2022jp_set_to(st, QOR_ISO2022JP_JISX0208);  // it wrote ESC $ B
        }
    }
    return r;
}
