// Setting what a conversion carries from call to call (the shift state and
// the escape-sequence history) from outside: only a state that the module
// itself can reach is taken, so that no later step indexes a table with a
// number it never made.
#include <qor/icv.h>

#include <cerrno>
#include <cstring>

// Whether shift_state is one the module's loop can be in between calls.
// This default, for the modules whose input and output have no state,
// takes 0 alone; a module with a state defines its own.
extern "C" __attribute__((weak)) bool icv_shift_state_valid(uint32_t shift_state) {
    return shift_state == 0;
}

extern "C" QOR_ICV_EXPORT int _icv_set_state(icv_state *st, uint32_t shift_state,
                                             const unsigned char *history, int history_size) {
    esc_buffer *kept = st->esc_history;
    const bool history_ok = history_size >= 0 &&
                            history_size <= static_cast<int>(sizeof kept->history) &&
                            (history_size == 0 || (kept != nullptr && history != nullptr));
    if (!history_ok || !icv_shift_state_valid(shift_state)) {
        errno = EINVAL;
        return -1;
    }
    st->shift_state = shift_state;
    if (kept != nullptr) {
        *kept = esc_buffer{};
        if (history_size > 0) {
            std::memcpy(kept->history, history, static_cast<size_t>(history_size));
        }
        kept->fill = static_cast<int8_t>(history_size);
    }
    return 0;
}
