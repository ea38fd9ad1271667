// Fuzz target: the one-shot conversion, and call sequences on an open state.
//
// Input: 1 byte mode, then
// - mode even: 4 bytes flag word, 2 bytes output room (little-endian), the
//   text. _icv_iconvstr must give what open, convert, reset and close give
//   for the same text and room, ignore every flag bit but the two it takes,
//   and match the reference decoder.
// - mode odd: 4 bytes flag word, then operations until the input ends: each
//   a code byte and its operands. Control requests of any number, flag
//   words, resets and conversions in any order; every conversion is checked
//   against the reference decoder under the flag word the requests left.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "reference_decoder.h"
#include "sjis_decoder.h"

namespace {

using qor_fuzz::block;
using qor_fuzz::decoded;
using qor_fuzz::reader;

constexpr size_t failed = static_cast<size_t>(-1);

struct string_result {
    size_t result;
    int error;
    size_t inlen;
    size_t outlen;
    std::vector<unsigned char> out;
};

string_result one_shot(const unsigned char *text, size_t len, size_t room, int flags) {
    block in(len);
    std::memcpy(in.bytes.get(), text, len);
    block out(room);
    size_t inlen = len;
    size_t outlen = room;
    errno = 0;
    const size_t r = _icv_iconvstr(in.bytes.get(), &inlen, out.bytes.get(), &outlen, flags);
    const int error = errno;
    FUZZ_CHECK(same_bytes(in.bytes.get(), text, len));
    FUZZ_CHECK(inlen <= len && outlen <= room);
    return {r, r == failed ? error : 0, inlen, outlen,
            std::vector<unsigned char>(out.bytes.get(), out.bytes.get() + (room - outlen))};
}

// The same through the entry points the host calls.
string_result by_hand(const unsigned char *text, size_t len, size_t room, int flags) {
    size_t n = len;
    if ((flags & ICV_FLAG_NUL_IS_DATA) == 0) {
        const void *nul = std::memchr(text, 0, len);
        if (nul != nullptr) {
            n = static_cast<size_t>(static_cast<const unsigned char *>(nul) - text);
        }
    }
    block in(n);
    std::memcpy(in.bytes.get(), text, n);
    block out(room);
    icv_state *st =
        _icv_open_attr(flags & (ICV_FLAG_NUL_IS_DATA | ICV_FLAG_REPLACE_INVALID), nullptr);
    FUZZ_CHECK(st != ICV_OPEN_FAILED);
    const unsigned char *ip = in.bytes.get();
    size_t inleft = n;
    unsigned char *op = out.bytes.get();
    size_t outleft = room;
    errno = 0;
    size_t r = _icv_iconv(st, &ip, &inleft, &op, &outleft);
    int error = errno;
    if (r != failed || error == EILSEQ) {
        FUZZ_CHECK(_icv_iconv(st, nullptr, &inleft, &op, &outleft) == 0);
    }
    _icv_close(st);
    return {r, r == failed ? error : 0, len - (n - inleft), outleft,
            std::vector<unsigned char>(out.bytes.get(), op)};
}

void check_one_shot(reader &rd) {
    // The hex text and its restoring (which the one-shot conversion takes
    // too) are not in this model: it is of the other policies.
    const int flags = static_cast<int>(rd.word(4)) &
                      ~(ICV_FLAG_ILLEGAL_REPLACE_HEX | ICV_FLAG_ILLEGAL_RESTORE_HEX);
    const size_t room = rd.word(2);
    const unsigned char *text = rd.p;
    const size_t len = rd.left;

    const string_result a = one_shot(text, len, room, flags);
    const string_result b = by_hand(text, len, room, flags);
    FUZZ_CHECK(a.result == b.result && a.error == b.error);
    FUZZ_CHECK(a.inlen == b.inlen && a.outlen == b.outlen && a.out == b.out);

    const int taken = flags & (ICV_FLAG_NUL_IS_DATA | ICV_FLAG_REPLACE_INVALID);
    const string_result c = one_shot(text, len, room, taken);
    FUZZ_CHECK(a.result == c.result && a.error == c.error && a.out == c.out);

    size_t n = len;
    if ((flags & ICV_FLAG_NUL_IS_DATA) == 0) {
        const void *nul = std::memchr(text, 0, len);
        n = nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - text)
                           : len;
    }
    const decoded ref = qor_fuzz::reference_decode(text, n, taken);
    FUZZ_CHECK(a.inlen >= len - n);  // a NUL and what follows stay unconsumed
    if (a.result != failed) {
        FUZZ_CHECK(a.result == ref.count && a.out == ref.out && a.inlen == len - n);
    } else if (a.error == E2BIG) {
        FUZZ_CHECK(a.out.size() <= ref.out.size() &&
                   same_bytes(a.out.data(), ref.out.data(), a.out.size()));
        FUZZ_CHECK(ref.error == 0 || len - a.inlen <= ref.error_at);
    } else {
        FUZZ_CHECK(a.error == ref.error && a.out == ref.out && len - a.inlen == ref.error_at);
    }
}

// A state driven by a sequence of operations, with the flag word kept
// beside it.
void check_sequence(reader &rd) {
    int model_flags = static_cast<int>(rd.word(4));
    icv_state *st = _icv_open_attr(model_flags, nullptr);
    FUZZ_CHECK(st != ICV_OPEN_FAILED);
    bool bom_pending = true;
    uint64_t count = 0;
    while (rd.has(1)) {
        const unsigned op = rd.byte() % 6;
        if (op == 0) {  // any control request, with a word argument
            const int request = static_cast<int>(rd.word(1)) - 2;  // -2 to 253
            int arg = static_cast<int>(rd.word(4));
            const int given = arg;
            errno = 0;
            const int r = _icv_iconvctl(st, request, &arg);
            switch (request) {
                case ICV_CTL_GET_FLAGS:
                    FUZZ_CHECK(r == model_flags && arg == model_flags);
                    break;
                case ICV_CTL_GET_DISCARD:
                    FUZZ_CHECK(r == 0 && arg == ((model_flags & 0x0900) != 0 ? 1 : 0));
                    break;
                case ICV_CTL_GET_ALTERNATE:
                    FUZZ_CHECK(r == 0 && arg == ((model_flags & 0x4000) != 0 ? 1 : 0));
                    break;
                case ICV_CTL_SET_FLAGS:
                    FUZZ_CHECK(r == 0 && arg == given);
                    model_flags = given;
                    break;
                case ICV_CTL_SET_DISCARD:
                    FUZZ_CHECK(r == 0 && arg == given);
                    model_flags = given != 0 ? 0x0900 : (model_flags & ~0x0900);
                    break;
                case ICV_CTL_SET_ALTERNATE:
                    FUZZ_CHECK(r == -1 && errno == ENOTSUP && arg == given);
                    break;
                case ICV_CTL_GET_QUERY_WORD:
                    FUZZ_CHECK(r == 0 && arg == 0);
                    break;
                default:
                    FUZZ_CHECK(r == 0 && arg == given);
                    // Requests that take no argument may get none.
                    FUZZ_CHECK(_icv_iconvctl(st, request, nullptr) == 0);
                    break;
            }
            FUZZ_CHECK(st->flags == model_flags);
        } else if (op == 1) {  // reset, both forms
            const unsigned char *none = nullptr;
            FUZZ_CHECK((rd.byte() & 1 ? _icv_iconv(st, &none, nullptr, nullptr, nullptr)
                                      : _icv_iconv(st, nullptr, nullptr, nullptr, nullptr)) == 0);
            bom_pending = true;
        } else {  // convert a piece with ample room
            const size_t len = rd.byte() % 48;
            block in(len);
            size_t got = 0;
            while (got < len && rd.has(1)) {
                in.bytes[got++] = static_cast<unsigned char>(rd.byte());
            }
            const decoded ref =
                qor_fuzz::reference_decode(in.bytes.get(), got, model_flags, bom_pending);
            block out(ref.out.size() + 8);
            const unsigned char *ip = in.bytes.get();
            size_t inleft = got;
            unsigned char *outp = out.bytes.get();
            size_t outleft = out.size;
            errno = 0;
            const size_t r = _icv_iconv(st, &ip, &inleft, &outp, &outleft);
            const int error = errno;
            const size_t written = static_cast<size_t>(outp - out.bytes.get());
            FUZZ_CHECK(written == ref.out.size() &&
                       same_bytes(out.bytes.get(), ref.out.data(), written));
            count += ref.count;
            FUZZ_CHECK(st->non_identical_count == count);
            if (ref.error == 0) {
                FUZZ_CHECK(r == count && inleft == 0);
                bom_pending = ref.bom_pending;
            } else {
                FUZZ_CHECK(r == failed && error == ref.error);
                FUZZ_CHECK(static_cast<size_t>(ip - in.bytes.get()) == ref.error_at);
                bom_pending = ref.bom_pending;
            }
            FUZZ_CHECK(st->bom_written == (bom_pending ? 0u : 1u));
        }
    }
    _icv_close(st);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader rd{data, size};
    if (!rd.has(1)) {
        return 0;
    }
    if ((rd.byte() & 1) == 0) {
        check_one_shot(rd);
    } else {
        check_sequence(rd);
    }
    return 0;
}
