// UTF-16LE and UTF-8 to Shift_JIS-2004, EUC-JIS-2004 and ISO-2022-JP-2004:
// these modules through the loader against glibc's iconv(3) from the same
// form to the same one (SHIFT_JISX0213, EUC-JISX0213, and ISO-2022-JP-3, the
// older edition of ISO-2022-JP-2004), on the same
// inputs in one run. The inputs are the Shift_JIS-2004 corpora of
// bench/make_corpora.sh, converted to UTF-16LE by this system's decoder (the
// mark dropped), and from that to UTF-8 by glibc; a corpus that is missing is
// replaced by a generated one. After the benchmarks it prints input MB/s
// (10^6 bytes of UTF-16 or UTF-8) and the ratio to glibc.
//
//   encode_bench [--corpora=DIR] [--smoke] [benchmark flags]
//   encode_bench [--corpora=DIR] --count=FORM:TO:CORPUS:BYTES
//
// --count converts the first BYTES of a corpus's Shift_JIS-2004 file (cut
// back to a line end), in FORM (UTF-16 or UTF-8), to TO in one convert call
// through the loader, and prints the characters it holds: for
// valgrind --tool=callgrind --toggle-collect='*measured_call*', which counts
// that call alone (the loader's few instructions and the module's).
//
// glibc has no code for U+2015 (81 5C decodes to it here); where it stops at
// a character it cannot convert, the caller writes '?' and steps over the
// character, as a glibc user would.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <qor/qoriconv.h>

#include <algorithm>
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

constexpr size_t WINDOW = 64 * 1024;

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "encode_bench: %s\n", what.c_str());
    std::exit(2);
}

// Shift_JIS-2004 to UTF-16LE with this system's decoder, without the mark.
bytes to_utf16(const bytes &sjis) {
    qor_iconv_t cd = qor_iconv_open("UTF-16", "Shift_JIS-2004");
    if (cd == reinterpret_cast<qor_iconv_t>(-1)) {
        die(std::string("cannot open the decoder: ") + qor_iconv_last_error());
    }
    bytes out(4 * sjis.size() + 16);
    char *ip = const_cast<char *>(sjis.data());
    size_t il = sjis.size();
    char *op = out.data();
    size_t ol = out.size();
    if (qor_iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
        die("the corpus does not decode: " + std::string(std::strerror(errno)));
    }
    qor_iconv_close(cd);
    out.resize(static_cast<size_t>(op - out.data()));
    out.erase(out.begin(), out.begin() + 2);
    return out;
}

// UTF-16LE to UTF-8, by glibc.
bytes to_utf8(const bytes &utf16) {
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        die("glibc cannot open UTF-16LE to UTF-8");
    }
    bytes out(2 * utf16.size() + 16);
    char *ip = const_cast<char *>(utf16.data());
    size_t il = utf16.size();
    char *op = out.data();
    size_t ol = out.size();
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
        die("the corpus does not convert to UTF-8: " + std::string(std::strerror(errno)));
    }
    iconv_close(cd);
    out.resize(static_cast<size_t>(op - out.data()));
    return out;
}

// Stand-ins for missing corpora (and the inputs of --smoke), as UTF-16LE.
bytes generated(const std::string &kind, size_t size) {
    std::u16string unit;
    if (kind == "ascii") {
        unit = u".SH DESCRIPTION\nList information about the FILEs (the current directory).\n";
    } else if (kind == "prose") {
        unit =
            u".SH \u540d\u524d\nls \\- \u30c7\u30a3\u30ec\u30af\u30c8\u30ea\u306e\u5185\u5bb9"
            u"\u3092\u4e00\u89a7\u8868\u793a\u3059\u308b\n";
    } else {
        unit =
            u"\u3042\u3044 /\u611b/\u54c0/\u6328/\n\u304b\u3093\u3058 "
            u"/\u6f22\u5b57/\u611f\u6642/\n";
    }
    bytes out;
    while (out.size() < size) {
        for (char16_t c : unit) {
            out.push_back(static_cast<char>(c & 0xFF));
            out.push_back(static_cast<char>(c >> 8));
        }
    }
    return out;
}

// One input form: its names for this system and for glibc, and the length of
// the character at the start of a text (what a caller steps over).
struct input_form {
    const char *label;
    const char *qor_name;
    const char *glibc_name;
    size_t (*character_length)(const char *p, size_t left);
};

size_t utf16_character_length(const char *p, size_t left) {
    const unsigned hi = static_cast<unsigned char>(p[1]);
    return left >= 4 && hi >= 0xD8 && hi <= 0xDB ? 4 : 2;
}

size_t utf8_character_length(const char *p, size_t left) {
    const unsigned b = static_cast<unsigned char>(p[0]);
    const size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return std::min(n, left);
}

const input_form forms[] = {
    {"UTF-16", "UTF-16", "UTF-16LE", utf16_character_length},
    {"UTF-8", "UTF-8", "UTF-8", utf8_character_length},
};

// One output form: its name here and glibc's name of its converter.
struct target {
    const char *name;
    const char *glibc_name;
};
const target sjis_target = {"Shift_JIS-2004", "SHIFT_JISX0213"};
const target targets[] = {
    sjis_target, {"EUC-JIS-2004", "EUC-JISX0213"}, {"ISO-2022-JP-2004", "ISO-2022-JP-3"}};

struct corpus {
    bytes text;
    bool generated = false;
};
// By form label, then corpus name.
std::map<std::string, std::map<std::string, corpus>> g_corpora;

// What one benchmark converts.
struct bench_input {
    const input_form *form;
    const target *to;
    const bytes *text;
};

// Converts the whole text in windows into one output buffer that each window
// reuses; returns the output bytes.
template <class Call, class Reset>
size_t encode_all(Call call, Reset reset, const bench_input &input, bytes &out,
                  benchmark::State &state) {
    const bytes &text = *input.text;
    reset();
    char *ip = const_cast<char *>(text.data());
    size_t left = text.size();
    size_t produced = 0;
    while (left != 0) {
        const size_t n = std::min(WINDOW, left);
        size_t il = n;
        char *op = out.data();
        size_t ol = out.size();
        const size_t r = call(&ip, &il, &op, &ol);
        produced += static_cast<size_t>(op - out.data());
        left -= n - il;
        if (r != static_cast<size_t>(-1)) {
            continue;
        }
        if (errno == EINVAL && n != left + (n - il)) {
            continue;  // a character across the window's end
        }
        if (errno == EILSEQ && left != 0) {
            const size_t skip = input.form->character_length(ip, left);
            ip += skip;  // what the caller writes as '?'
            left -= skip;
            ++produced;
            continue;
        }
        if (errno == EINVAL) {
            continue;
        }
        state.SkipWithError(("conversion failed: " + std::string(std::strerror(errno))).c_str());
        return 0;
    }
    return produced;
}

void bm_qor(benchmark::State &state, bench_input input) {
    qor_iconv_t cd = qor_iconv_open(input.to->name, input.form->qor_name);
    if (cd == reinterpret_cast<qor_iconv_t>(-1)) {
        die(std::string("cannot open the module: ") + qor_iconv_last_error());
    }
    bytes out(2 * WINDOW + 64);  // designations may make the output longer
    for (auto _ : state) {
        const size_t r = encode_all([cd](char **ip, size_t *il, char **op,
                                         size_t *ol) { return qor_iconv(cd, ip, il, op, ol); },
                                    [cd] { qor_iconv(cd, nullptr, nullptr, nullptr, nullptr); },
                                    input, out, state);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    qor_iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.text->size()));
}

void bm_glibc(benchmark::State &state, bench_input input) {
    iconv_t cd = iconv_open(input.to->glibc_name, input.form->glibc_name);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        die(std::string("glibc cannot open ") + input.to->glibc_name);
    }
    bytes out(2 * WINDOW + 64);  // designations may make the output longer
    for (auto _ : state) {
        const size_t r =
            encode_all([cd](char **ip, size_t *il, char **op,
                            size_t *ol) { return iconv(cd, ip, il, op, ol); },
                       [cd] { iconv(cd, nullptr, nullptr, nullptr, nullptr); }, input, out, state);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.text->size()));
}

// The characters of UTF-16LE text (a surrogate pair is one).
size_t utf16_characters(const bytes &text) {
    size_t n = 0;
    for (size_t i = 1; i < text.size(); i += 2) {
        const unsigned hi = static_cast<unsigned char>(text[i]);
        n += hi < 0xDC || hi > 0xDF;
    }
    return n;
}

// The call that --count measures, kept out of line for callgrind to find.
[[gnu::noinline]] size_t measured_call(qor_iconv_t cd, char **ip, size_t *il, char **op,
                                       size_t *ol) {
    return qor_iconv(cd, ip, il, op, ol);
}

// One convert call of a corpus's head (see --count above).
int count_one(const std::string &dir, const std::string &request) {
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        const size_t colon = request.find(':', from);
        parts.push_back(request.substr(from, colon - from));
        if (colon == std::string::npos) {
            break;
        }
        from = colon + 1;
    }
    if (parts.size() != 4) {
        die("--count wants FORM:TO:CORPUS:BYTES");
    }
    bytes sjis = read_file(dir + "/" + parts[2] + ".sjis");
    sjis.resize(std::min<size_t>(sjis.size(), std::strtoul(parts[3].c_str(), nullptr, 10)));
    while (!sjis.empty() && sjis.back() != '\n') {
        sjis.pop_back();
    }
    if (sjis.empty()) {
        die("no corpus " + parts[2] + " in " + dir);
    }
    const bytes utf16 = to_utf16(sjis);
    const bytes text = parts[0] == "UTF-8" ? to_utf8(utf16) : utf16;
    qor_iconv_t cd = qor_iconv_open(parts[1].c_str(), parts[0].c_str());
    if (cd == reinterpret_cast<qor_iconv_t>(-1)) {
        die(std::string("cannot open the module: ") + qor_iconv_last_error());
    }
    bytes out(3 * text.size() + 64);
    char *ip = const_cast<char *>(text.data());
    size_t il = text.size();
    char *op = out.data();
    size_t ol = out.size();
    const size_t r = measured_call(cd, &ip, &il, &op, &ol);
    qor_iconv_close(cd);
    std::printf("%s: %zu characters, %zu bytes in, %zu out, %s\n", request.c_str(),
                utf16_characters(utf16), text.size(), out.size() - ol,
                r == static_cast<size_t>(-1) ? std::strerror(errno) : "done");
    return r == static_cast<size_t>(-1) ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    qor_bench::options opts = qor_bench::parse_options(argc, argv, QOR_BENCH_CORPORA_DIR);
    const std::string &dir = opts.corpora;
    for (char *arg : opts.args) {
        if (std::strncmp(arg, "--count=", 8) == 0) {
            return count_one(dir, arg + 8);
        }
    }
    const bool smoke = opts.smoke;
    std::vector<char *> &args = opts.args;
    const char *names[] = {"prose", "dictionary", "ascii"};
    for (const char *name : names) {
        const bytes sjis = smoke ? bytes{} : read_file(dir + "/" + name + ".sjis");
        corpus c;
        if (sjis.empty()) {
            c.text = generated(name, smoke ? 4096 : 16 << 20);
            c.generated = true;
        } else {
            c.text = to_utf16(sjis);
        }
        g_corpora["UTF-8"][name] = {to_utf8(c.text), c.generated};
        g_corpora["UTF-16"][name] = std::move(c);
    }
    // The rows of one input form to one output form: "UTF-16", or "UTF-16 to
    // EUC-JIS-2004".
    struct row {
        const input_form *form;
        const target *to;
        std::string label;
    };
    std::vector<row> rows;
    for (const input_form &form : forms) {
        for (const target &to : targets) {
            rows.push_back({&form, &to,
                            std::string(form.label) +
                                (&to == &targets[0] ? "" : std::string(" to ") + to.name)});
        }
    }
    for (const row &rw : rows) {
        const input_form &form = *rw.form;
        for (const char *name : names) {
            const bench_input input{&form, rw.to, &g_corpora[form.label][name].text};
            const std::string suffix = "/" + rw.label + "/" + name;
            benchmark::RegisterBenchmark(("qor" + suffix).c_str(), bm_qor, input)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("glibc" + suffix).c_str(), bm_glibc, input)
                ->Unit(benchmark::kMillisecond);
        }
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    qor_bench::summary_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    for (const row &rw : rows) {
        const input_form &form = *rw.form;
        std::printf("\n%-26s %10s %10s %8s\n", (rw.label + " in").c_str(), "qor MB/s", "glibc MB/s",
                    "ratio");
        for (const char *name : names) {
            const std::string suffix = "/" + rw.label + "/" + name;
            const double q = rep.mbps["qor" + suffix];
            const double g = rep.mbps["glibc" + suffix];
            std::printf("%-26s %10.0f %10.0f %7.1fx%s\n", name, q, g, g > 0 ? q / g : 0.0,
                        g_corpora[form.label][name].generated ? "  (generated)" : "");
        }
    }
    return 0;
}
