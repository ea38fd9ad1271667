// The UTF-8 module against its UTF-16 sibling: on the same random
// Shift_JIS-2004-like input, under every flag word, with control requests and
// resets in the middle of the stream, the UTF-8 module must give what the
// UTF-16 module gives re-encoded by the converter of module_pair.h (less the
// byte-order mark, which UTF-8 output never has): the same results, errno,
// input consumed and non-identical count. The UTF-16 module converts each
// window with ample room; the UTF-8 module gets random, mostly short rooms
// and is called again after each E2BIG, so its output must not depend on the
// room either.
//
// A restored byte is written raw into either output, which leaves the UTF-16
// output no longer whole units: calls made while a restore flag is set are
// compared in everything but their output bytes (restore_test.cpp checks
// those bytes).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "module_pair.h"

namespace {

using qor_test::bytes;
using qor_test::module;

using qor_test::hex;
using qor_test::utf16;
using qor_test::utf8;

// Codes of the kinds that matter, found by converting every pair once with
// the UTF-16 module: two units (above U+FFFF or composed), U+FFFD, others.
struct code_kinds {
    std::vector<bytes> two_units, unmapped, plain;
};

const code_kinds &kinds() {
    static const code_kinds k = [] {
        code_kinds r;
        module &m = utf16();
        for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
            if (lead >= 0xA0 && lead <= 0xDF) {
                continue;
            }
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                const bytes code{static_cast<unsigned char>(lead),
                                 static_cast<unsigned char>(trail)};
                unsigned char out[16];
                size_t inlen = 2;
                size_t outlen = sizeof out;
                if (trail == 0x7F ||
                    m.iconvstr(code.data(), &inlen, out, &outlen, 0) == static_cast<size_t>(-1)) {
                    continue;
                }
                const size_t n = sizeof out - outlen - 2;
                (n == 4                               ? r.two_units
                 : (out[2] == 0xFD && out[3] == 0xFF) ? r.unmapped
                                                      : r.plain)
                    .push_back(code);
            }
        }
        return r;
    }();
    return k;
}

bytes random_input(std::mt19937 &rng, size_t approx) {
    const code_kinds &k = kinds();
    static const char *const pieces[] = {"IL--82", "NI--41", "IL--FF", "IL--4", "NI--8g",
                                         "IL-",    "I",      "N",      "a\nb",  "\\~"};
    bytes in;
    while (in.size() < approx) {
        switch (rng() % 10) {
            case 0:
            case 1:
                for (size_t n = 1 + rng() % 30; n != 0; --n) {
                    in.push_back(static_cast<unsigned char>(rng() % 0x80));
                }
                break;
            case 2:
                in.push_back(static_cast<unsigned char>(0xA1 + rng() % 63));
                break;
            case 3:
            case 4: {
                const bytes &c = k.plain[rng() % k.plain.size()];
                in.insert(in.end(), c.begin(), c.end());
                break;
            }
            case 5: {
                const bytes &c = rng() % 2 ? k.two_units[rng() % k.two_units.size()]
                                           : k.unmapped[rng() % k.unmapped.size()];
                in.insert(in.end(), c.begin(), c.end());
                break;
            }
            case 6: {
                const std::string s = pieces[rng() % std::size(pieces)];
                in.insert(in.end(), s.begin(), s.end());
                break;
            }
            case 7:
                in.push_back(static_cast<unsigned char>("\x80\xA0\xFD\xFE\xFF"[rng() % 5]));
                break;
            case 8:
                in.insert(in.end(), {0x82, static_cast<unsigned char>(rng() % 0x40)});
                break;
            default:
                in.push_back(0x00);
                break;
        }
    }
    if (rng() % 3 == 0) {
        in.push_back(0x88);  // a lead byte at the end
    }
    return in;
}

struct outcome {
    size_t ret;
    int err;
    size_t consumed;
    bytes out;
};

// One window on the UTF-16 state, ample room; its output in UTF-8 (the mark
// that starts it after an open or a reset taken off).
outcome call_utf16(icv_state *st, const unsigned char *in, size_t len, bool &whole_units) {
    bytes buf(16 * len + 16);
    const unsigned char *ip = in;
    size_t il = len;
    unsigned char *op = buf.data();
    size_t ol = buf.size();
    // A restored byte goes out raw, before the mark when it is first.
    const bool mark_pending = st->bom_written == 0 && (st->flags & ICV_RESTORE_HEX_MASK) == 0;
    errno = 0;
    const size_t ret = utf16().iconv(st, &ip, &il, &op, &ol);
    outcome o{ret, errno, static_cast<size_t>(ip - in), {}};
    const unsigned char *p = buf.data();
    size_t n = static_cast<size_t>(op - p);
    if (mark_pending && n >= 2) {
        EXPECT_TRUE(p[0] == 0xFF && p[1] == 0xFE) << "no mark";
        p += 2;
        n -= 2;
    }
    whole_units = qor_test::utf16le_to_utf8(p, n, o.out);
    return o;
}

// The same window on the UTF-8 state in rooms of random size, called again
// after each E2BIG. The non-identical handler counts a character before it
// writes and keeps the count when the room is short, so under its policies
// the room is ample too.
outcome call_utf8(icv_state *st, const unsigned char *in, size_t len, std::mt19937 &rng) {
    outcome o{0, 0, 0, {}};
    size_t stuck = 0;
    const bool counts_tries = (st->flags & ICV_NON_IDENTICAL_POLICY_MASK) != 0;
    for (;;) {
        const size_t room = counts_tries ? 16 * len + 16
                            : stuck > 2  ? 64
                            : rng() % 2  ? rng() % 8
                                         : rng() % 64;
        bytes buf(room + 8, 0xEE);
        const unsigned char *ip = in + o.consumed;
        size_t il = len - o.consumed;
        unsigned char *op = buf.data();
        size_t ol = room;
        errno = 0;
        o.ret = utf8().iconv(st, &ip, &il, &op, &ol);
        o.err = errno;
        EXPECT_EQ(buf[room], 0xEE) << "wrote past the room";
        const size_t took = static_cast<size_t>(ip - (in + o.consumed));
        o.consumed += took;
        o.out.insert(o.out.end(), buf.data(), op);
        if (o.ret != static_cast<size_t>(-1) || o.err != E2BIG) {
            return o;
        }
        stuck = took == 0 && op == buf.data() ? stuck + 1 : 0;
    }
}

void control_both(icv_state *a, icv_state *b, std::mt19937 &rng) {
    const int request = 1 + static_cast<int>(rng() % 7);
    int arg_a = static_cast<int>(rng() % 2 ? rng() % 2 : rng() & 0x7F03);
    int arg_b = arg_a;
    errno = 0;
    const int ra = utf16().iconvctl(a, request, &arg_a);
    const int ea = errno;
    errno = 0;
    const int rb = utf8().iconvctl(b, request, &arg_b);
    EXPECT_EQ(ra, rb) << "request " << request;
    EXPECT_EQ(ea, errno) << "request " << request;
    EXPECT_EQ(arg_a, arg_b) << "request " << request;
}

// Every flag word of the nine bits, each on its own random stream.
TEST(Utf8Equivalence, EveryFlagWordWithControlRequestsResetsAndShortRooms) {
    const int bits[] = {ICV_FLAG_NUL_IS_DATA,
                        ICV_FLAG_REPLACE_INVALID,
                        ICV_FLAG_ILLEGAL_DISCARD,
                        ICV_FLAG_ILLEGAL_REPLACE_HEX,
                        ICV_FLAG_ILLEGAL_RESTORE_HEX,
                        ICV_FLAG_NON_IDENTICAL_DISCARD,
                        ICV_FLAG_NON_IDENTICAL_REPLACE_HEX,
                        ICV_FLAG_NON_IDENTICAL_RESTORE_HEX,
                        ICV_FLAG_NON_IDENTICAL_ALTERNATE};
    size_t compared_bytes = 0;
    for (unsigned word = 0; word < 512 && !HasFailure(); ++word) {
        int flags = 0;
        for (unsigned i = 0; i < 9; ++i) {
            flags |= (word >> i) & 1 ? bits[i] : 0;
        }
        std::mt19937 rng(word);
        const bytes input = random_input(rng, 200 + rng() % 800);
        icv_state *a = utf16().open_attr(flags, nullptr);
        icv_state *b = utf8().open_attr(flags, nullptr);
        ASSERT_NE(a, ICV_OPEN_FAILED);
        ASSERT_NE(b, ICV_OPEN_FAILED);
        size_t pos = 0;
        for (int step = 0; pos < input.size() && step < 1000 && !HasFailure(); ++step) {
            const unsigned what = rng() % 16;
            if (what == 0) {
                EXPECT_EQ(utf16().iconv(a, nullptr, nullptr, nullptr, nullptr),
                          utf8().iconv(b, nullptr, nullptr, nullptr, nullptr));
                continue;
            }
            if (what == 1) {
                control_both(a, b, rng);
                continue;
            }
            const size_t left = input.size() - pos;
            const size_t len = rng() % 3 == 0 ? left : std::min(left, size_t{1} + rng() % 40);
            const bool restoring = (b->flags & ICV_RESTORE_HEX_MASK) != 0;
            bool whole_units = false;
            const outcome x = call_utf16(a, input.data() + pos, len, whole_units);
            const outcome y = call_utf8(b, input.data() + pos, len, rng);
            const std::string where = "flags " + std::to_string(b->flags) + ", input " +
                                      hex(input) + ", window at " + std::to_string(pos) + " of " +
                                      std::to_string(len);
            EXPECT_EQ(x.ret, y.ret) << where;
            if (x.ret == static_cast<size_t>(-1)) {
                EXPECT_EQ(x.err, y.err) << where;
            }
            EXPECT_EQ(x.consumed, y.consumed) << where;
            EXPECT_EQ(a->non_identical_count, b->non_identical_count) << where;
            EXPECT_EQ(b->bom_written, 0u) << where;
            if (!restoring) {
                EXPECT_TRUE(whole_units) << where;
                EXPECT_EQ(hex(x.out), hex(y.out)) << where;
                compared_bytes += y.out.size();
            }
            pos += x.consumed;
            if (x.ret == static_cast<size_t>(-1) && x.consumed == 0) {
                pos += 1;  // step over what both refused
            }
        }
        utf16().close(a);
        utf8().close(b);
    }
    EXPECT_GT(compared_bytes, 50000u);  // the comparison did happen
}

// The one-shot conversion, whose private state makes the reset request
// itself: the same on both, in ample room; in short room a prefix of whole
// characters and E2BIG.
TEST(Utf8Equivalence, OneShotConversion) {
    std::mt19937 rng(0x1510);
    for (int round = 0; round < 400 && !HasFailure(); ++round) {
        const bytes input = random_input(rng, 1 + rng() % 200);
        // Restored bytes are raw in the output, which then cannot be read as
        // text to compare: the restore bit stays clear.
        const int flags = static_cast<int>(rng() & 0x7F03) & ~ICV_FLAG_ILLEGAL_RESTORE_HEX;
        bytes out16(16 * input.size() + 16);
        bytes out8(16 * input.size() + 16);
        size_t in16 = input.size();
        size_t in8 = input.size();
        size_t left16 = out16.size();
        size_t left8 = out8.size();
        errno = 0;
        const size_t r16 = utf16().iconvstr(input.data(), &in16, out16.data(), &left16, flags);
        const int e16 = errno;
        errno = 0;
        const size_t r8 = utf8().iconvstr(input.data(), &in8, out8.data(), &left8, flags);
        const std::string where = "flags " + std::to_string(flags) + ", input " + hex(input);
        EXPECT_EQ(r16, r8) << where;
        if (r16 == static_cast<size_t>(-1)) {
            EXPECT_EQ(e16, errno) << where;
        }
        EXPECT_EQ(in16, in8) << where;
        const size_t n16 = out16.size() - left16;
        bytes expected;
        if (n16 >= 2) {
            EXPECT_TRUE(out16[0] == 0xFF && out16[1] == 0xFE) << where;
            EXPECT_TRUE(qor_test::utf16le_to_utf8(out16.data() + 2, n16 - 2, expected)) << where;
        }
        const bytes got(out8.data(), out8.data() + (out8.size() - left8));
        EXPECT_EQ(hex(got), hex(expected)) << where;
        if (r8 == static_cast<size_t>(-1) || got.empty()) {
            continue;
        }
        // Short of room: what fits, and E2BIG.
        const size_t room = rng() % got.size();
        bytes small(room + 1, 0xEE);
        size_t inlen = input.size();
        size_t outlen = room;
        errno = 0;
        EXPECT_EQ(utf8().iconvstr(input.data(), &inlen, small.data(), &outlen, flags),
                  static_cast<size_t>(-1))
            << where << ", room " << room;
        EXPECT_EQ(errno, E2BIG) << where << ", room " << room;
        EXPECT_EQ(small[room], 0xEE);
        const size_t written = room - outlen;
        EXPECT_EQ(hex(bytes(small.data(), small.data() + written)),
                  hex(bytes(got.begin(), got.begin() + static_cast<long>(written))))
            << where << ", room " << room;
    }
}

}  // namespace
