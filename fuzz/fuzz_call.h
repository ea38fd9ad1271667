// One convert call as every fuzz target of a module makes it, with the checks
// that hold for every module of the family: the cursors stay within their
// blocks and agree with the counts left, a failure carries one of the
// convert call's errno values, and a call that used up its input returns
// the state's count.
#ifndef QOR_FUZZ_CALL_H
#define QOR_FUZZ_CALL_H

#include <qor/icv.h>

#include <cerrno>
#include <cstddef>

#include "fuzz_check.h"

namespace qor_fuzz {

using convert_fn = size_t (*)(icv_state *, const unsigned char **, size_t *, unsigned char **,
                              size_t *);

struct call_result {
    size_t result;
    int error;
    size_t consumed;
    size_t written;
};

// All nine fields of the state.
inline bool same_state(const icv_state *a, const icv_state *b) {
    return a->shift_state == b->shift_state && a->bom_written == b->bom_written &&
           a->byte_order == b->byte_order && a->non_identical_count == b->non_identical_count &&
           a->flags == b->flags && a->replacement_char == b->replacement_char &&
           a->query_word == b->query_word && a->string_mode == b->string_mode &&
           a->esc_history == b->esc_history;
}

// One call of fn from in (inleft bytes; a null in makes it a reset request
// with output) into out (room bytes).
inline call_result one_call(convert_fn fn, icv_state *st, const block *in, size_t inleft,
                            block &out, size_t room) {
    const unsigned char *ip = in != nullptr ? in->bytes.get() : nullptr;
    size_t il = inleft;
    unsigned char *op = out.bytes.get();
    size_t ol = room;
    errno = 0;
    const size_t r =
        in != nullptr ? fn(st, &ip, &il, &op, &ol) : fn(st, nullptr, nullptr, &op, &ol);
    const int error = errno;
    FUZZ_CHECK(op >= out.bytes.get() && op <= out.bytes.get() + room);
    size_t consumed = 0;
    if (in != nullptr) {
        FUZZ_CHECK(ip >= in->bytes.get() && ip <= in->bytes.get() + inleft);
        consumed = static_cast<size_t>(ip - in->bytes.get());
        FUZZ_CHECK(consumed + il == inleft);
    }
    const size_t written = static_cast<size_t>(op - out.bytes.get());
    FUZZ_CHECK(written + ol == room);
    if (r == static_cast<size_t>(-1)) {
        FUZZ_CHECK(error == E2BIG || error == EILSEQ || error == EINVAL);
    } else if (in != nullptr) {
        FUZZ_CHECK(r == st->non_identical_count && il == 0);
    }
    return {r, error, consumed, written};
}

// The poison is untouched past the reported output of a call: after a
// failure, beyond the failed_room bytes that the failing character may
// have stored.
inline void check_poison(const block &out, size_t room, const call_result &c, unsigned char poison,
                         size_t failed_room) {
    size_t from = c.written;
    if (c.result == static_cast<size_t>(-1)) {
        from = room - c.written < failed_room ? room : c.written + failed_room;
    }
    for (size_t i = from; i < room; ++i) {
        FUZZ_CHECK(out.bytes[i] == poison);
    }
}

}  // namespace qor_fuzz

#endif
