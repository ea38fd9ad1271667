// The fast path's kernels of the module under test (encoder_module.h), each
// as a convert call of its own, for tests parameterised by kernel: a test on
// a kernel this CPU lacks is skipped, never passed.
#ifndef QOR_TESTS_ENCODER_ENCODER_KERNELS_H
#define QOR_TESTS_ENCODER_ENCODER_KERNELS_H

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

#include "encoder_module.h"
#include "encoder_test_util.h"
#include "x0213_fast_encode.h"

namespace qor_test {

template <int Kernel>
size_t on_kernel(icv_state *st, const unsigned char **inbuf, size_t *inleft, unsigned char **outbuf,
                 size_t *outleft) {
    return qor_module_convert_on(Kernel, st, inbuf, inleft, outbuf, outleft);
}

template <size_t... K>
constexpr auto kernel_calls(std::index_sequence<K...>) {
    return std::array<iconv_fn, sizeof...(K)>{&on_kernel<static_cast<int>(K)>...};
}

// The convert call on kernel id.
inline iconv_fn kernel_call(int id) {
    static constexpr auto calls =
        kernel_calls(std::make_index_sequence<QOR_X0213_ENCODE_KERNEL_COUNT>());
    return calls[static_cast<size_t>(id)];
}

// A fixture over every kernel by id; the test is skipped where it cannot run.
class EncoderKernel : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        if (!qor_x0213_encode_kernel_runs(GetParam())) {
            GTEST_SKIP() << "this CPU has no " << qor_x0213_encode_kernel_name(GetParam());
        }
    }
    iconv_fn fast() const { return kernel_call(GetParam()); }
};

inline std::string kernel_test_name(const ::testing::TestParamInfo<int> &info) {
    return qor_x0213_encode_kernel_name(info.param);
}

#define QOR_INSTANTIATE_ENCODER_KERNELS(Fixture)                                                   \
    INSTANTIATE_TEST_SUITE_P(Kernels, Fixture,                                                     \
                             ::testing::Range(0, static_cast<int>(QOR_X0213_ENCODE_KERNEL_COUNT)), \
                             ::qor_test::kernel_test_name)

}  // namespace qor_test

#endif
