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

extern "C" QOR_ICV_EXPORT void _icv_close(icv_state *st) {
    if (st == nullptr) {
        errno = EBADF;
        return;
    }
    // The state owns nothing: a history, where a module keeps one, is the
    // module's to release.
    std::free(st);
}
