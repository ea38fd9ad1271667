// EUC-JIS-2004 and ISO-2022-JP-2004 to UTF-16 and to UTF-8: these modules
// through the loader against glibc's iconv(3) (EUC-JISX0213 and ISO-2022-JP-3
// to UTF-16LE and to UTF-8), on the same inputs in one run, each input
// converted in one call.
// The inputs are the corpora of bench/make_corpora.sh in those forms
// (<name>.euc, <name>.iso2022jp); a corpus that is missing is replaced by a
// generated one. After the benchmarks it prints input MB/s (10^6 bytes) and
// the ratio to glibc.
//
//   jis_forms_bench [--corpora=DIR] [--smoke] [benchmark flags]
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <qor/qoriconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

#ifndef QOR_BENCH_CORPORA_DIR
#define QOR_BENCH_CORPORA_DIR "corpora"
#endif

namespace {

using qor_bench::bytes;
using qor_bench::read_file;

struct form {
    const char *ext;    // of the corpus files
    const char *ours;   // the name this system knows
    const char *glibc;  // glibc's name of the nearest converter
    const char *unit;   // what a generated input repeats
};

const form forms[] = {
    {"euc", "EUC-JIS-2004", "EUC-JISX0213",
     "ls \xa1\xdd \xa5\xc7\xa5\xa3\xa5\xec\xb0\xa1 /\xb0\xa6/\n"},
    {"iso2022jp", "ISO-2022-JP-2004", "ISO-2022-JP-3",
     "ls \x1b$B!]%G%#%l0!\x1b(B /\x1b$B0&\x1b(B/\n"},
};
const char *const corpus_names[] = {"prose", "dictionary", "ascii", "everycode-nocomp"};

struct target {
    const char *suffix;  // of the benchmark's name
    const char *ours;
    const char *glibc;
};
const target targets[] = {{"", "UTF-16", "UTF-16LE"}, {" ->UTF-8", "UTF-8", "UTF-8"}};

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "jis_forms_bench: %s\n", what.c_str());
    std::exit(2);
}

struct corpus {
    bytes text;
    bool generated = false;
};
std::map<std::string, corpus> g_corpora;  // by "<ext>/<name>"

template <class Call>
void run(benchmark::State &state, const bytes &text, Call call) {
    bytes out(4 * text.size() + 16);
    for (auto _ : state) {
        char *ip = const_cast<char *>(text.data());
        size_t il = text.size();
        char *op = out.data();
        size_t ol = out.size();
        if (call(&ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
            state.SkipWithError(("conversion failed at byte " + std::to_string(text.size() - il) +
                                 ": " + std::strerror(errno))
                                    .c_str());
            break;
        }
        benchmark::DoNotOptimize(op);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void bm_qor(benchmark::State &state, const form *f, const target *t, const bytes *text) {
    qor_iconv_t cd = qor_iconv_open(t->ours, f->ours);
    if (cd == reinterpret_cast<qor_iconv_t>(-1)) {
        die(std::string("cannot open the module: ") + qor_iconv_last_error());
    }
    run(state, *text, [cd](char **ip, size_t *il, char **op, size_t *ol) {
        qor_iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return qor_iconv(cd, ip, il, op, ol);
    });
    qor_iconv_close(cd);
}

void bm_glibc(benchmark::State &state, const form *f, const target *t, const bytes *text) {
    iconv_t cd = iconv_open(t->glibc, f->glibc);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        die(std::string("glibc cannot open ") + f->glibc);
    }
    run(state, *text, [cd](char **ip, size_t *il, char **op, size_t *ol) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return iconv(cd, ip, il, op, ol);
    });
    iconv_close(cd);
}

}  // namespace

int main(int argc, char **argv) {
    qor_bench::options opts = qor_bench::parse_options(argc, argv, QOR_BENCH_CORPORA_DIR);
    const std::string &dir = opts.corpora;
    const bool smoke = opts.smoke;
    std::vector<char *> &args = opts.args;
    for (const form &f : forms) {
        for (const char *name : corpus_names) {
            const std::string key = std::string(f.ext) + "/" + name;
            corpus c;
            if (!smoke) {
                c.text = read_file(dir + "/" + name + "." + f.ext);
            }
            if (c.text.empty()) {
                const std::string unit = f.unit;
                while (c.text.size() < (smoke ? 4096u : 16u << 20)) {
                    c.text.insert(c.text.end(), unit.begin(), unit.end());
                }
                c.generated = true;
            }
            g_corpora[key] = std::move(c);
            const bytes *text = &g_corpora[key].text;
            for (const target &t : targets) {
                benchmark::RegisterBenchmark(("qor/" + key + t.suffix).c_str(), bm_qor, &f, &t,
                                             text)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("glibc/" + key + t.suffix).c_str(), bm_glibc, &f, &t,
                                             text)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    qor_bench::summary_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\n%-36s %10s %10s %8s\n", "input", "qor MB/s", "glibc MB/s", "ratio");
    for (const form &f : forms) {
        for (const char *name : corpus_names) {
            const std::string key = std::string(f.ext) + "/" + name;
            for (const target &t : targets) {
                const std::string row = key + t.suffix;
                const double q = rep.mbps["qor/" + row];
                const double g = rep.mbps["glibc/" + row];
                std::printf("%-36s %10.0f %10.0f %7.1fx%s\n", row.c_str(), q, g,
                            g > 0 ? q / g : 0.0, g_corpora[key].generated ? "  (generated)" : "");
            }
        }
    }
    return 0;
}
