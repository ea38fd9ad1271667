#include "chain.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loader.hpp"
#include "qor/icv.h"

namespace qor::host {
namespace {

constexpr std::size_t failed_count = static_cast<std::size_t>(-1);
// Middle bytes per step: a step that stops short re-runs the first half on
// at most this much.
constexpr std::size_t middle_size = 16 * 1024;

// Bits of the flag word each half takes: illegal input is the first half's
// (only it reads the chain's input); hex text in the input becomes bytes of
// the output, which only the second half writes; a character without an
// identical mapping can be met by either.
constexpr int restore_bits = ICV_RESTORE_HEX_MASK;
constexpr int unmapped_bits = int{ICV_NON_IDENTICAL_POLICY_MASK} | int{ICV_FLAG_NON_IDENTICAL_FAIL};
constexpr int first_bits = ~restore_bits;
constexpr int second_bits = int{ICV_FLAG_NUL_IS_DATA} | unmapped_bits | restore_bits;

struct half {
    module mod;
    icv_state *st;
};

// Everything a half carries from one call to the next.
struct snapshot {
    icv_state state;
    esc_buffer history;
};

snapshot save(const half &h) {
    snapshot s{*h.st, {}};
    if (h.st->esc_history != nullptr) {
        s.history = *h.st->esc_history;
    }
    return s;
}

void restore(half &h, const snapshot &s) {
    esc_buffer *history = h.st->esc_history;
    *h.st = s.state;
    h.st->esc_history = history;
    if (history != nullptr) {
        *history = s.history;
    }
}

icv_report report_of(const half &h) {
    icv_report r{};
    if (h.mod.fn().report == nullptr || h.mod.fn().report(h.st, &r) != 0) {
        r = icv_report{};
    }
    return r;
}

// One call of a half on unsigned cursors; errno as the module left it.
struct step_result {
    std::size_t consumed;
    std::size_t written;
    int error;  // 0 when all input was taken
};

step_result step(half &h, const unsigned char *in, std::size_t inleft, unsigned char *out,
                 std::size_t outleft) {
    const unsigned char *p = in;
    unsigned char *o = out;
    std::size_t left = inleft;
    std::size_t room = outleft;
    errno = 0;
    const std::size_t r = h.mod.fn().iconv(h.st, &p, &left, &o, &room);
    const int error = r == failed_count ? (errno != 0 ? errno : EILSEQ) : 0;
    return {static_cast<std::size_t>(p - in), static_cast<std::size_t>(o - out), error};
}

qor_iconv_fault public_fault(const icv_fault &f, std::size_t offset_base, std::size_t output_base) {
    if (f.kind == ICV_FAULT_NONE) {
        return {};
    }
    return {static_cast<int>(f.kind), offset_base + f.offset, f.length, output_base + f.output};
}

}  // namespace

struct chain {
    half first;
    half second;
    int flags;
    std::vector<unsigned char> middle;
    std::uint64_t total = 0;
    qor_iconv_report last{};
};

void chain_deleter::operator()(chain *c) const noexcept {
    if (c != nullptr) {
        c->first.mod.fn().close(c->first.st);
        c->second.mod.fn().close(c->second.st);
        delete c;
    }
}

namespace {

std::optional<half> open_half(const char *tocode, const char *fromcode, const int *flags) {
    auto mod = module::load(tocode, fromcode);
    if (!mod) {
        return std::nullopt;
    }
    errno = 0;
    icv_state *st = flags != nullptr ? mod->fn().open_attr(*flags, nullptr) : mod->fn().open();
    if (st == ICV_OPEN_FAILED || st == nullptr) {
        const int error = errno != 0 ? errno : ELIBBAD;
        set_last_error(std::string("the module cannot open a conversion: ") + std::strerror(error));
        errno = error;
        return std::nullopt;
    }
    return half{std::move(*mod), st};
}

// What the second half makes of the middle bytes [0, size): it stops where
// the output is full or a character has no code. A U+FFFD in the middle is
// always the first half's replacement of illegal input (the family's
// decoders give it for nothing else), already counted there: under
// ICV_FLAG_REPLACE_INVALID the second half writes its own replacement for
// it, whatever its policy for characters without a code, and counts it once.
struct second_result {
    std::size_t consumed = 0;
    int error = 0;
    icv_report report{};    // offsets in middle bytes, outputs in output bytes of the step
    std::size_t extra = 0;  // replacements counted twice
};

void add_report(icv_report &into, const icv_report &r, std::size_t in_base, std::size_t out_base) {
    const auto place = [&](icv_fault &slot, const icv_fault &f) {
        if (slot.kind == ICV_FAULT_NONE && f.kind != ICV_FAULT_NONE) {
            slot = f;
            slot.offset += in_base;
            slot.output += out_base;
        }
    };
    place(into.first, r.first);
    place(into.first_unmapped, r.first_unmapped);
    into.illegal += r.illegal;
    into.truncated += r.truncated;
    into.unmapped += r.unmapped;
    into.substituted += r.substituted;
}

second_result run_second(chain &c, std::size_t size, unsigned char *out, std::size_t room,
                         std::size_t &written) {
    second_result result;
    static constexpr unsigned char fffd[] = {0xEF, 0xBF, 0xBD};
    const bool split = (c.first.st->flags & ICV_FLAG_REPLACE_INVALID) != 0;
    const unsigned char *m = c.middle.data();
    written = 0;
    while (result.consumed < size) {
        std::size_t end = size;
        if (split) {
            const void *hit = memmem(m + result.consumed, size - result.consumed, fffd, 3);
            end = hit != nullptr
                      ? static_cast<std::size_t>(static_cast<const unsigned char *>(hit) - m)
                      : size;
        }
        if (end > result.consumed) {
            const step_result s = step(c.second, m + result.consumed, end - result.consumed,
                                       out + written, room - written);
            add_report(result.report, report_of(c.second), result.consumed, written);
            result.consumed += s.consumed;
            written += s.written;
            if (s.error != 0) {
                result.error = s.error;
                return result;
            }
        }
        if (end == size) {
            break;
        }
        // The replacement: the second half's own, as without a policy.
        const int flags = c.second.st->flags;
        int plain = flags & ~unmapped_bits;
        c.second.mod.fn().iconvctl(c.second.st, ICV_CTL_SET_FLAGS, &plain);
        const step_result s = step(c.second, m + end, 3, out + written, room - written);
        int back = flags;
        c.second.mod.fn().iconvctl(c.second.st, ICV_CTL_SET_FLAGS, &back);
        if (s.error != 0) {
            result.error = s.error;
            return result;
        }
        ++result.extra;
        result.consumed += 3;
        written += s.written;
    }
    return result;
}

// Where a step's middle bytes may end when more input follows: before a
// tail that may begin hex text ("IL--" or "NI--" and two hex digits), which
// the second half restores only when it sees it whole.
std::size_t hex_safe_end(const unsigned char *m, std::size_t size) {
    const auto prefix_of_hex_text = [](const unsigned char *tail, std::size_t n) {
        for (const char *form : {"IL--", "NI--"}) {
            bool fits = true;
            for (std::size_t k = 0; k < n && fits; ++k) {
                const unsigned char c = tail[k];
                fits = k < 4 ? c == static_cast<unsigned char>(form[k])
                             : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
            }
            if (fits) {
                return true;
            }
        }
        return false;
    };
    for (std::size_t i = size > 5 ? size - 5 : 0; i < size; ++i) {
        if (prefix_of_hex_text(m + i, size - i)) {
            return i;
        }
    }
    return size;
}

// The input bytes, from where the first half stood at `from`, whose output
// is the first `limit` middle bytes; leaves the first half as it found it.
std::size_t input_for(chain &c, const snapshot &from, const unsigned char *in, std::size_t inleft,
                      std::size_t limit) {
    const snapshot now = save(c.first);
    restore(c.first, from);
    std::vector<unsigned char> scratch(limit + 1);
    const step_result s = step(c.first, in, inleft, scratch.data(), limit);
    restore(c.first, now);
    return s.consumed;
}

// The input bytes of the character at `in`: the fewest from which the first
// half makes output.
std::size_t character_length(chain &c, const unsigned char *in, std::size_t inleft) {
    const snapshot now = save(c.first);
    std::size_t length = 1;
    for (std::size_t n = 1; n <= inleft && n <= 16; ++n) {
        restore(c.first, now);
        unsigned char scratch[64];
        const step_result s = step(c.first, in, n, scratch, sizeof scratch);
        if (s.consumed == n && s.written > 0) {
            length = n;
            break;
        }
    }
    restore(c.first, now);
    return length;
}

}  // namespace

chain_ptr open_chain(const char *tocode, const char *fromcode, const int *flags) try {
    const int *first_flags = flags;
    const int *second_flags = flags;
    int f1 = 0, f2 = 0;
    if (flags != nullptr) {
        f1 = *flags & first_bits;
        f2 = *flags & second_bits;
        first_flags = &f1;
        second_flags = &f2;
    }
    auto first = open_half(chain_middle, fromcode, first_flags);
    if (!first) {
        return nullptr;
    }
    auto second = open_half(tocode, chain_middle, second_flags);
    if (!second) {
        const int error = errno;
        first->mod.fn().close(first->st);
        errno = error;
        return nullptr;
    }
    const int word = flags != nullptr ? *flags : first->st->flags | second->st->flags;
    chain_ptr c(new chain{std::move(*first), std::move(*second), word,
                          std::vector<unsigned char>(middle_size)});
    return c;
} catch (const std::bad_alloc &) {
    set_last_error("out of memory");
    errno = ENOMEM;
    return nullptr;
}

size_t chain_iconv(chain &c, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    c.last = qor_iconv_report{};
    if (inbuf == nullptr || *inbuf == nullptr) {
        // The decoders hold nothing back; the encoder may hold a letter, and
        // writes what returns its output to the initial state.
        c.first.mod.fn().iconv(c.first.st, nullptr, nullptr, nullptr, nullptr);
        return c.second.mod.fn().iconv(
            c.second.st, nullptr, nullptr,
            outbuf != nullptr ? reinterpret_cast<unsigned char **>(outbuf) : nullptr, outleft);
    }
    const auto *in0 = reinterpret_cast<const unsigned char *>(*inbuf);
    auto *out0 = reinterpret_cast<unsigned char *>(*outbuf);
    const unsigned char *in = in0;
    unsigned char *out = out0;
    std::size_t left = *inleft;
    std::size_t room = *outleft;
    icv_report rep{};
    std::uint64_t count = 0;
    int error = 0;
    icv_fault stop{};  // the fault at which the call stops
    try {
        while (left > 0 && error == 0) {
            const snapshot s1 = save(c.first);
            const snapshot s2 = save(c.second);
            const std::uint64_t n1 = c.first.st->non_identical_count;
            const std::uint64_t n2 = c.second.st->non_identical_count;
            const std::size_t in_base = static_cast<std::size_t>(in - in0);
            const std::size_t out_base = static_cast<std::size_t>(out - out0);
            // A step makes no more middle bytes than the output room can take
            // (a UTF-8 character gives at least one output byte for four), so
            // that a call with little room costs little.
            const std::size_t step_room = std::min(c.middle.size(), 4 * room + 32);
            step_result r1 = step(c.first, in, left, c.middle.data(), step_room);
            icv_report rep1 = report_of(c.first);
            std::size_t written = 0;
            const bool more = r1.error == E2BIG;
            const std::size_t usable = more && (c.second.st->flags & restore_bits) != 0
                                           ? hex_safe_end(c.middle.data(), r1.written)
                                           : r1.written;
            second_result r2 = run_second(c, usable, out, room, written);
            if (r2.consumed < r1.written) {
                // The second half stopped inside the step: the step is made
                // again on the input of the middle bytes it took, so that
                // the input consumed is that of the output written.
                restore(c.first, s1);
                restore(c.second, s2);
                r1 = step(c.first, in, left, c.middle.data(), r2.consumed);
                rep1 = report_of(c.first);
                const int second_error = r2.error;
                r2 = run_second(c, r1.written, out, room, written);
                r1.error = 0;
                r2.error = second_error;
            }
            // The second half's faults, placed in the input.
            const auto place = [&](icv_fault f) {
                if (f.kind != ICV_FAULT_NONE) {
                    const std::size_t at = input_for(c, s1, in, left, f.offset);
                    f.length = input_for(c, s1, in, left, f.offset + f.length) - at;
                    f.offset = at;
                }
                return f;
            };
            icv_report placed = r2.report;
            if (rep.first.kind == ICV_FAULT_NONE && rep1.first.kind == ICV_FAULT_NONE) {
                placed.first = place(placed.first);
            } else {
                placed.first = icv_fault{};
            }
            if (rep.first_unmapped.kind == ICV_FAULT_NONE &&
                rep1.first_unmapped.kind == ICV_FAULT_NONE) {
                placed.first_unmapped = place(placed.first_unmapped);
            } else {
                placed.first_unmapped = icv_fault{};
            }
            placed.unmapped -= std::min(placed.unmapped, r2.extra);
            // The first half's outputs are middle bytes: the output the step
            // started at stands for them.
            rep1.first.output = 0;
            rep1.first_unmapped.output = 0;
            add_report(rep, rep1, in_base, out_base);
            add_report(rep, placed, in_base, out_base);
            count += (c.first.st->non_identical_count - n1) +
                     (c.second.st->non_identical_count - n2) - r2.extra;
            in += r1.consumed;
            left -= r1.consumed;
            out += written;
            room -= written;
            if (r2.error != 0) {
                error = r2.error;
                if (error == EILSEQ) {
                    stop = icv_fault{ICV_FAULT_UNMAPPED, static_cast<std::size_t>(in - in0),
                                     character_length(c, in, left),
                                     static_cast<std::size_t>(out - out0)};
                }
            } else if (r1.error != 0 && r1.error != E2BIG) {
                error = r1.error;
                stop = rep1.first;
                stop.offset += in_base;
                stop.output = static_cast<std::size_t>(out - out0);
            }
        }
    } catch (const std::bad_alloc &) {
        error = ENOMEM;
    }
    *inbuf = reinterpret_cast<char *>(const_cast<unsigned char *>(in));
    *inleft = left;
    *outbuf = reinterpret_cast<char *>(out);
    *outleft = room;
    c.total += count;
    if (stop.kind != ICV_FAULT_NONE) {
        // The fault at the stop is `first` when nothing came before it.
        if (rep.first.kind == ICV_FAULT_NONE || rep.first.offset > stop.offset) {
            rep.first = stop;
        }
        if (stop.kind == ICV_FAULT_UNMAPPED && rep.first_unmapped.kind == ICV_FAULT_NONE) {
            rep.first_unmapped = stop;
        }
    }
    c.last = qor_iconv_report{public_fault(rep.first, 0, 0),
                              public_fault(rep.first_unmapped, 0, 0),
                              rep.illegal,
                              rep.truncated,
                              rep.unmapped,
                              rep.substituted};
    if (error != 0) {
        errno = error;
        return failed_count;
    }
    return static_cast<size_t>(count);
}

size_t chain_iconvstr(const char *tocode, const char *fromcode, const unsigned char *in,
                      size_t *inlen, unsigned char *out, size_t *outlen, int flags) try {
    auto first = module::load(chain_middle, fromcode);
    auto second = first ? module::load(tocode, chain_middle) : std::nullopt;
    if (!second) {
        return failed_count;
    }
    // Hex text, cut characters and replacements are the first half's; the
    // restore flag is the second half's, which reads the middle whole.
    const int first_flags = flags & ~int{ICV_FLAG_ILLEGAL_RESTORE_HEX};
    const int second_flags =
        int{ICV_FLAG_NUL_IS_DATA} | (flags & int{ICV_FLAG_ILLEGAL_RESTORE_HEX});
    // Six middle bytes an input byte at most: the hex text of an illegal one.
    std::vector<unsigned char> middle(6 * *inlen + 16);
    std::size_t in_left = *inlen;
    std::size_t middle_room = middle.size();
    const std::size_t r1 =
        first->fn().iconvstr(in, &in_left, middle.data(), &middle_room, first_flags);
    const int error1 = errno;
    if (r1 == failed_count && error1 != EILSEQ && error1 != EINVAL) {
        *inlen = in_left;
        errno = error1;
        return failed_count;
    }
    const std::size_t made = middle.size() - middle_room;
    std::size_t middle_left = made;
    const std::size_t room = *outlen;
    std::size_t out_left = room;
    const std::size_t r2 =
        second->fn().iconvstr(middle.data(), &middle_left, out, &out_left, second_flags);
    const int error2 = errno;
    *outlen = out_left;
    if (r2 == failed_count) {
        // The input of the middle bytes the second half took.
        std::size_t again = *inlen;
        std::size_t limit = made - middle_left;
        std::vector<unsigned char> scratch(limit + 1);
        first->fn().iconvstr(in, &again, scratch.data(), &limit, first_flags);
        *inlen = again;
        errno = error2;
        return failed_count;
    }
    *inlen = in_left;
    if (r1 == failed_count) {
        errno = error1;
        return failed_count;
    }
    // The second half counts again every U+FFFD of the first: one count.
    std::size_t replaced = 0;
    for (std::size_t i = 0; i + 2 < made; ++i) {
        replaced += middle[i] == 0xEF && middle[i + 1] == 0xBF && middle[i + 2] == 0xBD;
    }
    return r1 + r2 - std::min(r2, replaced);
} catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return failed_count;
}

icv_state *chain_first_state(chain &c) {
    return c.first.st;
}

std::uint64_t chain_non_identical_total(const chain &c) {
    return c.total;
}

int chain_ctl(chain &c, int request, int *arg) {
    if (request == ICV_CTL_SET_FLAGS && arg != nullptr) {
        int f1 = *arg & first_bits;
        int f2 = *arg & second_bits;
        if (c.first.mod.fn().iconvctl(c.first.st, ICV_CTL_SET_FLAGS, &f1) < 0 ||
            c.second.mod.fn().iconvctl(c.second.st, ICV_CTL_SET_FLAGS, &f2) < 0) {
            return -1;
        }
        c.flags = *arg;
        return 0;
    }
    if (request == ICV_CTL_GET_FLAGS && arg != nullptr) {
        *arg = c.flags;
        return c.flags;
    }
    // Any other request goes to both halves; the first half's answer stands.
    int copy = arg != nullptr ? *arg : 0;
    const int second =
        c.second.mod.fn().iconvctl(c.second.st, request, arg != nullptr ? &copy : nullptr);
    const int first = c.first.mod.fn().iconvctl(c.first.st, request, arg);
    if (second < 0) {
        return second;
    }
    c.flags = (c.first.st->flags & first_bits) | (c.second.st->flags & restore_bits);
    return first;
}

int chain_report(const chain &c, qor_iconv_report *report) {
    *report = c.last;
    return 0;
}

}  // namespace qor::host
