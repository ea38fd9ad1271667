// The escape-sequence history of a conversion: made at open, beside the
// state, and released at close through the common library's release hook.
#include <cerrno>
#include <cstdlib>

#include "iso2022jp_decoder.h"
#include "unicode_writer.h"

icv_state *qor_iso2022jp_open(int flags) {
    icv_state *st = qor_unicode_open(flags);
    if (st == ICV_OPEN_FAILED) {
        return st;
    }
    auto *history = static_cast<esc_buffer *>(std::malloc(sizeof(esc_buffer)));
    if (history == nullptr) {
        _icv_close(st);
        errno = ENOMEM;
        return ICV_OPEN_FAILED;
    }
    __clearbuf(history);
    st->esc_history = history;
    return st;
}

// Called by _icv_close before it frees the state.
extern "C" void icv_release_state_data(icv_state *st) {
    std::free(st->esc_history);
    st->esc_history = nullptr;
}

extern "C" QOR_ICV_EXPORT icv_state *_icv_open_attr(int flags, void *reserved) {
    (void)reserved;
    return qor_iso2022jp_open(flags);
}
