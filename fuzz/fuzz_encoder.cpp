// Fuzz target: a module with Shift_JIS-2004 output (UTF-16 input, or UTF-8
// input when built with QOR_FUZZ_UTF8=1) under any flag word, output room
// and split of the input into calls, and the round trips.
//
// Input: 4 bytes flag word (little-endian), 1 byte plan length k (mod 17), k
// plan steps of 2 bytes (split step, output room), then the text.
// Each call gets its input and its output room in heap blocks of exactly
// that size, so AddressSanitizer catches any access past either.
//
// Checked on every call: the cursors stay within their blocks and agree with
// the counts; the plain loop, run beside the fast path on a state of its
// own, gives the same in every respect. Checked on the whole, against the
// reference encoder (with its own UTF-8 decoder): one call with ample room
// (and the reset request) gives its output, failure and count; the split
// run with its retries after E2BIG and EINVAL, and the reset request at the
// end, gives its output and failure. Splits go only where the reference says
// they change nothing: not inside a character or an illegal unit under
// ICV_FLAG_REPLACE_INVALID, never inside a restored form.
//
// Round trips: the text, encoded with the non-identical hex flag, decoded by
// the reference decoder with its restore flag, comes back (when it is valid
// input with no hex form of its own); and the same bytes read as
// Shift_JIS-2004, decoded with both hex flags and encoded back by the module
// (from UTF-8 when that is its input) with both restore flags, decode to the
// same text again.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "encoder_module.h"
#include "fuzz_call.h"
#include "fuzz_check.h"
#include "reference_decoder.h"
#include "reference_encoder.h"
#include "reference_utf8.h"

namespace {

using qor_fuzz::block;
using qor_fuzz::call_result;
using qor_fuzz::one_call;
using qor_fuzz::same_state;

#if QOR_FUZZ_UTF8
constexpr qor_fuzz::input_form form = qor_fuzz::input_form::utf8;
#else
constexpr qor_fuzz::input_form form = qor_fuzz::input_form::utf16;
#endif

// The same call on the fast path and on the plain loop, each on its state.
struct twin {
    icv_state *fast;
    icv_state *plain;
};

call_result twin_call(twin &t, const block *in, size_t inleft, block &out, size_t room) {
    block out2(room);
    const call_result c = one_call(_icv_iconv, t.fast, in, inleft, out, room);
    const call_result p = one_call(qor_module_iconv_reference, t.plain, in, inleft, out2, room);
    FUZZ_CHECK(c.result == p.result && c.error == p.error);
    FUZZ_CHECK(c.consumed == p.consumed && c.written == p.written);
    FUZZ_CHECK(same_bytes(out.bytes.get(), out2.bytes.get(), c.written));
    FUZZ_CHECK(same_state(t.fast, t.plain));
    return c;
}

twin open_twin(int flags) {
    twin t{_icv_open_attr(flags, nullptr), _icv_open_attr(flags, nullptr)};
    FUZZ_CHECK(t.fast != ICV_OPEN_FAILED && t.plain != ICV_OPEN_FAILED);
    return t;
}

void close_twin(twin &t) {
    _icv_close(t.fast);
    _icv_close(t.plain);
}

block copy_of(const unsigned char *p, size_t n) {
    block b(n);
    if (n != 0) {
        std::memcpy(b.bytes.get(), p, n);
    }
    return b;
}

// The reset request with output; E2BIG retried with more room.
void final_reset(twin &t, std::vector<unsigned char> &out) {
    for (size_t room = 0;; room += 1) {
        block o(room);
        const call_result c = twin_call(t, nullptr, 0, o, room);
        if (c.result != static_cast<size_t>(-1)) {
            out.insert(out.end(), o.bytes.get(), o.bytes.get() + c.written);
            return;
        }
        FUZZ_CHECK(c.error == E2BIG && room < 4);
    }
}

struct plan_step {
    unsigned split;
    size_t room;
};

void check_conversion(int flags, const std::vector<plan_step> &plan, const unsigned char *text,
                      size_t n) {
    const qor_fuzz::encoded ref = qor_fuzz::reference_encode(text, n, flags, form);

    // One call with ample room, then the reset request.
    {
        twin t = open_twin(flags);
        const block in = copy_of(text, n);
        block out(ref.out.size() + 8);
        const call_result c = twin_call(t, &in, n, out, out.size);
        std::vector<unsigned char> got(out.bytes.get(), out.bytes.get() + c.written);
        if (ref.error == 0) {
            FUZZ_CHECK(c.result == ref.count);
        } else {
            FUZZ_CHECK(c.result == static_cast<size_t>(-1) && c.error == ref.error);
            FUZZ_CHECK(c.consumed == ref.error_at);
        }
        final_reset(t, got);
        FUZZ_CHECK(got == ref.out);
        close_twin(t);
    }

    // The split run.
    twin t = open_twin(flags);
    std::vector<unsigned char> got;
    size_t at = 0;
    size_t end = 0;
    size_t step = 0;
    int error = 0;
    bool extend = true;
    for (;;) {
        if (extend && end < n) {
            // The next split, past the last one, where the reference allows one.
            end = plan.empty() ? n : std::min(n, end + plan[step % plan.size()].split);
            while (end < n && ref.no_split[end]) {
                ++end;
            }
        }
        extend = false;
        size_t room = plan.empty() ? 4096 : plan[step % plan.size()].room;
        ++step;
        const block in = copy_of(text + at, end - at);
        block out(room);
        const call_result c = twin_call(t, &in, end - at, out, room);
        got.insert(got.end(), out.bytes.get(), out.bytes.get() + c.written);
        at += c.consumed;
        if (c.result != static_cast<size_t>(-1)) {
            if (end == n) {
                break;
            }
            extend = true;
            continue;
        }
        if (c.error == E2BIG) {
            if (c.consumed == 0 && c.written == 0) {
                // No progress: the item needs more room than this step gives.
                block big(64);
                const block again = copy_of(text + at, end - at);
                const call_result d = twin_call(t, &again, end - at, big, 64);
                got.insert(got.end(), big.bytes.get(), big.bytes.get() + d.written);
                at += d.consumed;
                if (d.result != static_cast<size_t>(-1)) {
                    if (end == n) {
                        break;
                    }
                    extend = true;
                    continue;
                }
                if (d.error == E2BIG) {
                    FUZZ_CHECK(d.consumed != 0 || d.written != 0);
                    continue;
                }
                if (d.error == EINVAL && end < n) {
                    extend = true;  // take the next piece too
                    continue;
                }
                error = d.error;
                break;
            }
            continue;
        }
        if (c.error == EINVAL && end < n) {
            extend = true;
            continue;
        }
        error = c.error;
        break;
    }
    FUZZ_CHECK(error == ref.error);
    final_reset(t, got);
    FUZZ_CHECK(got == ref.out);
    close_twin(t);
}

// Whether "IL--" or "NI--" stands in the text (units of unit_size bytes,
// little-endian).
bool has_hex_prefix(const std::vector<unsigned char> &text, size_t unit_size) {
    for (size_t i = 0; i + 4 * unit_size <= text.size(); i += unit_size) {
        auto u = [&](size_t k) {
            const size_t at = i + unit_size * k;
            return unit_size == 1 ? text[at] : text[at] | (text[at + 1] << 8);
        };
        if (((u(0) == 'I' && u(1) == 'L') || (u(0) == 'N' && u(1) == 'I')) && u(2) == '-' &&
            u(3) == '-') {
            return true;
        }
    }
    return false;
}

void put_utf16(std::vector<unsigned char> &out, uint32_t cp) {
    auto unit = [&](uint32_t u) {
        out.push_back(static_cast<unsigned char>(u));
        out.push_back(static_cast<unsigned char>(u >> 8));
    };
    if (cp > 0xFFFF) {
        unit(0xD800 + ((cp - 0x10000) >> 10));
        unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
        unit(cp);
    }
}

// Well-formed UTF-8 as UTF-16LE, by the reference UTF-8 decoder.
std::vector<unsigned char> utf8_to_utf16(const std::vector<unsigned char> &text) {
    std::vector<unsigned char> out;
    for (size_t at = 0; at < text.size();) {
        const qor_fuzz::utf8_item it = qor_fuzz::reference_utf8_item(&text[at], text.size() - at);
        FUZZ_CHECK(it.kind == qor_fuzz::utf8_item::character);
        put_utf16(out, it.cp);
        at += it.length;
    }
    return out;
}

// Well-formed UTF-16LE as UTF-8.
std::vector<unsigned char> utf16_to_utf8(const unsigned char *p, size_t n) {
    std::vector<unsigned char> out;
    for (size_t at = 0; at + 1 < n; at += 2) {
        uint32_t cp = p[at] | (p[at + 1] << 8);
        if (cp >= 0xD800 && cp <= 0xDBFF && at + 3 < n) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + ((p[at + 2] | (p[at + 3] << 8)) - 0xDC00);
            at += 2;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<unsigned char>(cp));
        } else if (cp < 0x800) {
            out.insert(out.end(), {static_cast<unsigned char>(0xC0 | (cp >> 6)),
                                   static_cast<unsigned char>(0x80 | (cp & 0x3F))});
        } else if (cp < 0x10000) {
            out.insert(out.end(), {static_cast<unsigned char>(0xE0 | (cp >> 12)),
                                   static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)),
                                   static_cast<unsigned char>(0x80 | (cp & 0x3F))});
        } else {
            out.insert(out.end(), {static_cast<unsigned char>(0xF0 | (cp >> 18)),
                                   static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)),
                                   static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)),
                                   static_cast<unsigned char>(0x80 | (cp & 0x3F))});
        }
    }
    return out;
}

// Module encoding of a whole text in one call with ample room, and the reset.
std::vector<unsigned char> module_encode(const std::vector<unsigned char> &text, int flags) {
    twin t = open_twin(flags);
    const block in = copy_of(text.data(), text.size());
    block out(12 * text.size() + 8);
    const call_result c = twin_call(t, &in, text.size(), out, out.size);
    FUZZ_CHECK(c.result != static_cast<size_t>(-1));
    std::vector<unsigned char> got(out.bytes.get(), out.bytes.get() + c.written);
    final_reset(t, got);
    close_twin(t);
    return got;
}

void check_round_trips(const unsigned char *text, size_t n) {
    // The input form through Shift_JIS-2004 and back to UTF-16. Characters
    // without a code come back through their hex text as the input's bytes,
    // which is UTF-16 only for UTF-16 input.
    const bool utf8 = form == qor_fuzz::input_form::utf8;
    const std::vector<unsigned char> t(text, text + n - (utf8 ? 0 : n % 2));
    const bool le = utf8 || !(t.size() >= 2 && t[0] == 0xFE && t[1] == 0xFF);
    const qor_fuzz::encoded sjis =
        qor_fuzz::reference_encode(t.data(), t.size(), ICV_FLAG_NON_IDENTICAL_REPLACE_HEX, form);
    if (le && sjis.error == 0 && !has_hex_prefix(t, utf8 ? 1 : 2) && (!utf8 || sjis.count == 0)) {
        FUZZ_CHECK(module_encode(t, ICV_FLAG_NON_IDENTICAL_REPLACE_HEX) == sjis.out);
        // A space first puts the mark in front of what is restored.
        std::vector<unsigned char> b = {' '};
        b.insert(b.end(), sjis.out.begin(), sjis.out.end());
        const qor_fuzz::decoded back =
            qor_fuzz::reference_decode(b.data(), b.size(), ICV_FLAG_NON_IDENTICAL_RESTORE_HEX);
        std::vector<unsigned char> want = {0xFF, 0xFE, ' ', 0};
        const bool marked = utf8 ? t.size() >= 3 && t[0] == 0xEF && t[1] == 0xBB && t[2] == 0xBF
                                 : t.size() >= 2 && t[0] == 0xFF && t[1] == 0xFE;
        const std::vector<unsigned char> rest(t.begin() + (marked ? (utf8 ? 3 : 2) : 0), t.end());
        const std::vector<unsigned char> units = utf8 ? utf8_to_utf16(rest) : rest;
        want.insert(want.end(), units.begin(), units.end());
        FUZZ_CHECK(back.error == 0 && back.out == want);
    }
    // Shift_JIS-2004 through UTF-16 (and UTF-8): what decodes to a text
    // decodes to it again after the way back (the bytes themselves may change only where
    // a base letter and its mark meet, or at 81 AD-81 AF).
    const std::vector<unsigned char> bytes(text, text + n);
    for (size_t i = 0; i + 1 < n; ++i) {
        if (text[i] == 0x81 && text[i + 1] >= 0xAD && text[i + 1] <= 0xAF) {
            return;  // decodes to an ASCII character, which may make a hex form
        }
    }
    const int hex = ICV_FLAG_ILLEGAL_REPLACE_HEX | ICV_FLAG_NON_IDENTICAL_REPLACE_HEX;
    const qor_fuzz::decoded u = qor_fuzz::reference_decode(text, n, hex);
    std::vector<unsigned char> plain(text, text + n);
    for (unsigned char &c : plain) {
        c = c < 0x80 ? c : 0;
    }
    std::string ascii(plain.begin(), plain.end());
    if (u.error != 0 || ascii.find("IL--") != std::string::npos ||
        ascii.find("NI--") != std::string::npos) {
        return;
    }
    // The decoder's UTF-16 (its mark first), or that text as UTF-8.
    const std::vector<unsigned char> input = !utf8 ? u.out
                                             : u.out.size() >= 2
                                                 ? utf16_to_utf8(u.out.data() + 2, u.out.size() - 2)
                                                 : std::vector<unsigned char>{};
    const std::vector<unsigned char> back =
        module_encode(input, ICV_FLAG_ILLEGAL_RESTORE_HEX | ICV_FLAG_NON_IDENTICAL_RESTORE_HEX);
    const qor_fuzz::decoded again = qor_fuzz::reference_decode(back.data(), back.size(), hex);
    FUZZ_CHECK(again.error == 0 && again.out == u.out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qor_fuzz::reader r{data, size};
    const int flags = static_cast<int>(r.word(4));
    std::vector<plan_step> plan(r.byte() % 17);
    for (plan_step &s : plan) {
        s.split = 1 + r.byte();
        s.room = r.byte();
    }
    check_conversion(flags, plan, r.p, r.left);
    check_round_trips(r.p, r.left);
    return 0;
}
