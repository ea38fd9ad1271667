// Each fast-path kernel against the plain loop: the same bytes, cursors,
// result, errno and state on random input.
#include <gtest/gtest.h>

#include <random>

#include "encoder_kernels.h"
#include "fastpath_check.h"
#include "random_text.h"
#include "substitute_check.h"

using namespace qor_test;

using EncoderFastPath = EncoderKernel;

TEST_P(EncoderFastPath, AgreesWithThePlainLoop) {
    std::mt19937 rng(20261221);
    for (int round = 0; round < 3000; ++round) {
        const bool bad = round % 3 == 0;
        const bool big = round % 11 == 0;
        std::vector<uint16_t> units = random_units(rng, 1 + rng() % 40, bad);
        bytes in = units_to_bytes(units, big);
        if (round % 7 == 0) {
            in.push_back(0x42);  // an odd byte at the end
        }
        const int flags = flag_words[rng() % (sizeof flag_words / sizeof flag_words[0])];
        const size_t room = rng() % 3 == 0 ? rng() % 24 : 4 * in.size() + 64;
        // The prefix is a mark (or nothing): the fast path runs only past the start.
        const bytes prefix = round % 5 == 0 ? bytes{} : (big ? b({0xFE, 0xFF}) : bom);
        const std::string what = "round " + std::to_string(round);
        if (!fast_path_agrees(fast(), flags, in, room, prefix, what)) {
            return;
        }
    }
}

// Long runs: the block steps at every alignment and at the end of the room.
TEST_P(EncoderFastPath, AsciiBlocksAtEveryOffsetAndRoom) {
    bytes in = bom;
    for (int i = 0; i < 70; ++i) {
        const bytes unit = utf16({static_cast<uint32_t>(i == 33 ? 0x3042 : 'a' + i % 26)});
        in.insert(in.end(), unit.begin(), unit.end());
    }
    const bytes hex_in = cat({in, le16("IL--41NI--42")});
    for (size_t start = 2; start < 40; start += 2) {
        for (size_t room = 0; room < 80; room += 3) {
            for (int flags :
                 {0, ICV_FLAG_ILLEGAL_RESTORE_HEX | ICV_FLAG_NON_IDENTICAL_RESTORE_HEX}) {
                const bytes part(hex_in.begin() + static_cast<long>(start), hex_in.end());
                if (!fast_path_agrees(
                        fast(), flags, part, room, bom,
                        "start " + std::to_string(start) + " room " + std::to_string(room))) {
                    return;
                }
            }
        }
    }
}

// Where the rounds stop, at every lane, cut and room.
TEST_P(EncoderFastPath, AgreesWhereTheRoundsStop) {
    expect_round_stops_agree(fast(), false);
}

// The substitutes, as the plain loop writes and counts them.
TEST_P(EncoderFastPath, SubstitutesAsThePlainLoop) {
    expect_substitutes_as_the_plain_loop(fast(), qor_module_iconv_reference);
}

QOR_INSTANTIATE_ENCODER_KERNELS(EncoderFastPath);
