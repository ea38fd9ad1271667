// Fuzz target: the UTF-16 to EUC-JIS-2004 module (fuzz_euc_encoder) or the
// UTF-16 to ISO-2022-JP-2004 module (fuzz_iso2022jp_encoder, built with
// QOR_FUZZ_ISO2022JP), or the UTF-8 module to either (built with
// QOR_FUZZ_UTF8), under any flag word but the restore flags, output room and
// split of the input into calls.
//
// Input: 4 bytes flag word (little-endian), 1 byte plan length k (mod 17), k
// plan steps of 2 bytes (split step, output room), then the UTF-16 (or UTF-8)
// text.
//
// Checked on every call: the cursors stay within their blocks; the plain
// loop, run beside the fast path on a state of its own, gives the same in
// every respect. Checked on the whole: the output of the split run, with
// its retries after E2BIG and EINVAL and the reset request at the end, read
// back by a reader of the form written here, is the reference encoder's
// (whose Shift_JIS-2004 bytes are read the same way, positions from the
// reference decoder), with its failure, and its count when no call ran out
// of room. ISO-2022-JP output also
// keeps its designations short: none repeats the set in force, line ends
// are in ASCII, and it ends in ASCII.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encoder_module.h"
#include "fuzz_call.h"
#include "fuzz_check.h"
#include "reference_decoder.h"
#include "reference_encoder.h"

namespace {

using qor_fuzz::block;
using qor_fuzz::call_result;
using qor_fuzz::one_call;

#if defined(QOR_FUZZ_ISO2022JP)
constexpr bool iso = true;
#else
constexpr bool iso = false;
#endif
#if defined(QOR_FUZZ_UTF8)
constexpr qor_fuzz::input_form text_form = qor_fuzz::input_form::utf8;
#else
constexpr qor_fuzz::input_form text_form = qor_fuzz::input_form::utf16;
#endif

// One item of the output: a single byte (ASCII or Roman), a halfwidth
// katakana, or a position (plane, row, cell).
struct item {
    unsigned kind, a, b, c;
    bool operator==(const item &o) const {
        return kind == o.kind && a == o.a && b == o.b && c == o.c;
    }
};

std::vector<item> read_sjis(const std::vector<unsigned char> &s) {
    std::vector<item> r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (qor_fuzz::is_lead(s[i]) && i + 1 < s.size()) {
            const qor_fuzz::position p = qor_fuzz::locate(s[i], s[i + 1]);
            r.push_back({2, static_cast<unsigned>(p.plane), p.row, p.cell});
            ++i;
        } else {
            r.push_back({s[i] < 0x80 ? 0u : 1u, s[i], 0, 0});
        }
    }
    return r;
}

std::vector<item> read_euc(const std::vector<unsigned char> &s) {
    std::vector<item> r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] < 0x80) {
            r.push_back({0, s[i], 0, 0});
        } else if (s[i] == 0x8E) {
            FUZZ_CHECK(i + 1 < s.size() && s[i + 1] >= 0xA1 && s[i + 1] <= 0xDF);
            r.push_back({1, s[++i], 0, 0});
        } else {
            const unsigned plane = s[i] == 0x8F ? 2 : 1;
            i += plane - 1;
            FUZZ_CHECK(i + 1 < s.size() && s[i] >= 0xA1 && s[i] <= 0xFE && s[i + 1] >= 0xA1 &&
                       s[i + 1] <= 0xFE);
            r.push_back({2, plane, s[i] - 0xA0u, s[i + 1] - 0xA0u});
            ++i;
        }
    }
    return r;
}

// Reads ISO-2022-JP-2004 output and checks its designations.
std::vector<item> read_iso(const std::vector<unsigned char> &s) {
    enum { ascii, roman, jisx0208, plane1, plane2 } set = ascii;
    std::vector<item> r;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == 0x1B) {
            const auto at = [&](const char *e) {
                return s.size() - i >= std::strlen(e) && std::memcmp(&s[i], e, std::strlen(e)) == 0;
            };
            const auto before = set;
            size_t n = 3;
            if (at("\x1b(B")) {
                set = ascii;
            } else if (at("\x1b(J")) {
                set = roman;
            } else if (at("\x1b$B")) {
                set = jisx0208;
            } else if (at("\x1b$(Q")) {
                set = plane1, n = 4;
            } else if (at("\x1b$(P")) {
                set = plane2, n = 4;
            } else {
                FUZZ_CHECK(false);  // no other escape sequence is written
            }
            FUZZ_CHECK(set != before);
            i += n;
            continue;
        }
        FUZZ_CHECK(s[i] < 0x80);
        if (set == ascii || set == roman) {
            // Roman only for replacements: hex text and '?', alike in both.
            FUZZ_CHECK(set == ascii || (s[i] != 0x5C && s[i] != 0x7E));
            r.push_back({0, s[i++], 0, 0});
            continue;
        }
        FUZZ_CHECK(s[i] != '\n' && s[i] != '\r' && i + 1 < s.size());
        r.push_back({2, set == plane2 ? 2u : 1u, s[i] - 0x20u, s[i + 1] - 0x20u});
        i += 2;
    }
    FUZZ_CHECK(set == ascii);
    return r;
}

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
    FUZZ_CHECK(qor_fuzz::same_state(t.fast, t.plain));
    return c;
}

block copy_of(const unsigned char *p, size_t n) {
    block b(n);
    if (n != 0) {
        std::memcpy(b.bytes.get(), p, n);
    }
    return b;
}

struct plan_step {
    unsigned split;
    size_t room;
};

void check(int flags, const std::vector<plan_step> &plan, const unsigned char *text, size_t n) {
    const qor_fuzz::encoded ref = qor_fuzz::reference_encode(text, n, flags, text_form, !iso);
    twin t{_icv_open_attr(flags, nullptr), _icv_open_attr(flags, nullptr)};
    FUZZ_CHECK(t.fast != ICV_OPEN_FAILED && t.plain != ICV_OPEN_FAILED);
    std::vector<unsigned char> got;
    size_t at = 0, end = 0, step = 0;
    int error = 0;
    uint64_t count = 0;
    bool extend = true;
    bool short_of_room = false;
    for (size_t extra = 0;;) {
        if (extend && end < n) {
            end = plan.empty() ? n : std::min(n, end + plan[step % plan.size()].split);
            while (end < n && ref.no_split[end]) {
                ++end;
            }
        }
        extend = false;
        const size_t room = (plan.empty() ? 4096 : plan[step % plan.size()].room) + extra;
        ++step;
        const block in = copy_of(text + at, end - at);
        block out(room);
        const call_result c = twin_call(t, &in, end - at, out, room);
        got.insert(got.end(), out.bytes.get(), out.bytes.get() + c.written);
        at += c.consumed;
        short_of_room |= c.result == static_cast<size_t>(-1) && c.error == E2BIG;
        // No progress after E2BIG: the item needs more room than the plan gives.
        extra = c.result == static_cast<size_t>(-1) && c.error == E2BIG && c.consumed == 0 &&
                        c.written == 0
                    ? extra + 8
                    : 0;
        if (c.result != static_cast<size_t>(-1)) {
            count = c.result;
            if (end == n) {
                break;
            }
            extend = true;
        } else if (c.error == EINVAL && end < n) {
            extend = true;
        } else if (c.error != E2BIG) {
            error = c.error;
            count = t.fast->non_identical_count;
            break;
        }
    }
    for (size_t room = 0;; ++room) {
        block o(room);
        const call_result c = twin_call(t, nullptr, 0, o, room);
        if (c.result != static_cast<size_t>(-1)) {
            got.insert(got.end(), o.bytes.get(), o.bytes.get() + c.written);
            break;
        }
        FUZZ_CHECK(c.error == E2BIG && room < 10);  // a letter with ESC $ ( Q, then ESC ( B
    }
    FUZZ_CHECK(error == ref.error);
    // A replacement that failed for room was counted, and is counted again
    // when it is written: the count is the reference's only without E2BIG.
    FUZZ_CHECK(count == ref.count || short_of_room);
    // An ESC character of the text goes out as it is (as in other encoders
    // of the form), and ISO-2022-JP output holding one cannot be read back.
    const bool esc_in_text = std::find(ref.out.begin(), ref.out.end(), 0x1B) != ref.out.end();
    if (!(iso && esc_in_text)) {
        FUZZ_CHECK((iso ? read_iso(got) : read_euc(got)) == read_sjis(ref.out));
    }
    _icv_close(t.fast);
    _icv_close(t.plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qor_fuzz::reader r{data, size};
    // Restored bytes go out as they are, in no form that can be read back.
    const int flags = static_cast<int>(r.word(4)) & ~ICV_RESTORE_HEX_MASK;
    std::vector<plan_step> plan(r.byte() % 17);
    for (plan_step &s : plan) {
        s.split = 1 + r.byte();
        s.room = r.byte();
    }
    check(flags, plan, r.p, r.left);
    return 0;
}
