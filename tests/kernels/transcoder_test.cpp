// The UTF-8 writer's transcoders (UTF-16 units to UTF-8): the portable one
// against an encoder written here, and every other one against the portable
// one, on random units of every length class with surrogate pairs at every
// position, across the ends of 16- and 32-unit rounds. A transcoder must
// store nothing past the end it returns.
#include "transcoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

constexpr unsigned char FILL = 0xEE;
constexpr size_t GUARD = 64;

// Code points of random kinds: ASCII, two bytes, three bytes (not a
// surrogate), above U+FFFF; mostly of one kind when `kind` says so.
std::vector<uint32_t> random_text(std::mt19937 &rng, size_t n, int kind) {
    std::vector<uint32_t> cps;
    for (size_t i = 0; i < n; ++i) {
        const int k = kind >= 0 && rng() % 8 != 0 ? kind : static_cast<int>(rng() % 4);
        uint32_t cp;
        switch (k) {
            case 0:
                cp = rng() % 0x80;
                break;
            case 1:
                cp = 0x80 + rng() % (0x800 - 0x80);
                break;
            case 2:
                cp = 0x800 + rng() % (0x10000 - 0x800 - 0x800);
                cp = cp >= 0xD800 ? cp + 0x800 : cp;
                break;
            default:
                cp = 0x10000 + rng() % 0x100000;
                break;
        }
        cps.push_back(cp);
    }
    return cps;
}

bytes utf16le(const std::vector<uint32_t> &cps) {
    bytes out;
    auto unit = [&](uint32_t u) {
        out.push_back(static_cast<unsigned char>(u));
        out.push_back(static_cast<unsigned char>(u >> 8));
    };
    for (uint32_t cp : cps) {
        if (cp >= 0x10000) {
            unit(0xD800 | ((cp - 0x10000) >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// UTF-8 by counting the payload bits: written apart from the module's.
bytes utf8(const std::vector<uint32_t> &cps) {
    bytes out;
    for (uint32_t cp : cps) {
        int bits = 0;
        while ((cp >> bits) != 0) {
            ++bits;
        }
        if (bits <= 7) {
            out.push_back(static_cast<unsigned char>(cp));
            continue;
        }
        const int n = bits <= 11 ? 2 : bits <= 16 ? 3 : 4;
        out.push_back(static_cast<unsigned char>((0xFF00 >> n) | (cp >> (6 * (n - 1)))));
        for (int i = n - 2; i >= 0; --i) {
            out.push_back(static_cast<unsigned char>(0x80 | ((cp >> (6 * i)) & 0x3F)));
        }
    }
    return out;
}

// Runs a transcoder on the units at a given alignment; checks the guard.
bytes run(qor_utf16_utf8_kernel t, const bytes &units, size_t align) {
    bytes in(align, 0);
    in.insert(in.end(), units.begin(), units.end());
    in.resize(units.size() + 64);
    const unsigned char *begin = in.data() + align;
    bytes out(3 * units.size() / 2 + GUARD, FILL);
    unsigned char *end = t(begin, begin + units.size(), out.data());
    const size_t n = static_cast<size_t>(end - out.data());
    for (size_t i = n; i < out.size(); ++i) {
        if (out[i] != FILL) {
            ADD_FAILURE() << "stored past its end at " << i << " (end " << n << ")";
            break;
        }
    }
    out.resize(n);
    return out;
}

TEST(Transcoder, PortableMatchesAnEncoderWrittenApart) {
    std::mt19937 rng(0x8);
    const qor_utf16_utf8_kernel portable = qor_utf16_utf8_kernel_of(QOR_UTF8_KERNEL_PORTABLE);
    ASSERT_NE(portable, nullptr);
    for (int round = 0; round < 400 && !HasFailure(); ++round) {
        const std::vector<uint32_t> cps = random_text(rng, rng() % 100, round % 5 - 1);
        EXPECT_EQ(run(portable, utf16le(cps), 0), utf8(cps)) << "round " << round;
    }
    // The ends of each length class.
    const std::vector<uint32_t> edges = {0,      0x7F,   0x80,   0x7FF,   0x800,    0xD7FF,
                                         0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF, 0x2A6B2,
                                         0x304B, 0x309A, 0xFF61, 0x20089};
    EXPECT_EQ(run(portable, utf16le(edges), 0), utf8(edges));
}

class Transcoders : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        kernel_ = qor_utf16_utf8_kernel_of(GetParam());
        if (kernel_ == nullptr) {
            GTEST_SKIP() << "this CPU cannot run the " << qor_utf16_utf8_kernel_name(GetParam())
                         << " transcoder";
        }
    }
    qor_utf16_utf8_kernel kernel_ = nullptr;
};

TEST_P(Transcoders, RandomUnitsAgreeWithThePortableOne) {
    const qor_utf16_utf8_kernel portable = qor_utf16_utf8_kernel_of(QOR_UTF8_KERNEL_PORTABLE);
    std::mt19937 rng(0x16 + static_cast<unsigned>(GetParam()));
    for (int round = 0; round < 3000 && !HasFailure(); ++round) {
        const std::vector<uint32_t> cps = random_text(rng, rng() % 140, round % 5 - 1);
        const bytes units = utf16le(cps);
        const size_t align = rng() % 32;
        EXPECT_EQ(run(kernel_, units, align), run(portable, units, align))
            << "round " << round << ", " << units.size() / 2 << " units";
    }
}

// A surrogate pair whose high unit is at every position of the first rounds,
// in text of each other kind, for every length up to past two rounds.
TEST_P(Transcoders, PairsAtEveryPositionAndLength) {
    const qor_utf16_utf8_kernel portable = qor_utf16_utf8_kernel_of(QOR_UTF8_KERNEL_PORTABLE);
    std::mt19937 rng(0x32);
    for (int kind = 0; kind < 3; ++kind) {
        for (size_t len = 1; len <= 70 && !HasFailure(); ++len) {
            for (size_t at = 0; at < len; ++at) {
                std::vector<uint32_t> cps = random_text(rng, len - 1, kind);
                cps.insert(cps.begin() + static_cast<long>(at), 0x10000 + rng() % 0x100000);
                const bytes units = utf16le(cps);
                EXPECT_EQ(run(kernel_, units, 0), run(portable, units, 0))
                    << "kind " << kind << ", pair at code point " << at << " of " << len;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Transcoders,
                         ::testing::Range(0, static_cast<int>(QOR_UTF8_KERNEL_COUNT)),
                         [](const auto &info) {
                             return std::string(qor_utf16_utf8_kernel_name(info.param));
                         });

TEST(TranscoderChoice, TheWidestTheCpuRuns) {
    int widest = QOR_UTF8_KERNEL_PORTABLE;
    for (int id = 0; id < QOR_UTF8_KERNEL_COUNT; ++id) {
        if (qor_utf16_utf8_kernel_of(id) != nullptr) {
            widest = id;
        }
        EXPECT_EQ(qor_utf16_utf8_kernel_by_name(qor_utf16_utf8_kernel_name(id)), id);
    }
    EXPECT_EQ(qor_utf16_utf8_kernel_chosen(), widest);
    EXPECT_EQ(qor_utf16_utf8_kernel_of(QOR_UTF8_KERNEL_COUNT), nullptr);
    EXPECT_EQ(qor_utf16_utf8_kernel_by_name("avx1024"), -1);
}

}  // namespace
