// Time and memory grow at most linearly with the input, for every module and
// for qoriconv, on inputs made to hurt: all illegal, an escape every byte,
// near-miss hex forms, base letters without their marks, unmapped
// characters, cut sequences, no line end. Each input is converted at two
// sizes, eight times apart; the costlier run may cost at most kSlack times
// eight times the other. The cost is the CPU time the conversion takes (the
// least of a few runs), so the bound is a generous ratio, never a limit on
// time: a loop that rescans what it has read costs 64 times at eight times
// the size. qoriconv's peak memory may grow by at most kMemoryGrowth (not
// checked in sanitizer builds).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qor/qoriconv.h"

extern char **environ;

namespace {

constexpr double kGrowth = 8;         // the larger input is this many times the smaller
constexpr double kSlack = 3;          // linear growth with room for a noisy machine
constexpr long kMemoryGrowth = 1024;  // KiB of qoriconv's peak memory more at the larger size
constexpr int kRepeats = 3;
#ifdef QOR_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// One input made to hurt: a unit repeated to the size wanted.
struct pathological {
    const char *name;
    std::string unit;
};

std::string utf16le(const std::u16string &s) {
    std::string r;
    for (char16_t c : s) {
        r += static_cast<char>(c & 0xFF);
        r += static_cast<char>(c >> 8);
    }
    return r;
}

// Hex forms that are almost hex text, and one that is (IL--82: a lead byte
// once restored, whose trail byte never comes).
const char kNearHex[] = "IL--8IL-NI--ZZIL--8gNI--FIL--82N";

// The inputs of each input form, by the form's canonical name.
std::vector<pathological> inputs_of(const std::string &form) {
    if (form == "UTF-16") {
        return {
            {"lone surrogates", utf16le(u"\xD800\xDC00\xDBFF")},
            {"base letters without marks", utf16le(u"\x304B\x00E6\x02E9\x31F7")},
            {"base letters before marks they lack", utf16le(u"\x304B\x0300\x00E6\x309A")},
            {"unmapped", utf16le(u"\x0E01\xD83D\xDE00")},
            {"near-miss hex", utf16le(u"IL--8IL-NI--ZZIL--8gNI--FIL--82N")},
            {"an escape every unit", utf16le(u"\x1B")},
            {"no line end", utf16le(u"x")},
        };
    }
    std::vector<pathological> v = {
        {"near-miss hex", kNearHex},
        {"no line end", "x"},
    };
    if (form == "UTF-8") {
        v.insert(v.end(), {
                              {"all illegal", "\x80\xFF\xC0\xAF\xF5"},
                              {"cut sequences", "\xE3\x81\xF0\x9F\x98"},
                              {"surrogates", "\xED\xA0\x80"},
                              {"base letters without marks", "\xE3\x81\x8B\xC3\xA6"},
                              {"unmapped", "\xF0\x9F\x98\x80\xE0\xB8\x81"},
                              {"an escape every byte", "\x1B"},
                          });
    } else if (form == "Shift_JIS-2004") {
        v.insert(v.end(), {
                              {"all illegal", "\x80\xA0\xFD\xFE\xFF"},
                              {"leads without trails", "\x81\x20\xFC\x7F"},
                              {"no character", "\x82\xFA"},
                              {"base letters", "\x82\xA9"},
                              {"an escape every byte", "\x1B"},
                          });
    } else if (form == "EUC-JIS-2004") {
        v.insert(v.end(), {
                              {"all illegal", "\xFF\x80\xA0\x8E\x20\x8F\xA1\x20"},
                              {"no character", "\xA4\xFC"},
                              {"base letters", "\xA4\xAB"},
                              {"an escape every byte", "\x1B"},
                          });
    } else if (form == "ISO-2022-JP-2004") {
        v.insert(v.end(), {
                              {"an escape every byte", "\x1B"},
                              {"near-miss escapes", "\x1B$(Z\x1B$\x1B(\x1B$(Q"},
                              {"a designation every character", "\x1B$(Q\x24\x2B"},
                              {"sets in turn", "\x1B(Ba\x1B$B\x30\x21"},
                              {"all illegal", std::string("\x80\xFF\x0E\x0F\x00", 5)},
                              {"no character", "\x1B$(Q\x24\x7C\x24\x7C"},
                          });
    }
    return v;
}

std::string repeated(const std::string &unit, size_t size) {
    std::string s;
    s.reserve(size + unit.size());
    while (s.size() < size) {
        s += unit;
    }
    return s;
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The least of kRepeats costs of f(size) and of f(size * kGrowth), measured
// in turn, and whether the larger stays within the bound.
struct growth {
    double small = 0, large = 0;
    bool linear() const { return large <= small * kGrowth * kSlack; }
};

growth measure(const std::function<double(size_t)> &cost, size_t size) {
    growth g{1e300, 1e300};
    for (int i = 0; i < kRepeats; ++i) {
        g.small = std::min(g.small, cost(size));
        g.large = std::min(g.large, cost(static_cast<size_t>(static_cast<double>(size) * kGrowth)));
    }
    return g;
}

// --- the modules, through the library ---------------------------------------

struct pair_name {
    std::string from, to;
};

std::vector<pair_name> every_pair() {
    std::vector<pair_name> pairs;
    qor_iconv_list(
        [](const char *from, const char *to, void *context) {
            static_cast<std::vector<pair_name> *>(context)->push_back({from, to});
            return 0;
        },
        &pairs);
    return pairs;
}

// The policies that go on past what they meet.
const int kPolicies[] = {
    0,
    QOR_ICONV_FLAG_REPLACE_INVALID,
    QOR_ICONV_FLAG_ILLEGAL_DISCARD | QOR_ICONV_FLAG_NON_IDENTICAL_DISCARD,
    QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX | QOR_ICONV_FLAG_NON_IDENTICAL_REPLACE_HEX,
    QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX | QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX |
        QOR_ICONV_FLAG_REPLACE_INVALID,
};

// Converts in as one input with output in blocks of 4 KiB, as a program does,
// until the input is used up or the policy stops; the CPU time it took.
double convert_cost(const pair_name &p, int flags, const std::string &in, bool &stuck) {
    qor_iconv_t cd = qor_iconv_open_flags(p.to.c_str(), p.from.c_str(), flags);
    if (cd == reinterpret_cast<qor_iconv_t>(-1)) {
        ADD_FAILURE() << "cannot open " << p.from << " -> " << p.to << ": "
                      << qor_iconv_last_error();
        return 0;
    }
    char out[4096];
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    const double start = cpu_seconds();
    while (il > 0) {
        char *op = out;
        size_t ol = sizeof out;
        const char *before = ip;
        const size_t r = qor_iconv(cd, &ip, &il, &op, &ol);
        if (r != static_cast<size_t>(-1)) {
            continue;
        }
        if (errno != E2BIG) {
            break;  // the policy stops at what it met
        }
        if (ip == before && op == out) {
            stuck = true;  // no room needed for nothing: it would never end
            break;
        }
    }
    char *op = out;
    size_t ol = sizeof out;
    qor_iconv(cd, nullptr, nullptr, &op, &ol);
    const double cost = cpu_seconds() - start;
    qor_iconv_close(cd);
    return cost;
}

class ModuleBounds : public testing::TestWithParam<pair_name> {};

TEST_P(ModuleBounds, TimeGrowsLinearlyOnInputsMadeToHurt) {
    const pair_name p = GetParam();
    for (const pathological &input : inputs_of(p.from)) {
        for (int flags : kPolicies) {
            bool stuck = false;
            const growth g = measure(
                [&](size_t size) {
                    return convert_cost(p, flags, repeated(input.unit, size), stuck);
                },
                size_t{64} << 10);
            EXPECT_FALSE(stuck) << input.name << ", flags 0x" << std::hex << flags;
            EXPECT_TRUE(g.linear()) << input.name << ", flags 0x" << std::hex << flags << std::dec
                                    << ": " << g.small * 1e3 << " ms at 64 KiB, " << g.large * 1e3
                                    << " ms at " << kGrowth * 64 << " KiB";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Every, ModuleBounds, testing::ValuesIn(every_pair()),
                         [](const testing::TestParamInfo<pair_name> &info) {
                             std::string name = info.param.from + "_TO_" + info.param.to;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
                             return name;
                         });

// --- qoriconv ------------------------------------------------------------------

struct run_cost {
    double cpu = 0;    // user and system time of the child
    long max_rss = 0;  // KiB
    int status = -1;
};

// qoriconv with args, input from input_file, through peak_memory.
run_cost run_qoriconv(const std::vector<std::string> &args, const std::string &input_file) {
    const std::string result = input_file + ".cost";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv{const_cast<char *>(QOR_PEAK_MEMORY),
                             const_cast<char *>(result.c_str()), const_cast<char *>(QOR_QORICONV)};
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    run_cost c;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, QOR_PEAK_MEMORY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || status != 0) {
        return c;
    }
    std::ifstream(result) >> c.cpu >> c.max_rss >> c.status;
    std::remove(result.c_str());
    return c;
}

struct cli_case {
    std::string from, to;
};

// Each input form once, to a form that shows what it met.
const cli_case kCliCases[] = {
    {"Shift_JIS-2004", "UTF-8"}, {"EUC-JIS-2004", "UTF-8"},     {"ISO-2022-JP-2004", "UTF-8"},
    {"UTF-8", "Shift_JIS-2004"}, {"UTF-8", "ISO-2022-JP-2004"}, {"UTF-16", "EUC-JIS-2004"},
};

const std::vector<std::string> kCliPolicies[] = {
    {},
    {"--illegal=replace"},
    {"-c"},
    {"--illegal=hex", "--unmapped=hex"},
    {"--restore-hex=IL,NI", "--illegal=replace"},
};

class CliBounds : public testing::TestWithParam<cli_case> {};

TEST_P(CliBounds, TimeAndMemoryGrowLinearlyOnInputsMadeToHurt) {
    const cli_case c = GetParam();
    const std::string file = testing::TempDir() + "bounds_input_" + std::to_string(getpid());
    for (const pathological &input : inputs_of(c.from)) {
        for (const std::vector<std::string> &policy : kCliPolicies) {
            std::vector<std::string> args{"-f", c.from, "-t", c.to};
            args.insert(args.end(), policy.begin(), policy.end());
            std::string shown;
            for (const std::string &a : policy) {
                shown += " " + a;
            }
            long rss_small = 0, rss_large = 0;
            const size_t small = size_t{256} << 10;
            const growth g = measure(
                [&](size_t size) {
                    std::ofstream(file, std::ios::binary) << repeated(input.unit, size);
                    const run_cost r = run_qoriconv(args, file);
                    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) <= 1)
                        << input.name << shown << ": status " << r.status;
                    (size == small ? rss_small : rss_large) = r.max_rss;
                    return r.cpu;
                },
                small);
            EXPECT_TRUE(g.linear())
                << input.name << shown << ": " << g.small * 1e3 << " ms at 256 KiB, "
                << g.large * 1e3 << " ms at " << kGrowth * 256 << " KiB";
            if (kSanitized) {
                continue;  // the sanitizer's allocator (quarantine, shadow) is what grows
            }
            EXPECT_LE(rss_large - rss_small, kMemoryGrowth)
                << input.name << shown << ": " << rss_small << " KiB at 256 KiB, " << rss_large
                << " KiB at " << kGrowth * 256 << " KiB";
        }
    }
    std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Forms, CliBounds, testing::ValuesIn(kCliCases),
                         [](const testing::TestParamInfo<cli_case> &info) {
                             std::string name = info.param.from + "_TO_" + info.param.to;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
                             return name;
                         });

}  // namespace
