// UTF-16 to ISO-2022-JP-2004: the UTF-16 reader and the ISO-2022-JP-2004
// encoder core in the frame of encoder_module.h, with the fast path of
// utf16_fast_encode.h and the replacement entries of ISO-2022-JP output
// (iso2022jp_replacements.cpp).
#include "encoder_module.h"
#include "iso2022jp_encoder.h"
#include "utf16_fast_encode.h"
#include "utf16_reader.h"

const qor_unicode_reader *const qor_module_reader = &qor_utf16_reader;
const qor_code_writer *const qor_module_writer = &qor_iso2022jp_writer;

void qor_module_reset(icv_state *st) {
    qor_utf16_reader_reset(st);
    st->replacement_char = QOR_ISO2022JP_REPLACEMENT_CHARACTER;
}

namespace {

// The fast path's view of ISO-2022-JP-2004: the set in force, ASCII as it
// is while ASCII is in force.
struct iso_form {
    using state = qor_iso2022jp_set;
    static state load(const icv_state *st) { return qor_iso2022jp_set_of(st); }
    static void store(icv_state *st, state s) { qor_iso2022jp_set_to(st, s); }
    static constexpr size_t max_bytes = 6;
    static bool ascii_as_is(state s) { return s == QOR_ISO2022JP_ASCII; }
    static size_t bytes(uint16_t code, state &s, unsigned char *out) {
        return qor_iso2022jp_bytes(code, s, out);
    }
};

}  // namespace

extern "C" QOR_ICV_EXPORT size_t _icv_iconv(icv_state *st, const unsigned char **inbuf,
                                            size_t *inleft, unsigned char **outbuf,
                                            size_t *outleft) {
    return qor_utf16_encode_fast<iso_form>(qor_module_writer, qor_module_reset, st, inbuf, inleft,
                                           outbuf, outleft);
}
