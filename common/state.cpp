// Conversion states: the one heap block of a conversion, from open to close.
#include <qor/icv.h>

#include <cerrno>
#include <cstdlib>

extern "C" QOR_ICV_EXPORT icv_state *__icv_open_attr(int flags) {
    auto *st = static_cast<icv_state *>(std::malloc(sizeof(icv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return ICV_OPEN_FAILED;
    }
    *st = icv_state{};
    st->flags = flags;
    return st;
}

extern "C" QOR_ICV_EXPORT icv_state *_icv_open(void) {
    return _icv_open_attr(0, nullptr);
}

// Releases what a module keeps beside the state (a module with ISO-2022-JP
// input: its escape-sequence history). This default, for the modules that
// keep nothing, does nothing; a module that keeps something defines its own.
extern "C" __attribute__((weak)) void icv_release_state_data(icv_state *st) {
    (void)st;
}

extern "C" QOR_ICV_EXPORT void _icv_close(icv_state *st) {
    if (st == nullptr) {
        errno = EBADF;
        return;
    }
    icv_release_state_data(st);
    std::free(st);
}
