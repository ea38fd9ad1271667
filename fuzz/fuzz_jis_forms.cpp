// Fuzz target: the EUC-JIS-2004 or ISO-2022-JP-2004 decoder (one target per
// form, built from this file) against the reference decoder of
// reference_jis_forms.h, under the policies' flag words, with the input cut
// into calls and little output room.
//
// Input: 1 byte choosing the flag word, 1 byte seeding the cuts and rooms,
// then the text. Each call gets its input and output in heap blocks of
// exactly that size, so AddressSanitizer catches any access past either.
// Checked: one call with ample room gives the reference's output, failure
// offset and count; so does the run in pieces (a call that ends in EINVAL
// before the end keeps its rest for the next, one that ends in E2BIG is
// retried with the same or, without progress, more room; its count may be
// higher, by the retried characters that the non-identical policy counted
// before it found no room). Under
// ICV_FLAG_REPLACE_INVALID, which replaces a character cut by a call's end,
// only the output room varies.
//
// Built with QOR_FUZZ_UTF8 on the UTF-8 module instead: the convert call with
// each of the writer's ways of running the kernel that the CPU has (each
// transcoder of its units, and `fused`) against the plain loop, in one call
// and in the same pieces and rooms: output, cursors, result, errno and state.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "fuzz_check.h"
#include "reference_jis_forms.h"

#ifdef QOR_FUZZ_ISO2022JP
constexpr bool iso = true;
#else
constexpr bool iso = false;
#endif

#ifdef QOR_FUZZ_UTF8
#ifdef QOR_FUZZ_ISO2022JP
#include "iso2022jp_decoder.h"
#include "registry.h"
#define QOR_FUZZ_PLAIN qor_iso2022jp_iconv
#define QOR_FUZZ_KERNELS qor_kernel_count(QOR_FAMILY_ISO2022JP_UTF16)
#else
#include "euc_decoder.h"
#include "registry.h"
#define QOR_FUZZ_PLAIN qor_euc_iconv
#define QOR_FUZZ_KERNELS qor_kernel_count(QOR_FAMILY_EUC_UTF16)
#endif
#endif

namespace {

const int flag_words[] = {0,      0x0002, 0x0100, 0x0200, 0x0800, 0x1000, 0x4000,
                          0x1200, 0x0900, 0x1002, 0x0802, 0x0300, 0x4200, 0x1100};

struct run_result {
    std::vector<unsigned char> out;
    size_t ret = 0;
    int err = 0;
    size_t consumed = 0;
    int32_t shift_state = 0;
    uint64_t non_identical = 0;

    bool operator==(const run_result &) const = default;
};

// The convert call under test: the module's, or (UTF-8) the plain loop's or
// the one with the writer's way `g_way`.
size_t (*g_convert)(icv_state *, const unsigned char **, size_t *, unsigned char **,
                    size_t *) = _icv_iconv;

#ifdef QOR_FUZZ_UTF8
qor_unicode_kernel_runner g_way = nullptr;

size_t plain(icv_state *st, const unsigned char **ip, size_t *il, unsigned char **op, size_t *ol) {
    return QOR_FUZZ_PLAIN(st, ip, il, op, ol, false);
}

// Each of the decoder's kernels, with each way.
int g_kernel = 0;
#ifdef QOR_FUZZ_ISO2022JP
size_t fast(icv_state *st, const unsigned char **ip, size_t *il, unsigned char **op, size_t *ol) {
    return qor_iso2022jp_iconv_kernels(g_kernel, g_way, st, ip, il, op, ol);
}
bool kernel_runs(int id) {
    return qor_iso2022jp_kernel_of(id, 0) != nullptr;
}
#else
size_t fast(icv_state *st, const unsigned char **ip, size_t *il, unsigned char **op, size_t *ol) {
    return qor_euc_iconv_kernels(qor_euc_kernel_of(g_kernel), g_way, st, ip, il, op, ol);
}
bool kernel_runs(int id) {
    return qor_euc_kernel_of(id) != nullptr;
}
#endif
#endif

// One call on heap blocks of exactly the sizes given.
size_t call(icv_state *st, const unsigned char *in, size_t n, size_t room, run_result &r,
            size_t *used) {
    std::unique_ptr<unsigned char[]> ib(new unsigned char[n == 0 ? 1 : n]);
    std::memcpy(ib.get(), in, n);
    std::unique_ptr<unsigned char[]> ob(new unsigned char[room == 0 ? 1 : room]);
    const unsigned char *ip = ib.get();
    size_t il = n;
    unsigned char *op = ob.get();
    size_t ol = room;
    errno = 0;
    r.ret = g_convert(st, &ip, &il, &op, &ol);
    r.err = errno;
    FUZZ_CHECK(ip >= ib.get() && il == n - static_cast<size_t>(ip - ib.get()));
    FUZZ_CHECK(op >= ob.get() && ol == room - static_cast<size_t>(op - ob.get()));
    r.out.insert(r.out.end(), ob.get(), op);
    *used = static_cast<size_t>(ip - ib.get());
    return r.ret;
}

run_result pieces(const unsigned char *in, size_t n, int flags, std::mt19937 &rng, bool cuts) {
    icv_state *st = _icv_open_attr(flags, nullptr);
    FUZZ_CHECK(st != ICV_OPEN_FAILED);
    run_result r;
    size_t at = 0;
    size_t carried_to = 0;  // input handed to calls so far
    while (at < n) {
        size_t end = cuts ? std::min(n, std::max(carried_to, at) + 1 + rng() % 9) : n;
        carried_to = end;
        size_t room = 1 + rng() % 24;
        for (;;) {
            size_t used = 0;
            const size_t before = r.out.size();
            call(st, in + at, end - at, room, r, &used);
            at += used;
            if (r.ret != static_cast<size_t>(-1) || r.err != E2BIG) {
                break;
            }
            room = used == 0 && r.out.size() == before ? room * 2 : 1 + rng() % 24;
        }
        if (r.ret == static_cast<size_t>(-1) && !(r.err == EINVAL && end < n)) {
            break;
        }
    }
    r.consumed = at;
    r.shift_state = st->shift_state;
    r.non_identical = st->non_identical_count;
    _icv_close(st);
    return r;
}

#ifdef QOR_FUZZ_UTF8
// One call with ample room (a hex text with a prefix of 7 bytes: 96 bytes a
// byte at most).
run_result whole(const unsigned char *in, size_t n, int flags) {
    icv_state *st = _icv_open_attr(flags, nullptr);
    FUZZ_CHECK(st != ICV_OPEN_FAILED);
    run_result r;
    call(st, in, n, 96 * n + 16, r, &r.consumed);
    r.shift_state = st->shift_state;
    r.non_identical = st->non_identical_count;
    _icv_close(st);
    return r;
}

int fuzz_ways(const unsigned char *text, size_t n, int flags, unsigned seed) {
    const bool cuts = (flags & ICV_FLAG_REPLACE_INVALID) == 0;
    g_convert = plain;
    const run_result want = whole(text, n, flags);
    std::mt19937 rng(seed);
    const run_result want_split = pieces(text, n, flags, rng, cuts);
    g_convert = fast;
    for (int id = 0; id < qor_unicode_writer_kernel_count() * QOR_FUZZ_KERNELS; ++id) {
        g_way = qor_unicode_kernel_runner_of(id / QOR_FUZZ_KERNELS);
        g_kernel = id % QOR_FUZZ_KERNELS;
        if (g_way == nullptr || !kernel_runs(g_kernel)) {
            continue;  // not on this CPU
        }
        FUZZ_CHECK(whole(text, n, flags) == want);
        rng.seed(seed);
        FUZZ_CHECK(pieces(text, n, flags, rng, cuts) == want_split);
    }
    return 0;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const int flags = flag_words[data[0] % std::size(flag_words)];
    const unsigned char *text = data + 2;
    const size_t n = size - 2;
#ifdef QOR_FUZZ_UTF8
    return fuzz_ways(text, n, flags, data[1]);
#endif
    std::mt19937 rng(data[1]);
    const qor_fuzz::jis_decoded want = qor_fuzz::jis_reference(text, n, flags, iso).run();

    // One call with ample room.
    icv_state *st = _icv_open_attr(flags, nullptr);
    FUZZ_CHECK(st != ICV_OPEN_FAILED);
    run_result one;
    size_t used = 0;
    call(st, text, n, 96 * n + 16, one, &used);  // a hex text with a prefix of 7 bytes: 96
    _icv_close(st);
    FUZZ_CHECK(one.out == want.out);
    FUZZ_CHECK(used == want.consumed);
    if (want.error != 0) {
        FUZZ_CHECK(one.ret == static_cast<size_t>(-1) && one.err == want.error);
    } else {
        FUZZ_CHECK(one.ret == want.count);
    }

    // In pieces.
    const run_result split = pieces(text, n, flags, rng, (flags & ICV_FLAG_REPLACE_INVALID) == 0);
    FUZZ_CHECK(split.out == want.out);
    FUZZ_CHECK(split.consumed == want.consumed);
    // A character that the non-identical policy counted and then found no
    // room for is counted again when retried.
    FUZZ_CHECK(want.error != 0 ? split.err == want.error : split.ret >= want.count);
    return 0;
}
