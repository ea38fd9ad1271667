// _icv_iconv runs common characters on a kernel of the fast path; the plain
// loop, qor_sjis2004_iconv_reference, is the behaviour every kernel must keep.
// The same tests run on the unit of every Unicode form (one executable each).
// Each test runs once on every kernel, paired with every kernel of the
// module's writer (by name, through qor_sjis2004_iconv_kernels; a kernel
// this CPU cannot run is skipped), makes
// the same calls on two states, one through the kernel and one through the
// plain loop, and compares everything a caller can see: result, errno, the
// four cursors, every byte of the output buffer (also past the output cursor)
// and all fields of the state.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kernel.h"
#include "sjis_decoder.h"
#include "x0213_tables.h"

namespace {

using bytes = std::vector<unsigned char>;
using convert_fn = size_t (*)(icv_state *, const unsigned char **, size_t *, unsigned char **,
                              size_t *);

struct state_deleter {
    void operator()(icv_state *st) const { _icv_close(st); }
};
using state_ptr = std::unique_ptr<icv_state, state_deleter>;

constexpr int ERRNO_SENTINEL = 9999;
constexpr unsigned char FILL = 0xEE;
constexpr size_t GUARD = 16;

struct outcome {
    size_t ret;
    int err;
    size_t consumed;
    size_t inleft;
    size_t produced;
    size_t outleft;
    bytes buffer;  // the whole output room and a guard behind it
    icv_state state;
};

outcome call(convert_fn fn, icv_state *st, const unsigned char *in, size_t len, size_t room) {
    bytes buf(room + GUARD, FILL);
    const unsigned char *ip = in;
    size_t il = len;
    unsigned char *op = buf.data();
    size_t ol = room;
    errno = ERRNO_SENTINEL;
    size_t ret = fn(st, &ip, &il, &op, &ol);
    int err = errno;
    return {ret,
            err,
            static_cast<size_t>(ip - in),
            il,
            static_cast<size_t>(op - buf.data()),
            ol,
            std::move(buf),
            *st};
}

std::string describe(const outcome &o) {
    return "ret=" + std::to_string(static_cast<long long>(o.ret)) +
           " errno=" + std::to_string(o.err) + " consumed=" + std::to_string(o.consumed) +
           " inleft=" + std::to_string(o.inleft) + " produced=" + std::to_string(o.produced) +
           " outleft=" + std::to_string(o.outleft) + " bom=" + std::to_string(o.state.bom_written) +
           " count=" + std::to_string(o.state.non_identical_count);
}

// Both sides of one comparison: a state for the fast path, one for the plain loop.
// The kernel under test and the writer's kernel it runs with: the name of
// every test ends in them (the writer's only when it has more than one).
int g_kernel = QOR_KERNEL_PORTABLE;
int g_writer_kernel = 0;

size_t through_kernel(icv_state *st, const unsigned char **in, size_t *inleft, unsigned char **out,
                      size_t *outleft) {
    return qor_sjis2004_iconv_kernels(g_kernel, g_writer_kernel, st, in, inleft, out, outleft);
}

bool same_state(const icv_state &a, const icv_state &b) {
    return a.shift_state == b.shift_state && a.bom_written == b.bom_written &&
           a.byte_order == b.byte_order && a.non_identical_count == b.non_identical_count &&
           a.flags == b.flags && a.replacement_char == b.replacement_char &&
           a.query_word == b.query_word && a.string_mode == b.string_mode &&
           a.esc_history == b.esc_history;
}

struct pair_of_states {
    state_ptr fast;
    state_ptr plain;
    convert_fn fast_fn = through_kernel;

    explicit pair_of_states(int flags, int32_t byte_order = 1)
        : fast(_icv_open_attr(flags, nullptr)), plain(_icv_open_attr(flags, nullptr)) {
        fast->byte_order = byte_order;
        plain->byte_order = byte_order;
    }

    // One call on each side; fails the test on any difference and returns the outcome.
    outcome both(const unsigned char *in, size_t len, size_t room, const std::string &what) {
        outcome f = call(fast_fn, fast.get(), in, len, room);
        outcome p = call(qor_sjis2004_iconv_reference, plain.get(), in, len, room);
        const bool same = f.ret == p.ret && f.err == p.err && f.consumed == p.consumed &&
                          f.inleft == p.inleft && f.produced == p.produced &&
                          f.outleft == p.outleft && f.buffer == p.buffer &&
                          same_state(f.state, p.state);
        EXPECT_TRUE(same) << what << "\n fast:  " << describe(f) << "\n plain: " << describe(p);
        return f;
    }

    void reset() {
        fast_fn(fast.get(), nullptr, nullptr, nullptr, nullptr);
        qor_sjis2004_iconv_reference(plain.get(), nullptr, nullptr, nullptr, nullptr);
    }
};

std::string hex(const bytes &in) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : in) {
        s += digits[c >> 4];
        s += digits[c & 15];
        s += ' ';
    }
    return s;
}

// ---- Inputs ---------------------------------------------------------------

struct code_lists {
    std::vector<bytes> bmp, nonbmp, composed, unmapped;
};

// Double-byte codes by what their table entry says.
const code_lists &codes() {
    static const code_lists lists = [] {
        code_lists l;
        for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
            if (lead >= 0xA0 && lead <= 0xDF) {
                continue;
            }
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                if (trail == 0x7F) {
                    continue;
                }
                uint16_t e16 = sjtoe16_x0213(lead, trail);
                uint16_t v = lead >= 0xF0 ? _qor_tbl_jisx0213p2_to_ucs2[x0213_plane2_index(e16)]
                                          : _qor_tbl_jisx0208_to_ucs2[x0213_plane1_index(e16)];
                bytes code{static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
                if (v == X0213_NO_CHARACTER) {
                    l.unmapped.push_back(code);
                } else if (x0213_is_nonbmp_marker(v)) {
                    l.nonbmp.push_back(code);
                } else if (v == X0213_COMPOSED) {
                    l.composed.push_back(code);
                } else {
                    l.bmp.push_back(code);
                }
            }
        }
        return l;
    }();
    return lists;
}

// Text made of runs that reach every route of both paths: ASCII and kana runs
// of any length (across 16-byte blocks), double-byte codes of every kind, hex
// text (whole, cut short, with bad digits), illegal bytes and bad trail bytes,
// and sometimes a lead byte at the very end.
bytes structured_text(std::mt19937 &rng, size_t approx_len) {
    const code_lists &c = codes();
    auto pick = [&](const std::vector<bytes> &v) { return v[rng() % v.size()]; };
    static const std::string ascii_chars = "abcINL-0123456789ABCDEF \n\\~\x01";
    static const char *const hex_forms[] = {"IL--41", "NI--82", "IL--FF", "NI--A0",
                                            "IL--4",  "IL--4g", "NI-82",  "IL--",
                                            "NI",     "I",      "IL--ab"};
    bytes out;
    while (out.size() < approx_len) {
        switch (rng() % 12) {
            case 0:
            case 1:
            case 2: {
                size_t n = 1 + rng() % 40;
                for (size_t i = 0; i < n; ++i) {
                    out.push_back(
                        static_cast<unsigned char>(ascii_chars[rng() % ascii_chars.size()]));
                }
                break;
            }
            case 3: {
                size_t n = 1 + rng() % 40;
                for (size_t i = 0; i < n; ++i) {
                    out.push_back(static_cast<unsigned char>(0xA1 + rng() % 63));
                }
                break;
            }
            case 4:
            case 5:
            case 6: {
                size_t n = 1 + rng() % 12;
                for (size_t i = 0; i < n; ++i) {
                    bytes code = pick(c.bmp);
                    out.insert(out.end(), code.begin(), code.end());
                }
                break;
            }
            case 7: {
                bytes code = pick(rng() % 2 ? c.nonbmp : c.composed);
                out.insert(out.end(), code.begin(), code.end());
                break;
            }
            case 8: {
                bytes code = pick(c.unmapped);
                out.insert(out.end(), code.begin(), code.end());
                break;
            }
            case 9: {
                std::string s = hex_forms[rng() % std::size(hex_forms)];
                out.insert(out.end(), s.begin(), s.end());
                break;
            }
            case 10: {
                static const unsigned char illegal[] = {0x80, 0xA0, 0xFD, 0xFE, 0xFF};
                out.push_back(illegal[rng() % std::size(illegal)]);
                break;
            }
            default: {
                static const unsigned char bad_trail[] = {0x00, 0x3F, 0x7F, 0xFD, 0x0A, 0x41};
                out.push_back(0x82);
                unsigned char t = bad_trail[rng() % std::size(bad_trail)];
                out.push_back(t == 0x41 ? 0x82 : t);  // 0x82 0x82 is a character, kept for variety
                break;
            }
        }
    }
    if (rng() % 4 == 0) {
        out.push_back(0x88);
    }
    return out;
}

bytes random_bytes(std::mt19937 &rng, size_t len) {
    bytes out(len);
    for (unsigned char &b : out) {
        b = static_cast<unsigned char>(rng());
    }
    return out;
}

// Drives a whole input through many calls: random input windows, random
// output room (often too little), resets now and then. After a failure the
// next call either retries with more room or steps over a byte, as callers do.
void drive(pair_of_states &s, const bytes &input, std::mt19937 &rng, const std::string &what) {
    size_t pos = 0;
    int guard = 0;
    while (pos < input.size() && ++guard < 100000) {
        if (rng() % 64 == 0) {
            s.reset();
        }
        const size_t left = input.size() - pos;
        size_t len = rng() % 3 == 0 ? left : std::min(left, static_cast<size_t>(rng() % 64));
        size_t room;
        switch (rng() % 4) {
            case 0:
                room = rng() % 8;
                break;
            case 1:
                room = rng() % 64;
                break;
            default:
                room = 2 * len + 2 + rng() % 16;
                break;
        }
        outcome o = s.both(input.data() + pos, len, room,
                           what + " at offset " + std::to_string(pos) + ", " + std::to_string(len) +
                               " bytes, room " + std::to_string(room));
        if (::testing::Test::HasFailure()) {
            return;
        }
        pos += o.consumed;
        if (o.ret == static_cast<size_t>(-1) && o.consumed == 0 && o.err != E2BIG) {
            pos += 1;  // step over what the call refused
        }
    }
}

struct flag_case {
    const char *name;
    int flags;
};

const flag_case flag_cases[] = {
    {"none", 0},
    {"replace_invalid", ICV_FLAG_REPLACE_INVALID},
    {"illegal_discard", ICV_FLAG_ILLEGAL_DISCARD},
    {"illegal_replace_hex", ICV_FLAG_ILLEGAL_REPLACE_HEX},
    {"illegal_restore_hex", ICV_FLAG_ILLEGAL_RESTORE_HEX},
    {"non_identical_restore_hex", ICV_FLAG_NON_IDENTICAL_RESTORE_HEX},
    {"both_restore", ICV_RESTORE_HEX_MASK},
    {"non_identical_discard", ICV_FLAG_NON_IDENTICAL_DISCARD},
    {"non_identical_replace_hex", ICV_FLAG_NON_IDENTICAL_REPLACE_HEX},
    {"non_identical_alternate", ICV_FLAG_NON_IDENTICAL_ALTERNATE},
    {"discard_both", ICV_FLAG_ILLEGAL_DISCARD | ICV_FLAG_NON_IDENTICAL_DISCARD},
    {"hex_everything", ICV_FLAG_REPLACE_INVALID | ICV_FLAG_ILLEGAL_REPLACE_HEX |
                           ICV_FLAG_NON_IDENTICAL_REPLACE_HEX | ICV_RESTORE_HEX_MASK},
    {"replace_invalid_restore_alternate",
     ICV_FLAG_REPLACE_INVALID | ICV_FLAG_ILLEGAL_RESTORE_HEX | ICV_FLAG_NON_IDENTICAL_ALTERNATE},
};

// Every pairing of a kernel with a writer's kernel, as one number.
std::vector<int> all_kernels() {
    std::vector<int> ids;
    for (int w = 0; w < qor_unicode_writer_kernel_count(); ++w) {
        for (int id = 0; id < QOR_KERNEL_COUNT; ++id) {
            ids.push_back(w * QOR_KERNEL_COUNT + id);
        }
    }
    return ids;
}

std::string pairing_name(int pairing) {
    std::string name = qor_sjis_utf16_kernel_name(pairing % QOR_KERNEL_COUNT);
    if (qor_unicode_writer_kernel_count() > 1) {
        name += std::string("_") + qor_unicode_writer_kernel_name(pairing / QOR_KERNEL_COUNT);
    }
    return name;
}

// Runs the test on one pairing, or skips it when this CPU cannot run either.
void use_kernel(int pairing) {
    g_kernel = pairing % QOR_KERNEL_COUNT;
    g_writer_kernel = pairing / QOR_KERNEL_COUNT;
    if (qor_sjis_utf16_kernel_of(g_kernel) == nullptr) {
        GTEST_SKIP() << "this CPU cannot run the " << qor_sjis_utf16_kernel_name(g_kernel)
                     << " kernel";
    }
    if (qor_unicode_kernel_runner_of(g_writer_kernel) == nullptr) {
        GTEST_SKIP() << "this CPU cannot run the writer's "
                     << qor_unicode_writer_kernel_name(g_writer_kernel) << " kernel";
    }
}

class FastPath : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { use_kernel(GetParam()); }
};

class FastPathFlags : public ::testing::TestWithParam<std::tuple<int, flag_case>> {
  protected:
    void SetUp() override { use_kernel(std::get<0>(GetParam())); }
    static int flags() { return std::get<1>(GetParam()).flags; }
};

TEST_P(FastPathFlags, StructuredTextInManyCalls) {
    std::mt19937 rng(0x5A17 + static_cast<unsigned>(flags()));
    for (int round = 0; round < 60 && !HasFailure(); ++round) {
        bytes input = structured_text(rng, 50 + rng() % 600);
        pair_of_states s(flags());
        drive(s, input, rng, "round " + std::to_string(round) + " input " + hex(input));
    }
}

TEST_P(FastPathFlags, RandomBytesInManyCalls) {
    std::mt19937 rng(0xB17E + static_cast<unsigned>(flags()));
    for (int round = 0; round < 60 && !HasFailure(); ++round) {
        bytes input = random_bytes(rng, 1 + rng() % 300);
        pair_of_states s(flags());
        drive(s, input, rng, "round " + std::to_string(round) + " input " + hex(input));
    }
}

TEST_P(FastPathFlags, WholeTextInOneCall) {
    // Long runs between hand-overs, one call with ample room and one with
    // room for about half the output.
    std::mt19937 rng(0x0CA1 + static_cast<unsigned>(flags()));
    for (int round = 0; round < 20 && !HasFailure(); ++round) {
        bytes input = structured_text(rng, 4000);
        for (size_t room : {2 * input.size() + 64, input.size()}) {
            pair_of_states s(flags());
            s.both(input.data(), input.size(), room, "round " + std::to_string(round));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, FastPathFlags,
                         ::testing::Combine(::testing::ValuesIn(all_kernels()),
                                            ::testing::ValuesIn(flag_cases)),
                         [](const auto &info) {
                             return std::string(std::get<1>(info.param).name) + "_" +
                                    pairing_name(std::get<0>(info.param));
                         });

// Every byte pair after a lead byte, with the mark pending and written, in
// every output room around the character's size; each followed by 'A' so that
// the fast path has something after it.
TEST_P(FastPath, EveryBytePairInTightRoom) {
    for (int flags : {0, ICV_FLAG_NON_IDENTICAL_REPLACE_HEX | ICV_FLAG_ILLEGAL_REPLACE_HEX}) {
        for (unsigned lead = 0x80; lead <= 0xFF && !HasFailure(); ++lead) {
            for (unsigned trail = 0; trail <= 0xFF && !HasFailure(); ++trail) {
                const unsigned char in[3] = {static_cast<unsigned char>(lead),
                                             static_cast<unsigned char>(trail), 'A'};
                for (size_t room : {0, 1, 2, 3, 4, 5, 6, 7, 8, 16}) {
                    for (bool primed : {false, true}) {
                        pair_of_states s(flags);
                        if (primed) {
                            const unsigned char a = 'A';
                            s.both(&a, 1, 4, "priming");
                        }
                        s.both(in, 3, room,
                               "pair " + hex(bytes(in, in + 2)) + " room " + std::to_string(room) +
                                   (primed ? " after the mark" : " mark pending"));
                    }
                }
            }
        }
    }
}

// Runs of one kind of single byte at every alignment and length around the
// 16-byte blocks, ended by a character of another kind, in ample and in exact
// or short output room.
TEST_P(FastPath, SingleByteRunsAroundBlockEdges) {
    struct run_kind {
        const char *name;
        unsigned char first, last;
    };
    const run_kind kinds[] = {{"ascii", 0x00, 0x7F}, {"kana", 0xA1, 0xDF}};
    const bytes enders[] = {{}, {0x82, 0xA0}, {0x41}, {0xB1}, {0x80}, {0x82}, {0x49, 0x4C}};
    bytes storage(128 + 16);
    for (const run_kind &k : kinds) {
        for (size_t align = 0; align < 16; ++align) {
            for (size_t len = 0; len <= 48 && !HasFailure(); ++len) {
                for (const bytes &end : enders) {
                    unsigned char *in = storage.data() + align;
                    for (size_t i = 0; i < len; ++i) {
                        in[i] = static_cast<unsigned char>(k.first + (i * 7 + align) %
                                                                         (k.last - k.first + 1));
                    }
                    std::copy(end.begin(), end.end(), in + len);
                    const size_t n = len + end.size();
                    for (size_t room : {2 * n + 4, 2 * n + 2, 2 * n, n, size_t{31}, size_t{33}}) {
                        pair_of_states s(ICV_FLAG_ILLEGAL_RESTORE_HEX);
                        s.both(in, n, room,
                               std::string(k.name) + " run of " + std::to_string(len) +
                                   " at alignment " + std::to_string(align) + " then " + hex(end) +
                                   ", room " + std::to_string(room));
                        s.both(in, n, room, "same again, mark written");
                    }
                }
            }
        }
    }
}

// Blocks of mixed characters (the bulk loop finds the character starts from
// the lead bytes, so double-byte characters whose trail byte has a lead byte's
// value matter most) with one character that must stop the bulk loop at every
// offset: an illegal byte, an invalid trail byte, characters of two units,
// an unmapped code, hex text, a lead byte at the end, the last entries of both
// plane tables. The stop falls at every offset of a 16-byte block and of a
// 64-byte round. Output room around the 32 and 128 bytes that a block and a
// round need and around the exact size.
TEST_P(FastPath, MixedBlocksWithAStopAtEveryOffset) {
    const code_lists &c = codes();
    std::vector<bytes> leadlike_trail, plain_trail, plane2;
    for (const bytes &code : c.bmp) {
        const bool lead_value = (code[1] >= 0x81 && code[1] <= 0x9F) || code[1] >= 0xE0;
        (lead_value ? leadlike_trail : plain_trail).push_back(code);
        if (code[0] >= 0xF0) {
            plane2.push_back(code);
        }
    }
    const std::vector<bytes> stoppers = {
        {0x80},
        {0xFD},
        {0x82, 0x0A},
        {0x9F, 0x7F},
        c.nonbmp.front(),
        c.nonbmp.back(),
        c.composed.front(),
        c.unmapped.front(),
        {0xEF, 0xFC},
        {0xFC, 0xFC},
        {0xFC, 0xF4},
        {0xF0, 0x40},
        {0x86, 0x86},
        {'I', 'L', '-', '-', '4', '1'},
        {'N', 'I', '-', '-', '8', '2'},
        {'I', 'L', '-'},
        {},
    };
    std::mt19937 rng(0x316);
    auto filler = [&](bytes &out, size_t chars) {
        for (size_t i = 0; i < chars; ++i) {
            switch (rng() % 6) {
                case 0:
                    out.push_back(static_cast<unsigned char>("aIN -\n9"[rng() % 8]));
                    break;
                case 1:
                    out.push_back(static_cast<unsigned char>(0xA1 + rng() % 63));
                    break;
                case 2:
                case 3: {
                    const bytes &code = leadlike_trail[rng() % leadlike_trail.size()];
                    out.insert(out.end(), code.begin(), code.end());
                    break;
                }
                case 4: {
                    const bytes &code = plain_trail[rng() % plain_trail.size()];
                    out.insert(out.end(), code.begin(), code.end());
                    break;
                }
                default: {
                    const bytes &code = plane2[rng() % plane2.size()];
                    out.insert(out.end(), code.begin(), code.end());
                    break;
                }
            }
        }
    };
    const int flag_sets[] = {0, ICV_FLAG_ILLEGAL_RESTORE_HEX,
                             ICV_FLAG_ILLEGAL_REPLACE_HEX | ICV_FLAG_NON_IDENTICAL_REPLACE_HEX};
    // Also after 512 ASCII bytes (eight rounds): a wide kernel takes short
    // calls in narrower blocks.
    for (int flags : flag_sets) {
        for (const bytes &stop : stoppers) {
            for (size_t before = 0; before <= 56 && !HasFailure(); ++before) {
                for (int variant = 0; variant < 6; ++variant) {
                    const size_t prefix = variant >= 4 ? 512 : 0;
                    bytes in(prefix, 'a');
                    filler(in, before);
                    in.insert(in.end(), stop.begin(), stop.end());
                    if (!stop.empty() || variant % 2 == 0) {
                        filler(in, 48);
                    } else {
                        in.push_back(0x88);  // a lead byte at the end
                    }
                    const size_t full = 2 * in.size() + 8;
                    const size_t p2 = 2 * prefix;
                    for (size_t room :
                         {full, p2 + 31, p2 + 32, p2 + 33, p2 + 34, p2 + 127, p2 + 128, p2 + 130,
                          p2 + 2 * before, p2 + 2 * before + 2, p2 + 2 * before + 4}) {
                        pair_of_states s(flags);
                        const unsigned char a = 'A';
                        s.both(&a, 1, 4, "priming");
                        s.both(in.data(), in.size(), room,
                               "flags " + std::to_string(flags) + " input " + hex(in) + " room " +
                                   std::to_string(room));
                    }
                }
            }
        }
    }
}

// Output in big-endian order leaves the fast path altogether; it still agrees.
// Every way a 16-byte block can be cut into characters of one and two bytes
// (the last may end in the next block), each filled with random ASCII,
// katakana and double-byte characters, now and then one of two units or a
// bad trail byte: the block kernels pack each shape's units their own way.
TEST_P(FastPath, MixedBlocksOfEveryShape) {
    std::mt19937 rng(0x5E);
    const code_lists &c = codes();
    std::vector<std::vector<int>> shapes;
    std::vector<int> widths;
    auto grow = [&](auto &&self, int bytes_so_far) -> void {
        if (bytes_so_far >= 16) {
            shapes.push_back(widths);
            return;
        }
        for (int w : {1, 2}) {
            widths.push_back(w);
            self(self, bytes_so_far + w);
            widths.pop_back();
        }
    };
    grow(grow, 0);
    ASSERT_EQ(shapes.size(), 2584u);  // cuts of 16 bytes, and of 15 then a two-byte character
    for (size_t i = 0; i < shapes.size() && !HasFailure(); ++i) {
        bytes input;
        for (int w : shapes[i]) {
            if (w == 1) {
                input.push_back(rng() % 3 == 0 ? static_cast<unsigned char>(0xA1 + rng() % 63)
                                               : static_cast<unsigned char>(0x20 + rng() % 95));
                continue;
            }
            const unsigned kind = rng() % 64;
            bytes code = kind == 0   ? c.nonbmp[rng() % c.nonbmp.size()]
                         : kind == 1 ? c.composed[rng() % c.composed.size()]
                         : kind == 2 ? bytes{0x88, 0x7F}
                                     : c.bmp[rng() % c.bmp.size()];
            input.insert(input.end(), code.begin(), code.end());
        }
        input.insert(input.end(), 20, 'a');
        pair_of_states s(0);
        s.fast->bom_written = s.plain->bom_written = 1;
        const std::string what = "shape " + std::to_string(i) + ": " + hex(input);
        s.both(input.data(), input.size(), 2 * input.size(), what);
        s.both(input.data(), input.size(), 32 + rng() % 8, what + " (tight room)");
    }
}

TEST_P(FastPath, BigEndianStateAgrees) {
    std::mt19937 rng(0xBE);
    for (int round = 0; round < 30 && !HasFailure(); ++round) {
        bytes input = structured_text(rng, 300);
        pair_of_states s(0, 0);
        drive(s, input, rng, "round " + std::to_string(round));
    }
}

// The block widening relies on the single-byte tables being the plain
// offsets: ASCII to itself, 0xA1-0xDF to U+FF61-U+FF9F.
TEST(FastPath, SingleByteTablesAreOffsets) {
    for (unsigned b = 0; b < 128; ++b) {
        EXPECT_EQ(_qor_tbl_jisx0201roman_to_ucs2[b], b) << b;
    }
    for (unsigned b = 0xA1; b <= 0xDF; ++b) {
        EXPECT_EQ(_qor_tbl_jisx0201kana_to_ucs2[b - 0xA1], b - 0xA1 + 0xFF61) << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FastPath, ::testing::ValuesIn(all_kernels()),
                         [](const auto &info) { return pairing_name(info.param); });

// The convert call takes the widest kernel this CPU runs, and keeps it.
TEST(FastPathChoice, TheWidestKernelTheCpuRuns) {
    int widest = QOR_KERNEL_PORTABLE;
    for (int id = 0; id < QOR_KERNEL_COUNT; ++id) {
        if (qor_sjis_utf16_kernel_of(id) != nullptr) {
            widest = id;
        }
    }
    EXPECT_EQ(qor_sjis_utf16_kernel_chosen(), widest);
    std::printf("note: the convert call runs the %s kernel\n",
                qor_sjis_utf16_kernel_name(qor_sjis_utf16_kernel_chosen()));
    EXPECT_NE(qor_sjis_utf16_kernel_of(QOR_KERNEL_PORTABLE), nullptr);
    for (int id = 0; id < QOR_KERNEL_COUNT; ++id) {
        EXPECT_EQ(qor_sjis_utf16_kernel_by_name(qor_sjis_utf16_kernel_name(id)), id);
    }
    EXPECT_EQ(qor_sjis_utf16_kernel_by_name("avx1024"), -1);
    // And its writer the widest of its own.
    int widest_writer = 0;
    for (int id = 0; id < qor_unicode_writer_kernel_count(); ++id) {
        if (qor_unicode_kernel_runner_of(id) != nullptr) {
            widest_writer = id;
        }
    }
    EXPECT_EQ(qor_unicode_writer_kernel_chosen(), widest_writer);
    EXPECT_EQ(qor_unicode_kernel_runner_of(qor_unicode_writer_kernel_count()), nullptr);
}

// _icv_iconv itself, on the kernel it chose, agrees with the plain loop.
TEST(FastPathChoice, ConvertCallAgrees) {
    std::mt19937 rng(0xC0DE);
    for (int round = 0; round < 40 && !HasFailure(); ++round) {
        bytes input = structured_text(rng, 2000);
        pair_of_states s(round % 2 == 0 ? 0 : ICV_FLAG_ILLEGAL_RESTORE_HEX);
        s.fast_fn = _icv_iconv;
        drive(s, input, rng, "round " + std::to_string(round));
    }
}

// A kernel this CPU cannot run is refused, not run.
TEST(FastPathChoice, AnUnknownKernelIsRefused) {
    state_ptr st(_icv_open_attr(0, nullptr));
    const unsigned char in[1] = {'a'};
    const unsigned char *ip = in;
    size_t il = 1;
    unsigned char out[8];
    unsigned char *op = out;
    size_t ol = sizeof out;
    errno = 0;
    EXPECT_EQ(qor_sjis2004_iconv_kernel(QOR_KERNEL_COUNT, st.get(), &ip, &il, &op, &ol),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, ENOSYS);
    errno = 0;
    EXPECT_EQ(qor_sjis2004_iconv_kernels(QOR_KERNEL_PORTABLE, qor_unicode_writer_kernel_count(),
                                         st.get(), &ip, &il, &op, &ol),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(ip, in);
    EXPECT_EQ(op, out);
}

}  // namespace
