// Shift_JIS-2004 to UTF-16LE: this module through the loader (which runs the
// kernel the convert call chose), each kernel of the fast path by name (the
// module's convert call on that kernel, linked in), glibc's iconv(3) and two
// ceilings (memcpy of the output size, a plain widening loop), on the same
// inputs in one run. After the benchmarks it prints summary tables: input MB/s
// (10^6 bytes) of each case and the ratio to glibc, from the medians when the
// run has repetitions, and one row per kernel. --benchmark_filter=kernel/avx2/
// runs one kernel's cases alone. The UTF-8 module runs through the loader
// beside glibc's iconv(3) to UTF-8 on the same inputs (cases utf8/...).
//
//   sjis_bench [--corpora=DIR] [--smoke] [benchmark flags]
//   sjis_bench --count=KERNEL:FILE:BYTES
//
// --count converts the first BYTES of FILE (cut back to a character boundary)
// once with the named kernel and stops itself with SIGSTOP just before and
// after the convert call, for bench/count_instructions (or a debugger) to
// count what lies between. KERNEL "utf8" or "utf16" is the module of that
// form through the loader, on the kernels its convert call chose.
//
// Corpora come from bench/make_corpora.sh; a corpus that is missing from DIR
// is replaced by a generated input of the same kind (marked "generated" in the
// summary). --smoke uses small generated inputs and runs every case once,
// which is what CI does: it checks that every case runs, and asserts no time.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <qor/qoriconv.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kernel.h"
#include "sjis_code_structure.h"
#include "sjis_decoder.h"

#ifndef QOR_BENCH_CORPORA_DIR
#define QOR_BENCH_CORPORA_DIR "corpora"
#endif

namespace {

using bytes = std::vector<char>;

constexpr size_t CHUNK = 64 * 1024;
constexpr size_t FULL_SIZE = 16 * 1024 * 1024;
constexpr size_t SMOKE_SIZE = 4 * 1024;

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "sjis_bench: %s\n", what.c_str());
    std::exit(2);
}

// ---- Inputs ---------------------------------------------------------------

struct corpus {
    std::string name;
    bytes data;
    bool generated = false;
};

bool read_file(const std::string &path, bytes &out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !out.empty();
}

// Repeats a sample to about size bytes, whole samples only.
bytes repeat(const std::string &sample, size_t size) {
    bytes out;
    out.reserve(size + sample.size());
    while (out.size() + sample.size() <= size || out.empty()) {
        out.insert(out.end(), sample.begin(), sample.end());
    }
    return out;
}

// Shift_JIS-2004 samples standing in for a missing corpus.
const char PROSE_SAMPLE[] =
    ".TH LS 1\n.SH \x96\xBC\x91\x4F\nls \\- \x83\x66\x83\x42\x83\x8C\x83\x4E\x83\x67\x83\x8A\x82"
    "\xCC\x93\xE0\x97\x65\x82\xF0\x88\xEA\x97\x97\x95\x5C\x8E\xA6\x82\xB7\x82\xE9\n.SH \x8F\x91"
    "\x8E\xAE\n\\fBls\\fP [\\fI\x83\x49\x83\x76\x83\x56\x83\x87\x83\x93\\fP]... [\\fIFILE\\fP]..."
    "\n\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC9\x8A\xD6\x82\xB7\x82\xE9\x8F\xEE\x95\xF1\x82\xF0"
    "\x88\xEA\x97\x97\x95\x5C\x8E\xA6\x82\xB7\x82\xE9 (\x83\x66\x83\x74\x83\x48\x83\x8B\x83\x67"
    "\x82\xCD\x83\x4A\x83\x8C\x83\x93\x83\x67\x83\x66\x83\x42\x83\x8C\x83\x4E\x83\x67\x83\x8A)"
    "\x81\x42\n";
const char DICTIONARY_SAMPLE[] =
    "\x82\xA0\x82\xA2 /\x88\xA4/\x88\xA3/\x88\xA5/\x88\xA6/\x88\xA7/\n\x82\xA9\x82\xF1\x82\xB6 "
    "/\x8A\xBF\x8E\x9A/\x8A\xA5\x8E\x96/\x8A\xB2\x8E\x9F/\x8A\xA6\x8E\x9F/\n\x82\xB3\x82\xAD\x82"
    "\xE7 /\x8D\xF7/\x8D\xF8/\x9F\xA8/\n";
const char ASCII_SAMPLE[] =
    ".TH LS 1 \"2022-10-30\" \"Linux man-pages 6.03\"\n.SH NAME\nls \\- list directory "
    "contents\n.SH SYNOPSIS\n.B ls\n[\\fI\\,OPTION\\/\\fR]... [\\fI\\,FILE\\/\\fR]...\n.SH "
    "DESCRIPTION\nList information about the FILEs (the current directory by default).\n";

// Every double-byte code that this module maps, found by converting each one
// through the loader: skipped are codes that fail or give U+FFFD, and with
// without_pairs the codes that give two BMP code points.
bytes every_code(bool without_pairs) {
    qor_iconv_t cd = qor_iconv_open("UTF-16", "Shift_JIS-2004");
    if (cd == reinterpret_cast<qor_iconv_t>(-1)) {
        die(std::string("cannot open the module: ") + std::strerror(errno));
    }
    bytes out;
    for (unsigned lead = 0; lead < 256; ++lead) {
        if (!qor_sjis::is_lead(lead)) {
            continue;
        }
        for (unsigned trail = 0; trail < 256; ++trail) {
            if (!qor_sjis::is_trail(trail)) {
                continue;
            }
            char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            char buf[16];
            char *ip = in;
            char *op = buf;
            size_t il = 2;
            size_t ol = sizeof buf;
            qor_iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (qor_iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
                continue;
            }
            const size_t n = static_cast<size_t>(op - buf) - 2;  // after the mark
            const unsigned u0 = static_cast<unsigned char>(buf[2]) |
                                static_cast<unsigned>(static_cast<unsigned char>(buf[3])) << 8;
            if (n == 2 && u0 == 0xFFFD) {
                continue;
            }
            const bool pair = n == 4 && (u0 < 0xD800 || u0 > 0xDBFF);
            if (pair && without_pairs) {
                continue;
            }
            out.push_back(in[0]);
            out.push_back(in[1]);
        }
    }
    qor_iconv_close(cd);
    return out;
}

bytes fill_to(const bytes &unit, size_t size) {
    return repeat(std::string(unit.begin(), unit.end()), size);
}

// Length of the character at p (1 or 2), by its first byte.
size_t char_length(unsigned char b) {
    return qor_sjis::char_length(b);
}

// The prose with an illegal byte (0x80) after every 99 bytes, at the next
// character boundary: 1% of the bytes are illegal.
bytes with_illegal_bytes(const bytes &prose) {
    bytes out;
    out.reserve(prose.size() + prose.size() / 99 + 1);
    size_t since = 0;
    for (size_t i = 0; i < prose.size();) {
        size_t n = std::min(char_length(static_cast<unsigned char>(prose[i])), prose.size() - i);
        out.insert(out.end(), prose.begin() + static_cast<long>(i),
                   prose.begin() + static_cast<long>(i + n));
        i += n;
        since += n;
        if (since >= 99) {
            out.push_back(static_cast<char>(0x80));
            since = 0;
        }
    }
    return out;
}

// The first bytes of a text, cut back to a character boundary.
bytes head(const bytes &text, size_t n) {
    size_t i = 0;
    while (i < text.size()) {
        size_t len = char_length(static_cast<unsigned char>(text[i]));
        if (i + len > n) {
            break;
        }
        i += len;
    }
    return bytes(text.begin(), text.begin() + static_cast<long>(i));
}

// ---- Converters -----------------------------------------------------------

struct qor_conv {
    qor_iconv_t cd;
    explicit qor_conv(int flags = 0, const char *to = "UTF-16") {
        cd = qor_iconv_open_flags(to, "Shift_JIS-2004", flags);
        if (cd == reinterpret_cast<qor_iconv_t>(-1)) {
            die(std::string("cannot open the module: ") + std::strerror(errno));
        }
    }
    ~qor_conv() { qor_iconv_close(cd); }
    qor_conv(const qor_conv &) = delete;
    qor_conv &operator=(const qor_conv &) = delete;
    size_t operator()(char **ip, size_t *il, char **op, size_t *ol) {
        return qor_iconv(cd, ip, il, op, ol);
    }
    void reset() { qor_iconv(cd, nullptr, nullptr, nullptr, nullptr); }
};

// The module's convert call on one named kernel, without the loader.
struct kernel_conv {
    int kernel;
    icv_state *st;
    explicit kernel_conv(int k) : kernel(k), st(_icv_open_attr(0, nullptr)) {
        if (st == ICV_OPEN_FAILED) {
            die("cannot open a state");
        }
    }
    ~kernel_conv() { _icv_close(st); }
    kernel_conv(const kernel_conv &) = delete;
    kernel_conv &operator=(const kernel_conv &) = delete;
    size_t operator()(char **ip, size_t *il, char **op, size_t *ol) {
        const unsigned char *in = reinterpret_cast<const unsigned char *>(*ip);
        unsigned char *o = reinterpret_cast<unsigned char *>(*op);
        const size_t r = qor_sjis2004_iconv_kernel(kernel, st, &in, il, &o, ol);
        *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
        *op = reinterpret_cast<char *>(o);
        return r;
    }
    void reset() { qor_sjis2004_iconv_kernel(kernel, st, nullptr, nullptr, nullptr, nullptr); }
};

struct glibc_conv {
    iconv_t cd;
    explicit glibc_conv(const char *to = "UTF-16LE") {
        cd = iconv_open(to, "SHIFT_JISX0213");
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            die(std::string("glibc cannot open SHIFT_JISX0213: ") + std::strerror(errno));
        }
    }
    ~glibc_conv() { iconv_close(cd); }
    glibc_conv(const glibc_conv &) = delete;
    glibc_conv &operator=(const glibc_conv &) = delete;
    size_t operator()(char **ip, size_t *il, char **op, size_t *ol) {
        return iconv(cd, ip, il, op, ol);
    }
    void reset() { iconv(cd, nullptr, nullptr, nullptr, nullptr); }
};

// Converts the whole text, in windows of at most `window` input bytes, into
// one output buffer that each window reuses. A window that ends inside a
// character leaves it for the next. On an illegal byte, with hex_fallback,
// the caller writes "IL--XX" itself and steps over the byte (what a glibc user
// does to get the module's ILLEGAL_REPLACE_HEX output); otherwise it is an
// error. Returns the output bytes.
template <class Conv>
size_t convert_all(Conv &conv, const bytes &text, size_t window, bytes &out, bool hex_fallback,
                   benchmark::State *state) {
    conv.reset();
    char *ip = const_cast<char *>(text.data());
    size_t left = text.size();
    size_t produced = 0;
    while (left != 0) {
        const size_t n = std::min(window, left);
        const bool last = n == left;
        size_t il = n;
        char *op = out.data();
        size_t ol = out.size();
        size_t r = conv(&ip, &il, &op, &ol);
        produced += static_cast<size_t>(op - out.data());
        left -= n - il;
        if (r != static_cast<size_t>(-1)) {
            continue;
        }
        if (errno == EINVAL && !last && n - il != 0) {
            continue;  // a character across the window's end
        }
        if (errno == EILSEQ && hex_fallback) {
            static const char digits[] = "0123456789ABCDEF";
            const unsigned char b = static_cast<unsigned char>(*ip);
            const char text16[12] = {
                'I', 0, 'L', 0, '-', 0, '-', 0, digits[b >> 4], 0, digits[b & 15], 0};
            std::memcpy(op, text16, sizeof text16);
            produced += sizeof text16;
            ++ip;
            --left;
            continue;
        }
        if (state != nullptr) {
            state->SkipWithError(("conversion failed: " + std::string(std::strerror(errno)) +
                                  " at byte " + std::to_string(text.size() - left))
                                     .c_str());
        }
        return static_cast<size_t>(-1);
    }
    return produced;
}

// ---- Cases ----------------------------------------------------------------

struct inputs {
    std::map<std::string, corpus> corpora;
    bool smoke = false;
};

inputs g_inputs;

// One output buffer for every case, at least size bytes.
bytes &output_buffer(size_t size) {
    static bytes buf;
    if (buf.size() < size + 64) {
        buf.assign(size + 64, 0);
    }
    return buf;
}

void bm_qor(benchmark::State &state, const bytes *text, size_t window, int flags,
            const char *to = "UTF-16") {
    qor_conv conv(flags, to);
    bytes &out = output_buffer(3 * text->size());
    for (auto _ : state) {
        size_t r = convert_all(conv, *text, window, out, false, &state);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
        if (r == static_cast<size_t>(-1)) {
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void bm_kernel(benchmark::State &state, const bytes *text, int kernel) {
    kernel_conv conv(kernel);
    bytes &out = output_buffer(3 * text->size());
    for (auto _ : state) {
        size_t r = convert_all(conv, *text, text->size(), out, false, &state);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
        if (r == static_cast<size_t>(-1)) {
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void bm_glibc(benchmark::State &state, const bytes *text, size_t window, bool hex_fallback,
              const char *to = "UTF-16LE") {
    glibc_conv conv(to);
    bytes &out = output_buffer(3 * text->size());
    for (auto _ : state) {
        size_t r = convert_all(conv, *text, window, out, hex_fallback, &state);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
        if (r == static_cast<size_t>(-1)) {
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void bm_memcpy(benchmark::State &state, const bytes *text) {
    const size_t n = 2 * text->size();
    bytes src(n, 'x');
    bytes &out = output_buffer(n);
    for (auto _ : state) {
        std::memcpy(out.data(), src.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void bm_widen(benchmark::State &state, const bytes *text) {
    bytes &out = output_buffer(2 * text->size());
    for (auto _ : state) {
        const unsigned char *in = reinterpret_cast<const unsigned char *>(text->data());
        unsigned char *o = reinterpret_cast<unsigned char *>(out.data());
        for (size_t i = 0, n = text->size(); i < n; ++i) {
            o[2 * i] = in[i];
            o[2 * i + 1] = 0;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

// One call on a short text, on one open conversion: the per-call cost.
template <class Conv, class... Args>
void bm_small(benchmark::State &state, const bytes *text, Args... args) {
    Conv conv(args...);
    char out[1024];
    conv.reset();
    for (auto _ : state) {
        char *ip = const_cast<char *>(text->data());
        size_t il = text->size();
        char *op = out;
        size_t ol = sizeof out;
        size_t r = conv(&ip, &il, &op, &ol);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
        if (r == static_cast<size_t>(-1)) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

// ---- Summary --------------------------------------------------------------

struct result {
    double bytes_per_second = 0;
    double ns_per_iteration = 0;
    bool error = false;
};

class summary_reporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, result> results;

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) {
                continue;
            }
            const std::string name = run.run_name.function_name;
            if (!median && results.count(name) != 0 && repetitions_seen_[name]++ > 0) {
                continue;  // a repetition: the median comes later
            }
            result r;
            r.error = run.error_occurred;
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) {
                r.bytes_per_second = it->second.value;
            }
            r.ns_per_iteration =
                run.GetAdjustedRealTime() * (run.time_unit == benchmark::kNanosecond    ? 1.0
                                             : run.time_unit == benchmark::kMicrosecond ? 1e3
                                             : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                                        : 1e9);
            if (median || results.count(name) == 0) {
                results[name] = r;
                repetitions_seen_[name] = 1;
            }
        }
    }

  private:
    std::map<std::string, int> repetitions_seen_;
};

std::string mbps(const summary_reporter &rep, const std::string &name) {
    auto it = rep.results.find(name);
    if (it == rep.results.end() || it->second.error) {
        return "-";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", it->second.bytes_per_second / 1e6);
    return buf;
}

std::string ratio(const summary_reporter &rep, const std::string &ours, const std::string &peer,
                  bool by_time = false) {
    auto a = rep.results.find(ours);
    auto b = rep.results.find(peer);
    if (a == rep.results.end() || b == rep.results.end() || a->second.error || b->second.error) {
        return "-";
    }
    double r = by_time ? b->second.ns_per_iteration / a->second.ns_per_iteration
                       : a->second.bytes_per_second / b->second.bytes_per_second;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1fx", r);
    return buf;
}

struct table_row {
    const char *label;
    const char *corpus;  // input of our whole and 64 KiB cases
    const char *peer;    // input of glibc's cases
    const char *target;
    const char *note;
};

void print_summary(const summary_reporter &rep) {
    auto gen = [](const char *c) {
        auto it = g_inputs.corpora.find(c);
        return it != g_inputs.corpora.end() && it->second.generated ? " (generated)" : "";
    };
    std::printf(
        "\n| input | size MB | qor whole | qor 64 KiB | glibc whole | glibc 64 KiB | "
        "memcpy | widen | ratio whole | ratio 64 KiB | target |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const table_row rows[] = {
        {"prose", "prose", "prose", "5x", ""},
        {"dictionary", "dictionary", "dictionary", "4x", ""},
        {"ASCII", "ascii", "ascii", "15x", ""},
        {"every code, no pairs", "everycode-nocomp", "everycode-nocomp", "3x",
         " glibc cannot convert the 25 two-code-point codes in long calls"},
        {"every code, with pairs", "everycode", "everycode-nocomp", "3x",
         " ratio to glibc on the input without pairs"},
    };
    for (const table_row &r : rows) {
        const std::string c = r.corpus;
        const std::string p = r.peer;
        auto it = g_inputs.corpora.find(c);
        const double size = it == g_inputs.corpora.end() ? 0 : it->second.data.size() / 1e6;
        std::printf("| %s%s%s | %.1f | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.label,
                    gen(r.corpus), r.note, size, mbps(rep, "qor/whole/" + c).c_str(),
                    mbps(rep, "qor/64k/" + c).c_str(), mbps(rep, "glibc/whole/" + p).c_str(),
                    mbps(rep, "glibc/64k/" + p).c_str(), mbps(rep, "memcpy/" + c).c_str(),
                    mbps(rep, "widen/" + c).c_str(),
                    ratio(rep, "qor/whole/" + c, "glibc/whole/" + p).c_str(),
                    ratio(rep, "qor/64k/" + c, "glibc/64k/" + p).c_str(), r.target);
    }
    std::printf(
        "\n| policy case | qor MB/s | glibc MB/s | ratio | target |\n|---|---:|---:|---:|---:|\n");
    std::printf("| prose, ILLEGAL_RESTORE_HEX (glibc: plain) | %s | %s | %s | 3x |\n",
                mbps(rep, "qor/restore_hex/prose").c_str(), mbps(rep, "glibc/whole/prose").c_str(),
                ratio(rep, "qor/restore_hex/prose", "glibc/whole/prose").c_str());
    std::printf(
        "| 1%% illegal, ILLEGAL_REPLACE_HEX (glibc: caller writes the hex) | %s | %s | %s "
        "| 3x |\n",
        mbps(rep, "qor/replace_hex/illegal1").c_str(),
        mbps(rep, "glibc/replace_hex/illegal1").c_str(),
        ratio(rep, "qor/replace_hex/illegal1", "glibc/replace_hex/illegal1").c_str());
    std::printf(
        "\n| small call | qor ns | glibc ns | ratio | target |\n|---|---:|---:|---:|---:|\n");
    for (const char *n : {"16", "256"}) {
        auto ns = [&](const std::string &name) {
            auto it = rep.results.find(name);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.0f",
                          it == rep.results.end() ? 0.0 : it->second.ns_per_iteration);
            return std::string(buf);
        };
        std::printf("| %s bytes of prose | %s | %s | %s | 1x |\n", n,
                    ns(std::string("qor/small/") + n).c_str(),
                    ns(std::string("glibc/small/") + n).c_str(),
                    ratio(rep, std::string("qor/small/") + n, std::string("glibc/small/") + n, true)
                        .c_str());
    }
}

// The UTF-8 module beside the UTF-16 one: each against glibc to its form.
void print_utf8(const summary_reporter &rep) {
    std::printf(
        "\n| input, UTF-8 output | qor whole | glibc whole | ratio whole | qor 64 KiB | glibc "
        "64 KiB | ratio 64 KiB | UTF-16 ratio whole | UTF-8 of UTF-16 ratio |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const char *c : {"prose", "dictionary", "ascii", "everycode-nocomp"}) {
        const std::string n = c;
        const auto value = [&](const std::string &a, const std::string &b) {
            auto x = rep.results.find(a);
            auto y = rep.results.find(b);
            return x == rep.results.end() || y == rep.results.end() || x->second.error ||
                           y->second.error
                       ? 0.0
                       : x->second.bytes_per_second / y->second.bytes_per_second;
        };
        const double r8 = value("utf8/qor/whole/" + n, "utf8/glibc/whole/" + n);
        const double r16 = value("qor/whole/" + n, "glibc/whole/" + n);
        char of[32];
        std::snprintf(of, sizeof of, "%.2f", r16 > 0 ? r8 / r16 : 0.0);
        std::printf(
            "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", c,
            mbps(rep, "utf8/qor/whole/" + n).c_str(), mbps(rep, "utf8/glibc/whole/" + n).c_str(),
            ratio(rep, "utf8/qor/whole/" + n, "utf8/glibc/whole/" + n).c_str(),
            mbps(rep, "utf8/qor/64k/" + n).c_str(), mbps(rep, "utf8/glibc/64k/" + n).c_str(),
            ratio(rep, "utf8/qor/64k/" + n, "utf8/glibc/64k/" + n).c_str(),
            ratio(rep, "qor/whole/" + n, "glibc/whole/" + n).c_str(), of);
    }
    std::printf("| everycode (with pairs) | %s | – | | %s | – | | | |\n",
                mbps(rep, "utf8/qor/whole/everycode").c_str(),
                mbps(rep, "utf8/qor/64k/everycode").c_str());
}

std::string cpu_name() {
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("model name", 0) == 0) {
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown CPU";
}

void print_kernels(const summary_reporter &rep) {
    std::printf("\nKernels on %s; the convert call runs %s.\n", cpu_name().c_str(),
                qor_sjis_utf16_kernel_name(qor_sjis_utf16_kernel_chosen()));
    std::printf(
        "\n| kernel | prose | ratio | dictionary | ratio | every code¹ | ratio | every code | "
        "ASCII | of widen | 16 B call ns | ratio | 256 B call ns | ratio |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    auto ns = [&](const std::string &name) {
        auto it = rep.results.find(name);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f",
                      it == rep.results.end() ? 0.0 : it->second.ns_per_iteration);
        return std::string(buf);
    };
    for (int id = QOR_KERNEL_COUNT - 1; id >= 0; --id) {
        if (qor_sjis_utf16_kernel_of(id) == nullptr) {
            std::printf("| %s | not on this CPU |\n", qor_sjis_utf16_kernel_name(id));
            continue;
        }
        const std::string k = std::string("kernel/") + qor_sjis_utf16_kernel_name(id) + "/";
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                    qor_sjis_utf16_kernel_name(id), mbps(rep, k + "prose").c_str(),
                    ratio(rep, k + "prose", "glibc/whole/prose").c_str(),
                    mbps(rep, k + "dictionary").c_str(),
                    ratio(rep, k + "dictionary", "glibc/whole/dictionary").c_str(),
                    mbps(rep, k + "everycode-nocomp").c_str(),
                    ratio(rep, k + "everycode-nocomp", "glibc/whole/everycode-nocomp").c_str(),
                    mbps(rep, k + "everycode").c_str(), mbps(rep, k + "ascii").c_str(),
                    ratio(rep, k + "ascii", "widen/ascii").c_str(), ns(k + "small/16").c_str(),
                    ratio(rep, k + "small/16", "glibc/small/16", true).c_str(),
                    ns(k + "small/256").c_str(),
                    ratio(rep, k + "small/256", "glibc/small/256", true).c_str());
    }
    std::printf(
        "\n¹ without the 25 two-code-point codes, which glibc cannot convert in long calls\n");
}

// ---- Setup ----------------------------------------------------------------

void load_inputs(const std::string &dir, bool smoke) {
    const size_t size = smoke ? SMOKE_SIZE : FULL_SIZE;
    auto load = [&](const std::string &name, auto make) {
        corpus c;
        c.name = name;
        if (smoke || !read_file(dir + "/" + name + ".sjis", c.data)) {
            c.data = make();
            c.generated = true;
        }
        g_inputs.corpora[name] = std::move(c);
    };
    load("prose", [&] { return repeat(PROSE_SAMPLE, size); });
    load("dictionary", [&] { return repeat(DICTIONARY_SAMPLE, size); });
    load("ascii", [&] { return repeat(ASCII_SAMPLE, size); });
    load("everycode", [&] { return fill_to(every_code(false), size); });
    load("everycode-nocomp", [&] { return fill_to(every_code(true), size); });
    corpus illegal;
    illegal.name = "illegal1";
    illegal.data = with_illegal_bytes(g_inputs.corpora["prose"].data);
    illegal.generated = g_inputs.corpora["prose"].generated;
    g_inputs.corpora["illegal1"] = std::move(illegal);
    for (const char *n : {"16", "256"}) {
        corpus small;
        small.name = std::string("small") + n;
        small.data = head(g_inputs.corpora["prose"].data, static_cast<size_t>(std::atoi(n)));
        g_inputs.corpora[small.name] = std::move(small);
    }
}

void register_cases() {
    auto add = [](const std::string &name, auto fn) {
        benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(name.c_str(), fn);
        if (g_inputs.smoke) {
            b->Iterations(1);
        }
        return b;
    };
    auto text = [](const std::string &name) { return &g_inputs.corpora.at(name).data; };
    for (const char *c : {"prose", "dictionary", "ascii", "everycode-nocomp", "everycode"}) {
        const std::string n = c;
        const bytes *t = text(n);
        add("qor/whole/" + n, [t](benchmark::State &s) {
            bm_qor(s, t, t->size(), 0);
        })->Unit(benchmark::kMillisecond);
        add("qor/64k/" + n, [t](benchmark::State &s) {
            bm_qor(s, t, CHUNK, 0);
        })->Unit(benchmark::kMillisecond);
        if (n == "everycode") {
            continue;  // glibc cannot convert the pairs in long calls
        }
        add("glibc/whole/" + n, [t](benchmark::State &s) {
            bm_glibc(s, t, t->size(), false);
        })->Unit(benchmark::kMillisecond);
        add("glibc/64k/" + n, [t](benchmark::State &s) {
            bm_glibc(s, t, CHUNK, false);
        })->Unit(benchmark::kMillisecond);
        add("memcpy/" + n, [t](benchmark::State &s) {
            bm_memcpy(s, t);
        })->Unit(benchmark::kMillisecond);
        add("widen/" + n, [t](benchmark::State &s) {
            bm_widen(s, t);
        })->Unit(benchmark::kMillisecond);
    }
    {
        const bytes *t = text("prose");
        add("qor/restore_hex/prose", [t](benchmark::State &s) {
            bm_qor(s, t, t->size(), QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX);
        })->Unit(benchmark::kMillisecond);
        const bytes *ill = text("illegal1");
        add("qor/replace_hex/illegal1", [ill](benchmark::State &s) {
            bm_qor(s, ill, ill->size(), QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX);
        })->Unit(benchmark::kMillisecond);
        add("glibc/replace_hex/illegal1", [ill](benchmark::State &s) {
            bm_glibc(s, ill, ill->size(), true);
        })->Unit(benchmark::kMillisecond);
    }
    for (const char *c : {"prose", "dictionary", "ascii", "everycode-nocomp", "everycode"}) {
        const std::string n = c;
        const bytes *t = text(n);
        add("utf8/qor/whole/" + n, [t](benchmark::State &s) {
            bm_qor(s, t, t->size(), 0, "UTF-8");
        })->Unit(benchmark::kMillisecond);
        add("utf8/qor/64k/" + n, [t](benchmark::State &s) {
            bm_qor(s, t, CHUNK, 0, "UTF-8");
        })->Unit(benchmark::kMillisecond);
        if (n == "everycode") {
            continue;
        }
        add("utf8/glibc/whole/" + n, [t](benchmark::State &s) {
            bm_glibc(s, t, t->size(), false, "UTF-8");
        })->Unit(benchmark::kMillisecond);
        add("utf8/glibc/64k/" + n, [t](benchmark::State &s) {
            bm_glibc(s, t, CHUNK, false, "UTF-8");
        })->Unit(benchmark::kMillisecond);
    }
    for (int id = QOR_KERNEL_COUNT - 1; id >= 0; --id) {
        if (qor_sjis_utf16_kernel_of(id) == nullptr) {
            continue;
        }
        const std::string k = std::string("kernel/") + qor_sjis_utf16_kernel_name(id) + "/";
        for (const char *c : {"prose", "dictionary", "ascii", "everycode-nocomp", "everycode"}) {
            const bytes *t = text(c);
            add(k + c, [t, id](benchmark::State &s) {
                bm_kernel(s, t, id);
            })->Unit(benchmark::kMillisecond);
        }
        for (const char *n : {"16", "256"}) {
            const bytes *t = text(std::string("small") + n);
            add(k + "small/" + n,
                [t, id](benchmark::State &s) { bm_small<kernel_conv>(s, t, id); });
        }
    }
    for (const char *n : {"16", "256"}) {
        const bytes *t = text(std::string("small") + n);
        add(std::string("qor/small/") + n, [t](benchmark::State &s) { bm_small<qor_conv>(s, t); });
        add(std::string("glibc/small/") + n,
            [t](benchmark::State &s) { bm_small<glibc_conv>(s, t); });
    }
}

}  // namespace

// One conversion with a named kernel between two SIGSTOPs.
int count_one(const std::string &request) {
    const size_t a = request.find(':');
    const size_t b = request.rfind(':');
    if (a == std::string::npos || b == a) {
        die("--count wants KERNEL:FILE:BYTES");
    }
    const std::string name = request.substr(0, a);
    const bool loader = name == "utf8" || name == "utf16";
    const int kernel = qor_sjis_utf16_kernel_by_name(name.c_str());
    if (!loader && (kernel < 0 || qor_sjis_utf16_kernel_of(kernel) == nullptr)) {
        die("no kernel " + name + " on this CPU");
    }
    bytes text;
    if (!read_file(request.substr(a + 1, b - a - 1), text)) {
        die("cannot read " + request.substr(a + 1, b - a - 1));
    }
    text = head(text, std::strtoul(request.c_str() + b + 1, nullptr, 10));
    bytes out(3 * text.size() + 2);
    char *ip = text.data();
    size_t il = text.size();
    char *op = out.data();
    size_t ol = out.size();
    size_t r;
    if (loader) {
        qor_conv conv(0, name == "utf8" ? "UTF-8" : "UTF-16");
        std::raise(SIGSTOP);
        r = conv(&ip, &il, &op, &ol);
        std::raise(SIGSTOP);
    } else {
        kernel_conv conv(kernel);
        std::raise(SIGSTOP);
        r = conv(&ip, &il, &op, &ol);
        std::raise(SIGSTOP);
    }
    std::fprintf(stderr, "%s: %zu bytes in, %zu out, %s\n", request.c_str(), text.size(),
                 out.size() - ol, r == static_cast<size_t>(-1) ? "failed" : "done");
    return r == static_cast<size_t>(-1) ? 1 : 0;
}

int main(int argc, char **argv) {
    std::string dir = QOR_BENCH_CORPORA_DIR;
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--count=", 0) == 0) {
            return count_one(a.substr(8));
        }
        if (a == "--smoke") {
            g_inputs.smoke = true;
        } else if (a.rfind("--corpora=", 0) == 0) {
            dir = a.substr(10);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    if (benchmark::ReportUnrecognizedArguments(n, rest.data())) {
        return 2;
    }
    load_inputs(dir, g_inputs.smoke);
    register_cases();
    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter);
    print_utf8(reporter);
    print_kernels(reporter);
    for (const auto &[name, r] : reporter.results) {
        if (r.error) {
            std::fprintf(stderr, "sjis_bench: %s failed\n", name.c_str());
            return 1;
        }
    }
    benchmark::Shutdown();
    return 0;
}
