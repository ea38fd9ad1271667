// Control requests on an open state, and the one-shot string conversion.
#include <qor/icv.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int discard_bits = ICV_FLAG_ILLEGAL_DISCARD | ICV_FLAG_NON_IDENTICAL_DISCARD;
// Only these bits of _icv_iconvstr's flags reach its private state: the
// end of the string and the replacement character, and the hex text of
// illegal input (a character cut by the end of the string among it) with
// its restoring, so that any byte string comes back whole.
constexpr int string_flag_bits = ICV_FLAG_NUL_IS_DATA | ICV_FLAG_REPLACE_INVALID |
                                 ICV_FLAG_ILLEGAL_REPLACE_HEX | ICV_FLAG_ILLEGAL_RESTORE_HEX;

// Whether the request reads or stores *arg.
bool takes_arg(int request) {
    switch (request) {
        case ICV_CTL_GET_FLAGS:
        case ICV_CTL_GET_DISCARD:
        case ICV_CTL_GET_ALTERNATE:
        case ICV_CTL_SET_FLAGS:
        case ICV_CTL_SET_DISCARD:
        case ICV_CTL_GET_QUERY_WORD:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The bytes before the first NUL character of a one-shot conversion's input,
// or n when there is none. A NUL byte is a NUL character in the byte forms;
// a module whose input is read in larger units defines its own.
extern "C" __attribute__((weak)) size_t icv_input_text_length(const unsigned char *in, size_t n) {
    const void *nul = std::memchr(in, 0, n);
    return nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - in) : n;
}

extern "C" QOR_ICV_EXPORT int _icv_iconvctl(icv_state *st, int request, int *arg) {
    if (st == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (arg == nullptr && takes_arg(request)) {
        errno = EINVAL;
        return -1;
    }
    switch (static_cast<unsigned>(request)) {
        case ICV_CTL_GET_FLAGS:
            *arg = st->flags;
            return st->flags;
        case ICV_CTL_GET_DISCARD:
            *arg = (st->flags & discard_bits) != 0 ? 1 : 0;
            return 0;
        case ICV_CTL_GET_ALTERNATE:
            *arg = (st->flags & ICV_FLAG_NON_IDENTICAL_ALTERNATE) != 0 ? 1 : 0;
            return 0;
        case ICV_CTL_SET_FLAGS:
            st->flags = *arg;
            return 0;
        case ICV_CTL_SET_DISCARD:
            st->flags = *arg != 0 ? discard_bits : (st->flags & ~discard_bits);
            return 0;
        case ICV_CTL_SET_ALTERNATE:
            errno = ENOTSUP;
            return -1;
        case ICV_CTL_GET_QUERY_WORD:
            *arg = st->query_word;
            return 0;
        default:  // 0, above 7 and every negative number
            return 0;
    }
}

extern "C" QOR_ICV_EXPORT size_t _icv_iconvstr(const unsigned char *in, size_t *inlen,
                                               unsigned char *out, size_t *outlen, int flags) {
    size_t n = *inlen;
    if ((flags & ICV_FLAG_NUL_IS_DATA) == 0 && n != 0) {
        n = icv_input_text_length(in, n);
    }
    icv_state *st = _icv_open_attr(flags & string_flag_bits, nullptr);
    if (st == ICV_OPEN_FAILED) {
        return static_cast<size_t>(-1);
    }
    st->string_mode = 1;

    const unsigned char *ip = in;
    size_t left = n;
    unsigned char *op = out;
    size_t result = _icv_iconv(st, &ip, &left, &op, outlen);
    if (result != static_cast<size_t>(-1)) {
        if (_icv_iconv(st, nullptr, &left, &op, outlen) == static_cast<size_t>(-1)) {
            result = static_cast<size_t>(-1);
        }
    } else if (errno == EILSEQ) {
        (void)_icv_iconv(st, nullptr, &left, &op, outlen);
        errno = EILSEQ;
    }
    const int saved = errno;
    _icv_close(st);
    errno = saved;
    *inlen -= n - left;
    return result;
}
