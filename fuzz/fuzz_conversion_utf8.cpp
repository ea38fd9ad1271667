// Fuzz target: the Shift_JIS-2004 to UTF-8 convert call under any flag word
// and output room, judged by the reference decoder (reference_decoder.h)
// whose output utf8_reference.h turns into UTF-8 on its own.
//
// Input: 4 bytes flag word (little-endian; its third byte, which no flag
// uses, also picks the pairing of kernel and transcoder); 1 byte, the number k of output
// rooms (mod 17); k bytes of rooms (0-255); then the Shift_JIS-2004 text,
// in a heap block of exactly its size.
//
// Checked: one call with ample room and one with exactly the room of the
// reference output give the reference output, failure and count, on the
// plain loop and on the pairing of a kernel of the fast path with a
// transcoder that the input picks among those this CPU runs, which agree with the plain loop in
// result, errno, cursors, every byte of the room and all fields of the state; the mark is never
// written. Then the same text in the given rooms, one after the other, each call taking up where
// the last stopped after E2BIG: the output put together is the reference output, and past the
// reported output of each call the poison is untouched (after a failure, beyond the room that the
// failing character may have used).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_call.h"
#include "fuzz_check.h"
#include "kernel.h"
#include "reference_decoder.h"
#include "sjis_decoder.h"
#include "utf8_reference.h"

namespace {

using qor_fuzz::block;
using qor_fuzz::call_result;
using qor_fuzz::decoded;
using qor_fuzz::one_call;
using qor_fuzz::same_state;

constexpr unsigned char POISON = 0xA5;
// What a failing character may have stored past the reported output: two
// hex texts.
constexpr size_t FAILED_CHARACTER_ROOM = 12;

int g_kernel = 0;
int g_writer_kernel = 0;
size_t through_kernels(icv_state *st, const unsigned char **in, size_t *inleft, unsigned char **out,
                       size_t *outleft) {
    return qor_sjis2004_iconv_kernels(g_kernel, g_writer_kernel, st, in, inleft, out, outleft);
}

void check_poison(const block &out, size_t room, const call_result &c) {
    qor_fuzz::check_poison(out, room, c, POISON, FAILED_CHARACTER_ROOM);
}

// The pairings of kernel and transcoder: id = writer * QOR_KERNEL_COUNT + kernel.
bool pairing_runs(int id) {
    return qor_sjis_utf16_kernel_of(id % QOR_KERNEL_COUNT) != nullptr &&
           qor_unicode_kernel_runner_of(id / QOR_KERNEL_COUNT) != nullptr;
}

// One call from the start of the text in room bytes, on the plain loop and
// on the pairings given, each on a fresh state; all must agree. Returns the
// plain loop's call and output.
call_result every_path(int flags, const std::vector<int> &pairings, const block &in, size_t room,
                       std::vector<unsigned char> &out) {
    icv_state *plain = _icv_open_attr(flags, nullptr);
    FUZZ_CHECK(plain != ICV_OPEN_FAILED);
    block pout(room);
    std::memset(pout.bytes.get(), POISON, room);
    const call_result p = one_call(qor_sjis2004_iconv_reference, plain, &in, in.size, pout, room);
    check_poison(pout, room, p);
    FUZZ_CHECK(plain->bom_written == 0);
    for (const int pairing : pairings) {
        const int w = pairing / QOR_KERNEL_COUNT;
        const int k = pairing % QOR_KERNEL_COUNT;
        icv_state *st = _icv_open_attr(flags, nullptr);
        FUZZ_CHECK(st != ICV_OPEN_FAILED);
        block kout(room);
        std::memset(kout.bytes.get(), POISON, room);
        g_kernel = k;
        g_writer_kernel = w;
        const call_result c = one_call(through_kernels, st, &in, in.size, kout, room);
        FUZZ_CHECK(c.result == p.result && c.error == p.error);
        FUZZ_CHECK(c.consumed == p.consumed && c.written == p.written);
        FUZZ_CHECK(same_bytes(pout.bytes.get(), kout.bytes.get(), room));
        FUZZ_CHECK(same_state(st, plain));
        _icv_close(st);
    }
    _icv_close(plain);
    out.assign(pout.bytes.get(), pout.bytes.get() + p.written);
    return p;
}

void check_against(const decoded &ref, const call_result &c, const std::vector<unsigned char> &out,
                   size_t n) {
    FUZZ_CHECK(out == ref.out);
    if (ref.error == 0) {
        FUZZ_CHECK(c.result == ref.count && c.consumed == n);
    } else {
        FUZZ_CHECK(c.result == static_cast<size_t>(-1) && c.error == ref.error);
        FUZZ_CHECK(c.consumed == ref.error_at);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qor_fuzz::reader r{data, size};
    const int flags = static_cast<int>(r.word(4));
    const std::vector<int> pairings = qor_fuzz::kernels_to_run(
        static_cast<unsigned>(flags) >> 16 & 0xFF,
        qor_unicode_writer_kernel_count() * QOR_KERNEL_COUNT, pairing_runs);
    const unsigned k = r.byte() % 17;
    std::vector<size_t> rooms;
    for (unsigned i = 0; i < k; ++i) {
        rooms.push_back(r.byte());
    }
    const size_t n = r.left;
    block in(n);
    std::memcpy(in.bytes.get(), r.p, n);

    const decoded ref = qor_fuzz::utf8_of(qor_fuzz::reference_decode(in.bytes.get(), n, flags));
    std::vector<unsigned char> out;
    check_against(ref, every_path(flags, pairings, in, 16 * n + 16, out), out, n);
    check_against(ref, every_path(flags, pairings, in, ref.out.size(), out), out, n);

    // The rooms one after the other on one state (a room that gives no
    // progress grows, so that the run ends).
    icv_state *st = _icv_open_attr(flags, nullptr);
    FUZZ_CHECK(st != ICV_OPEN_FAILED);
    std::vector<unsigned char> whole;
    size_t at = 0;
    size_t extra = 0;
    for (size_t i = 0;; ++i) {
        const size_t room = (rooms.empty() ? 1 : rooms[i % rooms.size()]) + extra;
        block rest(n - at);
        std::memcpy(rest.bytes.get(), in.bytes.get() + at, n - at);
        block o(room);
        std::memset(o.bytes.get(), POISON, room);
        const call_result c = one_call(_icv_iconv, st, &rest, n - at, o, room);
        check_poison(o, room, c);
        whole.insert(whole.end(), o.bytes.get(), o.bytes.get() + c.written);
        at += c.consumed;
        if (c.result != static_cast<size_t>(-1) || c.error != E2BIG) {
            FUZZ_CHECK(whole == ref.out);
            if (ref.error != 0) {
                FUZZ_CHECK(c.error == ref.error && at == ref.error_at);
            } else {
                FUZZ_CHECK(at == n);
            }
            // The non-identical handler counts each try; U+FFFD only once written.
            if ((flags & ICV_NON_IDENTICAL_POLICY_MASK) == 0) {
                FUZZ_CHECK(st->non_identical_count == ref.count);
            }
            break;
        }
        extra = c.written == 0 && c.consumed == 0 ? extra + 4 : 0;
    }
    FUZZ_CHECK(st->bom_written == 0);
    _icv_close(st);
    return 0;
}
