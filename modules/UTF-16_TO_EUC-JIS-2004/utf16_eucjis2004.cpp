// UTF-16 to EUC-JIS-2004: the UTF-16 reader and the EUC-JIS-2004 encoder
// core in the frame of encoder_module.h, with the fast path of
// utf16_fast_encode.h. The replacement entries are those of every byte
// form whose ASCII is single bytes (ascii_replacements.cpp).
#include "encoder_module.h"
#include "euc_encoder.h"
#include "utf16_fast_encode.h"
#include "utf16_reader.h"

const qor_unicode_reader *const qor_module_reader = &qor_utf16_reader;
const qor_code_writer *const qor_module_writer = &qor_euc_writer;

void qor_module_reset(icv_state *st) {
    qor_utf16_reader_reset(st);
    st->replacement_char = QOR_EUC_REPLACEMENT_CHARACTER;
}

namespace {

// The fast path's view of EUC-JIS-2004: no state, ASCII as it is.
struct euc_form {
    using state = int;
    static state load(const icv_state *) { return 0; }
    static void store(icv_state *, state) {}
    static constexpr size_t max_bytes = 3;
    static bool ascii_as_is(state) { return true; }
    static size_t bytes(uint16_t code, state &, unsigned char *out) {
        return qor_euc_bytes(code, out);
    }
};

}  // namespace

extern "C" QOR_ICV_EXPORT size_t _icv_iconv(icv_state *st, const unsigned char **inbuf,
                                            size_t *inleft, unsigned char **outbuf,
                                            size_t *outleft) {
    return qor_utf16_encode_fast<euc_form>(qor_module_writer, qor_module_reset, st, inbuf, inleft,
                                           outbuf, outleft);
}
