// Each fast-path kernel against the plain loop on random UTF-8 text,
// ill-formed sequences in it.
#include <gtest/gtest.h>

#include <random>

#include "encoder_kernels.h"
#include "fastpath_check.h"
#include "random_text.h"
#include "substitute_check.h"

using namespace qor_test;

using Utf8EncoderFastPath = EncoderKernel;

TEST_P(Utf8EncoderFastPath, AgreesWithThePlainLoop) {
    const bytes mark = {0xEF, 0xBB, 0xBF};
    std::mt19937 rng(20261222);
    for (int round = 0; round < 3000; ++round) {
        const bool bad = round % 3 == 0;
        bytes in = units_to_utf8(random_units(rng, 1 + rng() % 40, bad), rng);
        if (round % 7 == 0) {
            in.push_back(0xE3);  // a cut sequence at the end
        }
        const int flags = flag_words[rng() % (sizeof flag_words / sizeof flag_words[0])];
        const size_t room = rng() % 3 == 0 ? rng() % 24 : 4 * in.size() + 64;
        // The prefix puts the state past the start (or not, when empty).
        const bytes prefix = round % 5 == 0 ? bytes{} : round % 2 == 0 ? mark : b({'a'});
        const std::string what = "round " + std::to_string(round);
        if (!fast_path_agrees(fast(), flags, in, room, prefix, what)) {
            return;
        }
    }
}

// Long ASCII runs: the blocks at every offset and room, with a sequence of
// each length and hex forms among them.
TEST_P(Utf8EncoderFastPath, AsciiBlocksAtEveryOffsetAndRoom) {
    bytes in;
    for (int i = 0; i < 70; ++i) {
        const uint32_t cp = i == 20 ? 0xE6 : i == 33 ? 0x3042 : i == 47 ? 0x2000B : 'a' + i % 26;
        in = cat({in, utf8({cp})});
    }
    in = cat({in, ascii("IL--41NI--42"), utf8({0x304B})});
    for (size_t start = 0; start < 40; ++start) {
        for (size_t room = 0; room < 90; room += 3) {
            for (int flags :
                 {0, ICV_FLAG_ILLEGAL_RESTORE_HEX | ICV_FLAG_NON_IDENTICAL_RESTORE_HEX}) {
                const bytes part(in.begin() + static_cast<long>(start), in.end());
                if (!fast_path_agrees(
                        fast(), flags, part, room, b({'a'}),
                        "start " + std::to_string(start) + " room " + std::to_string(room))) {
                    return;
                }
            }
        }
    }
}

TEST_P(Utf8EncoderFastPath, HoldsABaseLetterBeforeACutSequence) {
    expect_cut_sequences_after_base_letters(fast());
}

// Where the rounds stop, at every lane, cut and room.
TEST_P(Utf8EncoderFastPath, AgreesWhereTheRoundsStop) {
    expect_round_stops_agree(fast(), true);
}

// Ill-formed UTF-8 at every place of the rounds' windows.
TEST_P(Utf8EncoderFastPath, AgreesOnIllFormedWindows) {
    expect_ill_formed_windows_agree(fast());
}

// Runs of three-byte characters with a stop at every lane.
TEST_P(Utf8EncoderFastPath, AgreesOnThreeByteRuns) {
    expect_utf8_three_byte_runs_agree(fast());
}

// The substitutes, as the plain loop writes and counts them.
TEST_P(Utf8EncoderFastPath, SubstitutesAsThePlainLoop) {
    expect_substitutes_as_the_plain_loop(fast(), qor_module_iconv_reference, true);
}

QOR_INSTANTIATE_ENCODER_KERNELS(Utf8EncoderFastPath);
