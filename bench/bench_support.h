// What the benchmarks of the byte forms share: reading a corpus, the
// options every one takes (--corpora=DIR, --smoke), and a reporter that
// keeps each case's throughput (the median of repetitions, or the only run)
// for the summary printed after the run.
#ifndef QOR_BENCH_SUPPORT_H
#define QOR_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace qor_bench {

using bytes = std::vector<char>;

// The file's bytes, or nothing when it cannot be read.
inline bytes read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return f ? bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()) : bytes{};
}

struct options {
    std::string corpora;       // --corpora=DIR, else the build's folder
    bool smoke = false;        // --smoke: small generated inputs, every case once
    std::vector<char *> args;  // what is left, for Google Benchmark
};

inline options parse_options(int argc, char **argv, const char *default_corpora) {
    options o;
    o.corpora = default_corpora;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--corpora=", 0) == 0) {
            o.corpora = a.substr(10);
        } else if (a == "--smoke") {
            o.smoke = true;
        } else {
            o.args.push_back(argv[i]);
        }
    }
    static char min_time[] = "--benchmark_min_time=0";
    if (o.smoke) {
        o.args.push_back(min_time);
    }
    return o;
}

class summary_reporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> mbps;  // the median, or the only run
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type == Run::RT_Aggregate && !median) || run.error_occurred) {
                continue;
            }
            const auto it = run.counters.find("bytes_per_second");
            const std::string name = run.run_name.function_name;
            if (it != run.counters.end() && (median || mbps.count(name) == 0)) {
                mbps[name] = it->second.value / 1e6;
            }
        }
    }
};

}  // namespace qor_bench

#endif
