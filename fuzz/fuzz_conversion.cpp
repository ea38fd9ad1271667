// Fuzz target: the convert call under any flag word, output room and split
// of the input into calls.
//
// Input: 4 bytes flag word (little-endian; its third byte, which no flag
// uses, also picks the kernel set against the plain loop); 1 byte of options: bits 0-4 the
// plan length k (mod 17), bit 5 big-endian output from the open on, bits 6-7
// the replacement character (U+FFFD, "?", U+3013 or U+20089); k plan steps of
// 3 bytes (split step, output room, call options: bit 0 an empty call
// first, bit 1 a reset request first); then the Shift_JIS-2004 text. Each
// call gets its input and its output room in heap blocks of exactly that
// size, so AddressSanitizer catches any access past either; the output room
// is filled with a poison pattern before the call.
//
// Every call is made on the plain loop and, on a state of its own, on the
// kernel of the fast path that the input picks among those this CPU runs. Checked on every call:
// the cursors only move forward, by as much as the counts say, and stay
// within their blocks; a failure leaves errno E2BIG, EILSEQ or EINVAL and the
// input cursor at the start of a character; the result is the state's count;
// the kernel gives what the plain loop gives in result, errno, cursors,
// every byte of the output room and all fields of the state; past the
// reported output the poison is untouched (after a failure, beyond the room
// that the failing character may have used). Checked on the whole: one call
// with exactly the room the reference decoder needs, and the split run with
// its retries after E2BIG and EINVAL and its resets, both give the reference
// output, failure and count, and every hex text in it is well formed.
//
// Splits: the module replaces a lead byte that ends a call's input under
// ICV_FLAG_REPLACE_INVALID, and restores only hex forms wholly within one
// call. So with ICV_FLAG_REPLACE_INVALID the input is split only at the
// reference's character boundaries that do not follow a lead byte the
// illegal policy gave up alone, and with a restore flag never inside a
// restored form. Everywhere else any split must give the one-call output.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_call.h"
#include "fuzz_check.h"
#include "kernel.h"
#include "reference_decoder.h"
#include "sjis_decoder.h"

namespace {

using qor_fuzz::block;
using qor_fuzz::call_result;
using qor_fuzz::decoded;
using qor_fuzz::one_call;
using qor_fuzz::reference_decode;
using qor_fuzz::same_state;
using qor_fuzz::unit;

struct plan_step {
    unsigned split;  // distance to the next split, 1-256
    size_t room;     // output bytes of a call, 0-255
    bool empty_call_first;
    bool reset_first;
};

// What the state is given after the open.
struct setup {
    int flags;
    bool big_endian;
    uint32_t replacement;
    std::vector<int> kernels;  // those set against the plain loop
};

constexpr unsigned char POISON = 0xA5;
// What a failing character may have stored past the reported output: the
// mark and two hex texts.
constexpr size_t FAILED_CHARACTER_ROOM = 2 + 2 * 12;

// Every kernel of the fast path must agree with the plain loop,
// qor_sjis2004_iconv_reference, in every call: result, errno, cursors, the
// output room and the state. twin_call makes the same call on the plain
// loop and the input's kernel, each on its own state and its own copies of
// the input and output blocks.
struct twin {
    icv_state *plain;
    icv_state *kernel[QOR_KERNEL_COUNT];  // null but for the input's kernels
};

int g_kernel = QOR_KERNEL_PORTABLE;
size_t through_kernel(icv_state *st, const unsigned char **in, size_t *inleft, unsigned char **out,
                      size_t *outleft) {
    return qor_sjis2004_iconv_kernel(g_kernel, st, in, inleft, out, outleft);
}

void check_poison(const block &out, size_t room, const call_result &c) {
    qor_fuzz::check_poison(out, room, c, POISON, FAILED_CHARACTER_ROOM);
}

// Converts in (inleft bytes) into out (room bytes, poisoned) on the plain
// state and the same on every kernel's state, checks that all agree, and
// returns what the plain loop did.
call_result twin_call(twin &t, const block &in, size_t inleft, block &out, size_t room) {
    std::memset(out.bytes.get(), POISON, room);
    const call_result p = one_call(qor_sjis2004_iconv_reference, t.plain, &in, inleft, out, room);
    check_poison(out, room, p);
    for (int k = 0; k < QOR_KERNEL_COUNT; ++k) {
        if (t.kernel[k] == nullptr) {
            continue;
        }
        block in2(in.size);
        std::memcpy(in2.bytes.get(), in.bytes.get(), in.size);
        block out2(room);
        std::memset(out2.bytes.get(), POISON, room);
        g_kernel = k;
        const call_result c = one_call(through_kernel, t.kernel[k], &in2, inleft, out2, room);
        FUZZ_CHECK(c.result == p.result && c.error == p.error);
        FUZZ_CHECK(c.consumed == p.consumed && c.written == p.written);
        FUZZ_CHECK(same_bytes(out.bytes.get(), out2.bytes.get(), room));
        FUZZ_CHECK(same_state(t.kernel[k], t.plain));
    }
    return p;
}

// A reset request on every state.
void twin_reset(twin &t) {
    FUZZ_CHECK(qor_sjis2004_iconv_reference(t.plain, nullptr, nullptr, nullptr, nullptr) == 0);
    for (int k = 0; k < QOR_KERNEL_COUNT; ++k) {
        if (t.kernel[k] != nullptr) {
            g_kernel = k;
            FUZZ_CHECK(through_kernel(t.kernel[k], nullptr, nullptr, nullptr, nullptr) == 0);
            FUZZ_CHECK(same_state(t.kernel[k], t.plain));
        }
    }
}

icv_state *open_state(const setup &how) {
    icv_state *st = _icv_open_attr(how.flags, nullptr);
    FUZZ_CHECK(st != ICV_OPEN_FAILED);
    st->byte_order = how.big_endian ? 0 : 1;
    st->replacement_char = how.replacement;
    return st;
}

twin open_twin(const setup &how) {
    twin t{};
    t.plain = open_state(how);
    for (int k = 0; k < QOR_KERNEL_COUNT; ++k) {
        if (std::find(how.kernels.begin(), how.kernels.end(), k) != how.kernels.end()) {
            t.kernel[k] = open_state(how);
        }
    }
    return t;
}

void close_twin(twin &t) {
    _icv_close(t.plain);
    for (icv_state *st : t.kernel) {
        if (st != nullptr) {
            _icv_close(st);
        }
    }
}

// One call with exactly the room the reference output needs.
void check_one_call(const setup &how, const unsigned char *text, size_t n, const decoded &ref) {
    twin t = open_twin(how);
    block in(n);
    std::memcpy(in.bytes.get(), text, n);
    block out(ref.out.size());
    const call_result c = twin_call(t, in, n, out, out.size);
    const std::vector<unsigned char> expected = ref.out;
    FUZZ_CHECK(same_bytes(out.bytes.get(), expected.data(), c.written));
    if (ref.error == 0) {
        FUZZ_CHECK(c.result == ref.count && c.result == t.plain->non_identical_count);
        FUZZ_CHECK(c.consumed == n && c.written == out.size);
    } else {
        FUZZ_CHECK(c.result == static_cast<size_t>(-1) && c.error == ref.error);
        FUZZ_CHECK(c.consumed == ref.error_at && c.written == ref.out.size());
    }
    FUZZ_CHECK(t.plain->bom_written == (ref.bom_pending ? 0u : 1u));
    close_twin(t);
}

// The input offsets at which a call may end without changing the output.
std::vector<bool> allowed_splits(int flags, size_t n, const decoded &ref) {
    std::vector<bool> allowed(n + 1, true);
    if ((flags & ICV_FLAG_REPLACE_INVALID) != 0) {
        allowed.assign(n + 1, false);
        for (const unit &u : ref.units) {
            allowed[u.start] = true;
        }
        for (const unit &u : ref.units) {
            if (u.lone_lead) {
                allowed[u.start + u.length] = false;
            }
        }
        allowed[n] = true;
    } else if ((flags & ICV_RESTORE_HEX_MASK) != 0) {
        for (const unit &u : ref.units) {
            if (u.restored) {
                for (size_t i = 1; i < u.length; ++i) {
                    allowed[u.start + i] = false;
                }
            }
        }
    }
    return allowed;
}

void check_split_run(const setup &how, const unsigned char *text, size_t n,
                     const std::vector<plan_step> &plan, const decoded &ref) {
    const int flags = how.flags;
    std::vector<bool> boundary(n + 1, false);
    for (const unit &u : ref.units) {
        boundary[u.start] = true;
    }
    boundary[n] = true;
    if (ref.error != 0) {
        boundary[ref.error_at] = true;
    }
    const std::vector<bool> allowed = allowed_splits(flags, n, ref);
    // A reset may come where a call may end, but not right after a lead
    // byte that the illegal policy gave up alone: its trail byte then starts
    // what follows, as it would not in a text of its own.
    std::vector<bool> resettable = allowed;
    for (const unit &u : ref.units) {
        if (u.lone_lead) {
            resettable[u.start + u.length] = false;
        }
    }

    // Split points, from the plan, moved forward to the next allowed offset.
    std::vector<size_t> splits;
    size_t at = 0;
    for (size_t i = 0; i < plan.size() && at < n; ++i) {
        at += plan[i].split;
        while (at < n && !allowed[at]) {
            ++at;
        }
        if (at < n) {
            splits.push_back(at);
        }
    }
    splits.push_back(n);

    twin t = open_twin(how);
    icv_state *st = t.plain;
    std::vector<unsigned char> output;
    // Input offsets of the resets made: each starts the output afresh, with
    // the mark and little-endian.
    std::vector<size_t> resets;
    size_t cursor = 0;
    size_t next_split = 0;
    size_t window_end = splits[0];
    size_t step = 0;
    bool starved = false;  // the last call made no progress for lack of room
    int final_error = 0;
    size_t last_result = 0;
    bool any_e2big = false;
    for (size_t calls = 0;; ++calls) {
        FUZZ_CHECK(calls < 8 * n + 64);  // every call, or every other, moves on
        const plan_step &p =
            plan.empty() ? plan_step{1, 64, false, false} : plan[step++ % plan.size()];
        size_t room = starved ? (p.room < 64 ? 64 : p.room) : p.room;
        block in(window_end - cursor);
        std::memcpy(in.bytes.get(), text + cursor, in.size);
        block out(room);
        if (p.reset_first && resettable[cursor] && (resets.empty() || resets.back() != cursor)) {
            twin_reset(t);
            resets.push_back(cursor);
        }

        if (p.empty_call_first) {
            const call_result e = twin_call(t, in, 0, out, room);
            FUZZ_CHECK(e.result == st->non_identical_count && e.consumed == 0 && e.written == 0);
            for (size_t i = 0; i < room; ++i) {
                FUZZ_CHECK(out.bytes[i] == POISON);
            }
        }
        const call_result c = twin_call(t, in, in.size, out, room);
        const size_t r = c.result;
        const int error = c.error;
        const size_t consumed = c.consumed;
        const size_t inleft = in.size - consumed;
        output.insert(output.end(), out.bytes.get(), out.bytes.get() + c.written);
        cursor += consumed;
        FUZZ_CHECK(boundary[cursor]);

        if (r != static_cast<size_t>(-1)) {
            FUZZ_CHECK(r == st->non_identical_count);
            FUZZ_CHECK(inleft == 0);
            last_result = r;
            starved = false;
            if (window_end == n) {
                break;
            }
            window_end = splits[++next_split];
            continue;
        }
        if (error == E2BIG) {
            any_e2big = true;
            starved = consumed == 0;
            continue;
        }
        if (error == EINVAL) {
            // A lead byte ends the call's input; it stays for the next call.
            FUZZ_CHECK(inleft == 1 && qor_fuzz::is_lead(text[cursor]));
            FUZZ_CHECK((flags & ICV_FLAG_REPLACE_INVALID) == 0);
            if (window_end == n) {
                final_error = EINVAL;
                break;
            }
            window_end = splits[++next_split];
            starved = false;
            continue;
        }
        FUZZ_CHECK(error == EILSEQ);
        final_error = EILSEQ;
        break;
    }

    // The reference of a run with resets: the text before the first reset
    // as it is, and each part from a reset on as a text of its own.
    std::vector<unsigned char> expected = ref.out;
    uint64_t expected_count = ref.count;
    if (!resets.empty()) {
        const decoded first =
            reference_decode(text, resets[0], flags, true, how.replacement, how.big_endian);
        expected = first.out;
        expected_count = first.count;
        for (size_t i = 0; i < resets.size(); ++i) {
            const size_t from = resets[i];
            const size_t to = i + 1 < resets.size() ? resets[i + 1] : n;
            const decoded part = reference_decode(text + from, to - from, flags);
            expected.insert(expected.end(), part.out.begin(), part.out.end());
            expected_count += part.count;
        }
    }
    FUZZ_CHECK(output == expected);
    FUZZ_CHECK(final_error == ref.error);
    if (final_error != 0) {
        FUZZ_CHECK(cursor == ref.error_at);
    }
    // A hex text that fails for lack of room has been counted already and
    // is counted again on the retry; every other count happens once.
    const bool recounts = any_e2big && (flags & ICV_FLAG_NON_IDENTICAL_REPLACE_HEX) != 0 &&
                          (flags & ICV_FLAG_NON_IDENTICAL_DISCARD) == 0;
    if (recounts) {
        FUZZ_CHECK(st->non_identical_count >= expected_count);
    } else {
        FUZZ_CHECK(st->non_identical_count == expected_count);
    }
    if (final_error == 0) {
        FUZZ_CHECK(last_result == st->non_identical_count);
    }
    close_twin(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) {
        return 0;
    }
    const int flags = static_cast<int>(static_cast<uint32_t>(data[0]) | data[1] << 8 |
                                       data[2] << 16 | static_cast<uint32_t>(data[3]) << 24);
    static const uint32_t replacements[4] = {0xFFFD, '?', 0x3013, 0x20089};
    const setup how{flags, (data[4] & 0x20) != 0, replacements[data[4] >> 6],
                    qor_fuzz::kernels_to_run(data[2], QOR_KERNEL_COUNT, [](int k) {
                        return qor_sjis_utf16_kernel_of(k) != nullptr;
                    })};
    size_t k = (data[4] & 0x1F) % 17;
    size_t pos = 5;
    std::vector<plan_step> plan;
    for (; k > 0 && pos + 3 <= size; --k, pos += 3) {
        plan.push_back(
            {data[pos] + 1u, data[pos + 1], (data[pos + 2] & 1) != 0, (data[pos + 2] & 2) != 0});
    }
    const unsigned char *text = data + pos;
    const size_t n = size - pos;

    const decoded ref = reference_decode(text, n, flags, true, how.replacement, how.big_endian);
    if (!how.big_endian) {
        FUZZ_CHECK(qor_fuzz::hex_texts_well_formed(ref.out, ref.hex_texts));
    }
    check_one_call(how, text, n, ref);
    check_split_run(how, text, n, plan, ref);
    return 0;
}
