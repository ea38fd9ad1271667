// The registry's choice of kernels under the user's ceiling. Run once per
// value of QOR_ICONV_KERNEL (set by CTest, read once per process); the
// expected outcome comes on the command line: the request's kind
// (none, taken, lowered, ignored) and the level the ceiling must be, or
// "widest" for the CPU's widest.
#include "registry.h"

#include <gtest/gtest.h>
#include <qor/qoriconv.h>

#include <cstring>
#include <map>
#include <string>

namespace {

std::string g_request = "none";
std::string g_level = "widest";

int widest_level() {
    int widest = QOR_ISA_PORTABLE;
    for (int isa = 0; isa < QOR_ISA_COUNT; ++isa) {
        if (qor_cpu_has(isa)) {
            widest = isa;
        }
    }
    return widest;
}

TEST(KernelRegistry, TheCeilingIsWhatTheVariableAsks) {
    const std::map<std::string, int> kinds = {{"none", QOR_KERNEL_REQUEST_NONE},
                                              {"taken", QOR_KERNEL_REQUEST_TAKEN},
                                              {"lowered", QOR_KERNEL_REQUEST_LOWERED},
                                              {"ignored", QOR_KERNEL_REQUEST_IGNORED}};
    int request = -1;
    const int ceiling = qor_isa_ceiling(&request, nullptr);
    int expected = g_level == "widest" ? widest_level() : qor_isa_by_name(g_level.c_str());
    if (g_request == "lowered" && expected > widest_level()) {
        expected = widest_level();
    }
    if (g_request == "lowered" && qor_cpu_has(qor_isa_by_name(g_level.c_str()))) {
        GTEST_SKIP() << "this CPU has " << g_level << ": nothing to lower";
    }
    EXPECT_EQ(request, kinds.at(g_request));
    EXPECT_EQ(ceiling, expected) << qor_isa_name(ceiling);
    EXPECT_EQ(qor_iconv_kernel_request(nullptr), request);
}

// Every family takes its widest kernel that the CPU runs within the ceiling,
// and the C API lists the same.
TEST(KernelRegistry, EachFamilyTakesItsWidestWithinTheCeiling) {
    const int ceiling = qor_isa_ceiling(nullptr, nullptr);
    std::map<std::string, std::string> chosen_by_family;
    for (int family = 0; family < QOR_FAMILY_COUNT; ++family) {
        ASSERT_EQ(qor_kernel_isa(family, 0), QOR_ISA_PORTABLE);
        int expected = 0;
        for (int id = 0; id < qor_kernel_count(family); ++id) {
            if (id > 0) {
                EXPECT_GT(qor_kernel_isa(family, id), qor_kernel_isa(family, id - 1));
            }
            EXPECT_EQ(qor_kernel_by_name(family, qor_kernel_name(family, id)), id);
            EXPECT_EQ(qor_kernel_runs(family, id), qor_cpu_has(qor_kernel_isa(family, id)));
            if (qor_kernel_runs(family, id) && qor_kernel_isa(family, id) <= ceiling &&
                qor_kernel_by_default(family, id)) {
                expected = id;
            }
        }
        EXPECT_EQ(qor_kernel_chosen(family), expected) << qor_kernel_family_name(family);
        EXPECT_EQ(qor_kernel_by_name(family, "avx1024"), -1);
        chosen_by_family[qor_kernel_family_name(family)] = qor_kernel_name(family, expected);
    }
    std::map<std::string, std::string> listed;
    int rows = 0;
    ASSERT_EQ(
        qor_iconv_kernels(
            [](const char *conversion, const char *kernel, int, int chosen, void *context) {
                if (chosen) {
                    (*static_cast<std::map<std::string, std::string> *>(context))[conversion] =
                        kernel;
                }
                return 0;
            },
            &listed),
        0);
    EXPECT_EQ(listed, chosen_by_family);
    // A nonzero result stops the listing and is returned.
    EXPECT_EQ(
        qor_iconv_kernels([](const char *, const char *, int, int,
                             void *context) { return ++*static_cast<int *>(context) == 2 ? 7 : 0; },
                          &rows),
        7);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(qor_iconv_kernels(nullptr, nullptr), -1);
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) {
        g_request = argv[1];
    }
    if (argc > 2) {
        g_level = argv[2];
    }
    return RUN_ALL_TESTS();
}
