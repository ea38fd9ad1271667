// The UTF-8 modules to EUC-JIS-2004 and to ISO-2022-JP-2004, one program
// each: the fast path agrees with the plain loop, and the base letters give
// the same bytes at every split and room. The mapping of each code point is
// checked by the oracle scripts beside this file.
#include <gtest/gtest.h>

#include "encoder_kernels.h"
#include "encoder_module.h"
#include "fastpath_check.h"
#include "shared_checks.h"
#include "substitute_check.h"

using namespace qor_test;

TEST(Utf8JisEncoder, BaseLettersAtEverySplitAndRoom) {
    expect_base_letters_at_every_split(_icv_iconv, true);
}

using Utf8JisEncoderFastPath = EncoderKernel;

TEST_P(Utf8JisEncoderFastPath, AgreesWithThePlainLoop) {
    expect_fast_path_agrees(fast(), qor_module_iconv_reference, true);
}

TEST_P(Utf8JisEncoderFastPath, HoldsABaseLetterBeforeACutSequence) {
    expect_cut_sequences_after_base_letters(fast());
}

// Where the rounds stop, at every lane, cut and room.
TEST_P(Utf8JisEncoderFastPath, AgreesWhereTheRoundsStop) {
    expect_round_stops_agree(fast(), true);
}

// Where the set in force changes (ISO-2022-JP-2004), at every lane, room
// and split.
TEST_P(Utf8JisEncoderFastPath, AgreesWhereTheSetChanges) {
    expect_set_changes_agree(fast(), true);
}

// Every position of plane 1 in each set, as the plain loop writes it.
TEST_P(Utf8JisEncoderFastPath, AgreesOnEveryPosition) {
    expect_every_plane1_position_agrees(fast(), true);
}

// Ill-formed UTF-8 at every place of the rounds' windows.
TEST_P(Utf8JisEncoderFastPath, AgreesOnIllFormedWindows) {
    expect_ill_formed_windows_agree(fast());
}

// Runs of three-byte characters with a stop at every lane.
TEST_P(Utf8JisEncoderFastPath, AgreesOnThreeByteRuns) {
    expect_utf8_three_byte_runs_agree(fast());
}

// The substitutes, as the plain loop writes and counts them.
TEST_P(Utf8JisEncoderFastPath, SubstitutesAsThePlainLoop) {
    expect_substitutes_as_the_plain_loop(fast(), qor_module_iconv_reference, true);
}

QOR_INSTANTIATE_ENCODER_KERNELS(Utf8JisEncoderFastPath);
