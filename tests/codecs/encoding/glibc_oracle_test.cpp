// Every code point of UTF-16 input against glibc (see glibc_oracle.h).
#include "glibc_oracle.h"

using namespace qor_test;

TEST(EncoderOracle, EveryCodePointAgainstGlibc) {
    expect_every_code_point_as_glibc([](std::initializer_list<uint32_t> cps) {
        return cat({bom, utf16(cps)});
    });
}
