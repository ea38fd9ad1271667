// Every code point of UTF-8 input against glibc (see glibc_oracle.h).
#include "glibc_oracle.h"

using namespace qor_test;

TEST(Utf8EncoderOracle, EveryCodePointAgainstGlibc) {
    expect_every_code_point_as_glibc([](std::initializer_list<uint32_t> cps) {
        return cat({b({0xEF, 0xBB, 0xBF}), utf8(cps)});
    });
}
