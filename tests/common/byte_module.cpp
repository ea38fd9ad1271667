// A tiny converter unit with byte output, for the tests only: it shows that
// the common library reaches any output encoding through the same three
// names. Input bytes 0x00-0x7F are copied, every other byte is illegal, and
// the module keeps an escape-sequence history of its input as a module with
// ISO-2022-JP input would.
#include <qor/icv.h>

#include <cerrno>

namespace {

// One history per thread: enough for these tests, which convert on one
// state per thread at a time.
thread_local esc_buffer history;

}  // namespace

extern "C" QOR_ICV_EXPORT icv_state *_icv_open_attr(int flags, void *reserved) {
    (void)reserved;
    icv_state *st = __icv_open_attr(flags);
    if (st != ICV_OPEN_FAILED) {
        __clearbuf(&history);
        st->esc_history = &history;
        st->replacement_char = '?';
    }
    return st;
}

extern "C" QOR_ICV_EXPORT long __replace_hex(int byte, const unsigned char **in,
                                             unsigned char **out, size_t *outleft, icv_state *st,
                                             int kind) {
    return __replace_hex_ascii(static_cast<unsigned char>(byte), in, out, outleft, st, kind);
}

extern "C" QOR_ICV_EXPORT long __replace_invalid(const unsigned char **in, unsigned char **out,
                                                 size_t *outleft, icv_state *st) {
    (void)in;
    return __replace_invalid_ascii(out, outleft, st);
}

extern "C" QOR_ICV_EXPORT size_t _icv_iconv(icv_state *st, const unsigned char **inbuf,
                                            size_t *inleft, unsigned char **outbuf,
                                            size_t *outleft) {
    if (inbuf == nullptr || *inbuf == nullptr) {
        return 0;
    }
    const unsigned char *in = *inbuf;
    size_t il = *inleft;
    unsigned char *out = *outbuf;
    size_t ol = *outleft;
    while (il != 0) {
        const unsigned char b = *in++;
        il--;
        __putbuf(st->esc_history, b);
        if (b < 0x80) {
            if (ol == 0) {
                errno = E2BIG;
                return static_cast<size_t>(-1);
            }
            *out++ = b;
            ol--;
        } else {
            errno = EILSEQ;
            if ((st->flags & ICV_ILLEGAL_POLICY_MASK) == 0 ||
                __icv_illegal(&in, &il, &out, &ol, st, 1) == -1) {
                return static_cast<size_t>(-1);
            }
        }
        *inbuf = in;
        *inleft = il;
        *outbuf = out;
        *outleft = ol;
    }
    return static_cast<size_t>(st->non_identical_count);
}
