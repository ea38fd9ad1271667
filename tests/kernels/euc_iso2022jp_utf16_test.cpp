// The convert call on the fast path against the plain loop alone, on random
// texts of the form under every policy, at random output room and input
// cuts: output, cursors, result, errno and state (the set in force and the
// escape-sequence history among it) are the same. Built once per form and
// writer (UTF-16, UTF-8).
#include <gtest/gtest.h>
#include <qor/icv.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "registry.h"

#ifdef QOR_FORM_ISO2022JP
#include "iso2022jp_decoder.h"
#define PLAIN qor_iso2022jp_iconv
#define FAMILY QOR_FAMILY_ISO2022JP_UTF16
size_t fast_on(int kernel, qor_unicode_kernel_runner run, icv_state *st, const unsigned char **ip,
               size_t *il, unsigned char **op, size_t *ol) {
    return qor_iso2022jp_iconv_kernels(kernel, run, st, ip, il, op, ol);
}
bool kernel_runs(int id) {
    return qor_iso2022jp_kernel_of(id, 0) != nullptr;
}
const char *const vocabulary[] = {
    "a",       "Z",      " ",      "\n",      "\r",     "I",      "N",       "IL--80",
    "NI--A4",  "\\~",    "\x1b(B", "\x1b(J",  "\x1b$B", "\x1b$@", "\x1b$(Q", "\x1b$(O",
    "\x1b$(P", "0!",     "!!",     "$w",      "$|",     "-!",     "/~",      "~~",
    "\"!",     "\x1b",   "\x1bX",  "\x1b$(X", "\x80",   "\x7f",   "\t",      "OT",
    "!",       "\x1b&@", "\x1b$",  "&!",      "'r",
};
#else
#include "euc_decoder.h"
#define PLAIN qor_euc_iconv
#define FAMILY QOR_FAMILY_EUC_UTF16
size_t fast_on(int kernel, qor_unicode_kernel_runner run, icv_state *st, const unsigned char **ip,
               size_t *il, unsigned char **op, size_t *ol) {
    return qor_euc_iconv_kernels(qor_euc_kernel_of(kernel), run, st, ip, il, op, ol);
}
bool kernel_runs(int id) {
    return qor_euc_kernel_of(id) != nullptr;
}
const char *const vocabulary[] = {
    "a",
    "Z",
    " ",
    "\n",
    "I",
    "N",
    "IL--80",
    "NI--A4",
    "\\~",
    "\xa4\xa2",
    "\xa4\xf7",
    "\xa4\xfc",
    "\xb0\xa1",
    "\xfe\xfe",
    "\x8e\xb1",
    "\x8e\xdf",
    "\x8e",
    "\x8f",
    "\xa1",
    "\x8f\xa1\xa1",
    "\x8f\xfe\xf6",
    "\x8f\xa2\xa1",
    "\x8f\xa1\xa2",
    "\x8f\xfe\xfe",
    "\x80",
    "\xff",
    "\xae\xa2",
    "\xa9\xa1",
    "\xa6\xa1",
    "\xa7\xf2",
};
#endif

namespace {

struct outcome {
    std::string out;
    size_t ret, consumed;
    int err;
    icv_state st;
    esc_buffer history;

    bool operator==(const outcome &o) const {
        return out == o.out && ret == o.ret && consumed == o.consumed && err == o.err &&
               st.shift_state == o.st.shift_state && st.bom_written == o.st.bom_written &&
               st.non_identical_count == o.st.non_identical_count &&
               (st.esc_history == nullptr ||
                std::memcmp(&history, &o.history, sizeof history) == 0);
    }
};

template <class Convert>
outcome run(Convert convert, const std::string &in, int flags, const std::vector<size_t> &rooms) {
    icv_state *st = _icv_open_attr(flags, nullptr);
    outcome o{};
    auto *ip = reinterpret_cast<const unsigned char *>(in.data());
    size_t il = in.size();
    for (size_t room : rooms) {
        std::string buf(room, '\xee');
        auto *op = reinterpret_cast<unsigned char *>(buf.data());
        size_t ol = room;
        errno = 0;
        o.ret = convert(st, &ip, &il, &op, &ol);
        o.err = errno;
        o.out.append(buf.data(), room - ol);
        if (o.ret != static_cast<size_t>(-1) || o.err != E2BIG) {
            break;
        }
    }
    o.consumed = in.size() - il;
    o.st = *st;
    if (st->esc_history != nullptr) {
        o.history = *st->esc_history;
    }
    _icv_close(st);
    return o;
}

// The module's convert call on each kernel of the form (a kernel this CPU
// lacks skipped), each run by each of the writer's ways (for UTF-8, each
// transcoder of the kernel's units, and `fused`; a way this CPU lacks
// skipped): one number per pairing.
class DecoderFastPath : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        g_kernel = GetParam() % qor_kernel_count(FAMILY);
        const int way = GetParam() / qor_kernel_count(FAMILY);
        g_run = qor_unicode_kernel_runner_of(way);
        if (!kernel_runs(g_kernel)) {
            GTEST_SKIP() << "this CPU has no " << qor_kernel_name(FAMILY, g_kernel) << " kernel";
        }
        if (g_run == nullptr) {
            GTEST_SKIP() << "this CPU has no " << qor_unicode_writer_kernel_name(way)
                         << " way to run a kernel";
        }
    }

    static size_t fast_path(icv_state *st, const unsigned char **ip, size_t *il, unsigned char **op,
                            size_t *ol) {
        return fast_on(g_kernel, g_run, st, ip, il, op, ol);
    }

    static inline int g_kernel = 0;
    static inline qor_unicode_kernel_runner g_run = nullptr;
};

INSTANTIATE_TEST_SUITE_P(
    Kernels, DecoderFastPath,
    ::testing::Range(0, qor_kernel_count(FAMILY) * qor_unicode_writer_kernel_count()),
    [](const ::testing::TestParamInfo<int> &info) {
        return std::string(qor_kernel_name(FAMILY, info.param % qor_kernel_count(FAMILY))) + "_" +
               qor_unicode_writer_kernel_name(info.param / qor_kernel_count(FAMILY));
    });

TEST_P(DecoderFastPath, KernelsGiveWhatThePlainLoopGives) {
    std::mt19937 rng(2004);
    const int flag_words[] = {0,      0x0002, 0x0100, 0x0200, 0x0400, 0x0800,
                              0x1000, 0x1200, 0x2400, 0x0302, 0x4000, 0x3602};
    for (int round = 0; round < 4000; ++round) {
        std::string in;
        for (int n = 1 + static_cast<int>(rng() % 80); n > 0; --n) {
            in += rng() % 8 == 0 ? std::string(1, static_cast<char>(rng()))
                                 : vocabulary[rng() % std::size(vocabulary)];
        }
        std::vector<size_t> rooms;
        for (int i = 0; i < 200; ++i) {
            rooms.push_back(round % 3 == 0 ? 8 * in.size() + 64 : 1 + rng() % 40);
        }
        const int flags = flag_words[rng() % std::size(flag_words)];
        const outcome fast = run(fast_path, in, flags, rooms);
        const outcome plain =
            run([](icv_state *st, const unsigned char **ip, size_t *il, unsigned char **op,
                   size_t *ol) { return PLAIN(st, ip, il, op, ol, false); },
                in, flags, rooms);
        ASSERT_TRUE(fast == plain)
            << "round " << round << " flags " << flags << ": consumed " << fast.consumed << " / "
            << plain.consumed << ", out " << fast.out.size() << " / " << plain.out.size();
    }
}

// Runs of ASCII of every length up to three words, each ended by a byte the
// run stops at (a character of another set, a designation, hex text to
// restore, a byte that is no character), with and without restoring hex
// text and with the output room cut at every few units.
TEST_P(DecoderFastPath, AsciiRunsEndedAtEveryOffset) {
#ifdef QOR_FORM_ISO2022JP
    const char *const enders[] = {"\x1b$B0!\x1b(B", "\x1b(B", "\x1b(J\\~", "\x1b$(Q0!",
                                  "IL--80",         "I",      "\x80",      "\x1b$"};
    const std::string before = "\x1b$B0!\x1b(B";
#else
    const char *const enders[] = {"\xb0\xa1", "\x8e\xb1", "\x8f\xa1\xa1", "IL--80",
                                  "N",        "\xff",     "\xa4\xf7"};
    const std::string before = "\xb0\xa1";
#endif
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (size_t length = 0; length <= letters.size(); ++length) {
        for (const char *ender : enders) {
            for (const int flags : {0, static_cast<int>(ICV_RESTORE_HEX_MASK)}) {
                for (const size_t cut : {size_t{1000}, size_t{5}, size_t{2}}) {
                    const std::string in = before + letters.substr(0, length) + ender + "xyz";
                    std::vector<size_t> rooms(200, cut);
                    const outcome fast = run(fast_path, in, flags, rooms);
                    const outcome plain = run(
                        [](icv_state *st, const unsigned char **ip, size_t *il, unsigned char **op,
                           size_t *ol) { return PLAIN(st, ip, il, op, ol, false); },
                        in, flags, rooms);
                    ASSERT_TRUE(fast == plain) << "length " << length << " ender " << ender
                                               << " flags " << flags << " room " << cut;
                }
            }
        }
    }
}

#ifndef QOR_FORM_ISO2022JP
// Every first byte from 0x80 on with every byte after it, at every offset of
// a 64-byte round (kana and pairs around it), with room for all and with
// room cut: the rounds classify and convert every pair as the plain loop
// does, and stop where it must.
TEST_P(DecoderFastPath, EveryBytePairAtEveryOffset) {
    const std::string hira = "\xa4\xa2", kanji = "\xb0\xa1";
    for (unsigned first = 0x80; first <= 0xFF && !HasFailure(); ++first) {
        for (unsigned second = 0; second <= 0xFF && !HasFailure(); ++second) {
            const size_t offset = (first * 7 + second) % 66;
            std::string in(offset % 2 == 0 ? offset : offset - 1, 'a');
            if (offset % 2 != 0) {
                in.replace(0, 2, kanji);
                in += 'b';
            }
            in += static_cast<char>(first);
            in += static_cast<char>(second);
            in += "\x8f\xa1\xa1";
            while (in.size() < 150) {
                in += (in.size() / 2) % 3 == 0 ? kanji : hira;
            }
            for (const size_t room : {size_t{1000}, 2 * offset + 2}) {
                std::vector<size_t> rooms(200, room);
                const outcome fast = run(fast_path, in, 0, rooms);
                const outcome plain =
                    run([](icv_state *st, const unsigned char **ip, size_t *il, unsigned char **op,
                           size_t *ol) { return PLAIN(st, ip, il, op, ol, false); },
                        in, 0, rooms);
                ASSERT_TRUE(fast == plain) << std::hex << first << " " << second << std::dec
                                           << " at " << offset << ", room " << room;
            }
        }
    }
}

// SS2 katakana, SS3 plane 2 (one unit, two units, a row plane 2 lacks) and
// the codes of two units, at every offset of the first three rounds after
// text of either parity, two of them across each seam, and at the end of the
// call (whole, or cut before its last byte): the rounds' carry of 0-2 bytes,
// the second unit's lane and the cut before a code they cannot take.
TEST_P(DecoderFastPath, ShiftedCodesAtEveryOffsetAndSeam) {
    const char *const codes[] = {"\x8e\xb1",     "\x8e\xdf",     "\x8f\xa1\xa3",
                                 "\x8f\xa1\xa1", "\x8f\xfe\xf6", "\x8f\xa2\xa1",
                                 "\xae\xa2",     "\xa4\xf7",     "\x8e\xb1\x8f\xa8\xa1"};
    const std::string kanji = "\xb0\xa1", hira = "\xa4\xa2";
    for (const char *code : codes) {
        for (size_t offset = 0; offset < 3 * 64 + 3 && !HasFailure(); ++offset) {
            for (const bool odd : {false, true}) {
                if (odd && offset == 0) {
                    continue;
                }
                // Text of pairs and ASCII that puts the code at offset.
                std::string in = odd ? "a" : "";
                while (in.size() + 2 <= offset) {
                    in += in.size() % 6 == 1 ? hira : kanji;
                }
                in.append(offset - in.size(), 'b');
                in += code;
                const std::string whole = in;
                for (size_t n = 0; n < 130; n += 2) {
                    in += n % 8 == 0 ? hira : kanji;
                }
                for (const std::string &text : {in, whole, whole.substr(0, whole.size() - 1)}) {
                    for (const size_t room : {4 * text.size() + 64, 2 * offset + 2}) {
                        std::vector<size_t> rooms(200, room);
                        const outcome fast = run(fast_path, text, 0, rooms);
                        const outcome plain =
                            run([](icv_state *st, const unsigned char **ip, size_t *il,
                                   unsigned char **op,
                                   size_t *ol) { return PLAIN(st, ip, il, op, ol, false); },
                                text, 0, rooms);
                        ASSERT_TRUE(fast == plain)
                            << "code " << std::hex << (static_cast<unsigned>(code[0]) & 0xFF)
                            << std::dec << " at " << offset << (odd ? " (odd)" : "") << ", length "
                            << text.size() << ", room " << room;
                    }
                }
            }
        }
    }
}

// Long texts of the vocabulary in one call, so that the rounds run.
TEST_P(DecoderFastPath, LongTextsInOneCall) {
    std::mt19937 rng(64);
    for (int round = 0; round < 300; ++round) {
        std::string in;
        while (in.size() < 200 + rng() % 800) {
            const unsigned pick = rng() % 16;
            in += pick < 8 ? (pick < 4 ? "\xa4\xa2" : "\xa5\xab")
                           : vocabulary[rng() % std::size(vocabulary)];
        }
        const int flags = round % 3 == 0 ? static_cast<int>(ICV_RESTORE_HEX_MASK) : 0;
        for (const size_t room : {4 * in.size() + 64, in.size(), size_t{200}}) {
            std::vector<size_t> rooms(400, room);
            const outcome fast = run(fast_path, in, flags, rooms);
            const outcome plain =
                run([](icv_state *st, const unsigned char **ip, size_t *il, unsigned char **op,
                       size_t *ol) { return PLAIN(st, ip, il, op, ol, false); },
                    in, flags, rooms);
            ASSERT_TRUE(fast == plain) << "round " << round << " room " << room;
        }
    }
}
#endif

#ifdef QOR_FORM_ISO2022JP
template <class Convert>
outcome both_agree(Convert fast, const std::string &in, int flags, const std::vector<size_t> &rooms,
                   bool *same) {
    const outcome f = run(fast, in, flags, rooms);
    const outcome plain =
        run([](icv_state *st, const unsigned char **ip, size_t *il, unsigned char **op,
               size_t *ol) { return PLAIN(st, ip, il, op, ol, false); },
            in, flags, rooms);
    *same = f == plain;
    return f;
}

// Long texts that change the set every few characters, as Japanese text
// does, in one call and in calls of random room (so that a kernel is entered
// in every set and mid-text): the rounds carry the set across their seams.
TEST_P(DecoderFastPath, LongTextsInOneCall) {
    const char *const words[] = {
        "\x1b$B$\"$$$+$o\x1b(B",
        "\x1b$B0!Aj@n%+%J\x1b(B",
        " /",
        "\n",
        "abc ",
        "\x1b$(Q.!$w%v\x1b(B",
        "\x1b$(P!!\x1b(B",
        "\x1b$B",
        "\x1b(B",
        "$!",
        "\x1b$B!\"\".\"~'r\x1b(B",
        "\x1b$B\r\n0!\x1b(B",
        "\x1b(J\\~",
        "IL--80",
        "N",
        "\x1b$@0!",
        "\x1b$(O0!",
        "\x80",
        "\x1bX",
        "0!",
        "\x1b$(Q$w$x$y+V\x1b(B",
        "\x1b$B$w$x$y\x1b(B",
        "\x1b$(Q$",
        "\t\x7f",
        "\x1b$B$",
    };
    std::mt19937 rng(64);
    for (int round = 0; round < 600; ++round) {
        std::string in;
        while (in.size() < 100 + rng() % 700) {
            const unsigned pick = rng() % 8;
            in += pick < 4 ? words[pick % 2] : words[rng() % std::size(words)];
        }
        const int flags = round % 3 == 0 ? static_cast<int>(ICV_RESTORE_HEX_MASK) : 0;
        std::vector<size_t> random_rooms;
        for (int i = 0; i < 400; ++i) {
            random_rooms.push_back(2 + rng() % 300);
        }
        for (const std::vector<size_t> &rooms :
             {std::vector<size_t>(400, 4 * in.size() + 64), std::vector<size_t>(400, in.size()),
              random_rooms}) {
            bool same = false;
            both_agree(fast_path, in, flags, rooms, &same);
            ASSERT_TRUE(same) << "round " << round << " room " << rooms[0];
        }
    }
}

// Each designation and each byte that stops a round, at every offset of
// the first two rounds, after text in each set (pairs at either alignment),
// with room for all and with room cut just after it: the rounds find
// designations wherever they are, take their bytes past a round's end, and
// stop where the plain loop must.
TEST_P(DecoderFastPath, EscapesAtEveryOffset) {
    const char *const designations[] = {"\x1b(B", "\x1b$B",  "\x1b$(Q", "\x1b$(P", "\x1b(J",
                                        "\x1b$@", "\x1b$(O", "\x1b",    "\x1b$",   "\x1b$(",
                                        "\x1b(",  "\x1b$(X", "\n",      "\x1b$(B", "\x1b(Q"};
    const char *const sets[] = {"", "\x1b$B", "\x1b$(Q", "\x1b$(P"};
    const char *const after[] = {"ab$!c", "$\"%+0!", "0!0\"", "\x1b(Bz"};
    for (const char *set : sets) {
        const bool pairs = *set != '\0';
        for (const char *d : designations) {
            for (size_t offset = 0; offset < 140 && !HasFailure(); ++offset) {
                std::string in = set;
                while (in.size() < offset) {
                    in += pairs ? "$\"" : "q";
                }
                if (pairs && in.size() > offset) {
                    in.back() = '\x1b';  // a pair cut by the designation
                }
                in += d;
                for (const char *a : after) {
                    in += a;
                }
                while (in.size() < offset + 160) {
                    in += "0!";
                }
                for (const size_t room : {size_t{4000}, 2 * in.size() / 3, 2 * offset + 4}) {
                    bool same = false;
                    both_agree(fast_path, in, 0, std::vector<size_t>(200, room), &same);
                    ASSERT_TRUE(same) << "set " << set + 1 << " designation " << d + 1 << " at "
                                      << offset << ", room " << room;
                }
            }
        }
    }
}

// Every pair of bytes 0x00-0x7F after it under each two-byte set, at
// every offset of a round (kana and kanji around it), with room for all and
// with room cut: the rounds classify and convert every pair as the plain
// loop does (JIS X 0208 positions only under ESC $ B), and stop where it
// must.
TEST_P(DecoderFastPath, EveryBytePairAtEveryOffset) {
    for (const char *set : {"\x1b$B", "\x1b$(Q", "\x1b$(P"}) {
        for (unsigned first = 0; first <= 0x7F && !HasFailure(); ++first) {
            for (unsigned second = 0; second <= 0xFF && !HasFailure(); ++second) {
                const size_t offset = (first * 7 + second) % 66;
                std::string in = set;
                while (in.size() < offset + 1) {
                    in += (in.size() / 2) % 3 == 0 ? "0!" : "$\"";
                }
                in += static_cast<char>(first);
                in += static_cast<char>(second);
                in += "\x1b(Babc\x1b$B";
                while (in.size() < 170) {
                    in += (in.size() / 2) % 3 == 0 ? "0!" : "%+";
                }
                for (const size_t room : {size_t{1000}, 2 * offset + 12}) {
                    bool same = false;
                    both_agree(fast_path, in, 0, std::vector<size_t>(200, room), &same);
                    ASSERT_TRUE(same) << std::hex << first << " " << second << std::dec << " at "
                                      << offset << " in " << set + 1 << ", room " << room;
                }
            }
        }
    }
}

// A kernel call that takes a designation of another set leaves at least
// three units of its room unused: a writer that calls a kernel again only
// where the last call used up its room (as the UTF-8 writer's loop does) thus
// calls it again only in the set it started in.
TEST_P(DecoderFastPath, ACallThatChangesTheSetLeavesRoom) {
    std::mt19937 rng(3);
    int changed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string in;
        const bool longer = round % 2 != 0;  // long enough for the widest rounds
        for (int n = 1 + static_cast<int>(rng() % (longer ? 90 : 30)); n > 0; --n) {
            in += vocabulary[rng() % std::size(vocabulary)];
        }
        const uint32_t start = static_cast<uint32_t>(rng() % 5);
        const qor_utf16_kernel kernel = qor_iso2022jp_kernel_of(g_kernel, start);
        if (kernel == nullptr) {
            continue;
        }
        const size_t room = 1 + rng() % (longer ? 200 : 24);
        std::vector<unsigned char> out(2 * room);
        const auto *ip = reinterpret_cast<const unsigned char *>(in.data());
        const qor_kernel_progress p =
            kernel(ip, ip + in.size(), out.data(), out.data() + out.size(), false);
        const void *esc = memrchr(ip, 0x1B, static_cast<size_t>(p.in - ip));
        if (esc != nullptr &&
            qor_iso2022jp_designation(
                static_cast<const unsigned char *>(esc),
                static_cast<size_t>(p.in - static_cast<const unsigned char *>(esc)))
                    ->set != start) {
            ++changed;
            EXPECT_GE(out.data() + out.size() - p.out, 6) << "round " << round;
        }
    }
    EXPECT_GT(changed, 1000);
}
#endif

}  // namespace
