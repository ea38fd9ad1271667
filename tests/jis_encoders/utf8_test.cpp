// The UTF-8 modules to EUC-JIS-2004 and to ISO-2022-JP-2004, one program
// each: the fast path agrees with the plain loop, and the base letters give
// the same bytes at every split and room. The mapping of each code point is
// checked by the oracle scripts beside this file.
#include <gtest/gtest.h>

#include "../encoder/substitute_check.h"
#include "encoder_module.h"
#include "shared_checks.h"

using namespace qor_test;

TEST(Utf8JisEncoder, BaseLettersAtEverySplitAndRoom) {
    expect_base_letters_at_every_split(_icv_iconv, true);
}

TEST(Utf8JisEncoder, FastPathAgreesWithThePlainLoop) {
    expect_fast_path_agrees(_icv_iconv, qor_module_iconv_reference, true);
}

TEST(Utf8JisEncoder, SubstitutesAsThePlainLoop) {
    expect_substitutes_as_the_plain_loop(_icv_iconv, qor_module_iconv_reference, true);
}
