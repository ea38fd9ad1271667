// qoriconv file to file against the library called in 64 KiB pieces, for
// every module, on the benchmark corpora (the Unicode inputs of the encoders
// are made from them by the decoders).
//
//   cli_bench [--corpora=DIR] [--repeat=N] [--limit=BYTES] [--smoke]
//       prints one line a module and corpus: MB/s of both and their ratio
//   cli_bench --one=lib|files|cli FROM TO FILE [--limit=BYTES]
//       one conversion only, for an instruction count under
//       valgrind --tool=callgrind
//
// qoriconv runs in this process through qoriconv_main, reading the corpus
// file and writing a file in the temporary folder. The library converts the
// same bytes twice: from memory into a buffer that is thrown away ("lib"),
// and from the file to a file in the same pieces, as a program that streams
// does ("lib+files"): the second shows what the command adds to the reads
// and writes that any file to file conversion makes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qor/qoriconv.h"
#include "qoriconv_main.hpp"

namespace {

using bytes = std::vector<char>;

bytes read_file(const std::string &path, std::size_t limit) {
    std::ifstream f(path, std::ios::binary);
    bytes b =
        f ? bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()) : bytes{};
    if (b.size() > limit) {
        b.resize(limit);
    }
    return b;
}

bool write_file(const std::string &path, const bytes &b) {
    std::ofstream f(path, std::ios::binary);
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(f);
}

// The library in 64 KiB pieces, a character cut by a piece carried to the
// next, as a streaming caller does; with keep, the output is collected.
bool convert_in_pieces(const char *from, const char *to, const bytes &in, bytes *keep) {
    constexpr std::size_t piece = 64 * 1024;
    const qor_iconv_t cd = qor_iconv_open(to, from);
    if (cd == reinterpret_cast<qor_iconv_t>(-1)) {
        std::fprintf(stderr, "cli_bench: %s to %s: %s\n", from, to, qor_iconv_last_error());
        return false;
    }
    std::vector<char> out(16 * piece + 256);
    std::size_t at = 0;
    bool ok = true;
    while (at < in.size()) {
        const std::size_t n = std::min(piece, in.size() - at);
        char *ip = const_cast<char *>(in.data()) + at;
        std::size_t left = n;
        char *op = out.data();
        std::size_t room = out.size();
        const std::size_t r = qor_iconv(cd, &ip, &left, &op, &room);
        if (keep != nullptr) {
            keep->insert(keep->end(), out.data(), op);
        }
        at += n - left;
        if (r == static_cast<std::size_t>(-1) && (errno != EINVAL || at + left == in.size())) {
            ok = errno == EINVAL;  // a cut last character: the corpus was cut there
            break;
        }
    }
    char *op = out.data();
    std::size_t room = out.size();
    qor_iconv(cd, nullptr, nullptr, &op, &room);
    if (keep != nullptr) {
        keep->insert(keep->end(), out.data(), op);
    }
    qor_iconv_close(cd);
    return ok;
}

// The same with the files a command has: the input read in 64 KiB pieces,
// the output written to a file.
bool convert_files_in_pieces(const char *from, const char *to, const std::string &in_path,
                             const std::string &out_path) {
    constexpr std::size_t piece = 64 * 1024;
    const qor_iconv_t cd = qor_iconv_open(to, from);
    if (cd == reinterpret_cast<qor_iconv_t>(-1)) {
        return false;
    }
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buffer(piece + 64);
    std::vector<char> converted(16 * piece + 256);
    std::size_t held = 0;
    bool ok = in >= 0 && out >= 0;
    for (ssize_t n; ok && (n = ::read(in, buffer.data() + held, piece)) > 0;) {
        char *ip = buffer.data();
        std::size_t left = held + static_cast<std::size_t>(n);
        char *op = converted.data();
        std::size_t room = converted.size();
        if (qor_iconv(cd, &ip, &left, &op, &room) == static_cast<std::size_t>(-1) &&
            errno != EINVAL) {
            ok = false;
        }
        ok = ok &&
             ::write(out, converted.data(), static_cast<std::size_t>(op - converted.data())) >= 0;
        std::memmove(buffer.data(), ip, left);
        held = left;
    }
    char *op = converted.data();
    std::size_t room = converted.size();
    qor_iconv(cd, nullptr, nullptr, &op, &room);
    ok = ok && ::write(out, converted.data(), static_cast<std::size_t>(op - converted.data())) >= 0;
    ::close(in);
    ::close(out);
    qor_iconv_close(cd);
    return ok;
}

int run_cli(const char *from, const char *to, const std::string &in, const std::string &out) {
    std::string args[] = {"qoriconv", "-f", from, "-t", to, "--unmapped=replace", "-o", out, in};
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return qoriconv_main(static_cast<int>(argv.size() - 1), argv.data());
}

template <typename F>
double best_seconds(int repeat, F f) {
    double best = 1e30;
    for (int i = 0; i < repeat; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

struct form {
    const char *name;
    const char *suffix;
};
constexpr form byte_forms[] = {
    {"Shift_JIS-2004", "sjis"}, {"EUC-JIS-2004", "euc"}, {"ISO-2022-JP-2004", "iso2022jp"}};
constexpr const char *unicode_forms[] = {"UTF-16", "UTF-8"};
constexpr const char *corpora[] = {"prose", "dictionary", "ascii", "everycode-nocomp"};

}  // namespace

int main(int argc, char **argv) {
    std::string dir = QOR_BENCH_CORPORA_DIR;
    int repeat = 5;
    std::size_t limit = static_cast<std::size_t>(-1);
    bool smoke = false;
    std::vector<std::string> one;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--corpora=", 0) == 0) {
            dir = a.substr(10);
        } else if (a.rfind("--repeat=", 0) == 0) {
            repeat = std::atoi(a.c_str() + 9);
        } else if (a.rfind("--limit=", 0) == 0) {
            limit = std::strtoull(a.c_str() + 8, nullptr, 10);
        } else if (a == "--smoke") {
            smoke = true;
        } else if (a.rfind("--one=", 0) == 0) {
            one.push_back(a.substr(6));
        } else if (!one.empty()) {
            one.push_back(a);
        }
    }
    if (one.size() == 4) {
        if (one[0] == "lib") {
            const bytes in = read_file(one[3], limit);
            return convert_in_pieces(one[1].c_str(), one[2].c_str(), in, nullptr) ? 0 : 1;
        }
        const std::string tmp = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        if (one[0] == "files") {
            return convert_files_in_pieces(one[1].c_str(), one[2].c_str(), one[3],
                                           tmp + "/cli_bench.out")
                       ? 0
                       : 1;
        }
        return run_cli(one[1].c_str(), one[2].c_str(), one[3], tmp + "/cli_bench.out") > 1;
    }
    const std::string tmp = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                            "/cli_bench." + std::to_string(::getpid());
    const std::string out_path = tmp + ".out";
    std::printf("%-34s %-17s %9s %9s %9s %8s %8s\n", "conversion", "corpus", "lib MB/s",
                "lib+files", "cli MB/s", "cli/lib", "cli/l+f");
    int status = 0;
    for (const form &f : byte_forms) {
        for (const char *corpus : corpora) {
            std::string path = dir + "/" + corpus + "." + f.suffix;
            bytes text = read_file(path, smoke ? 4096 : limit);
            if (text.empty()) {
                if (smoke) {
                    text.assign(4096, 'a');
                } else {
                    continue;
                }
            }
            path = tmp + "." + corpus + "." + f.suffix;
            write_file(path, text);
            for (const char *u : unicode_forms) {
                // The decoder, then the encoder on what it gave.
                bytes unicode;
                convert_in_pieces(f.name, u, text, &unicode);
                const std::string upath = path + "." + u;
                write_file(upath, unicode);
                const struct {
                    const char *from, *to;
                    const bytes &in;
                    const std::string &file;
                } ways[] = {{f.name, u, text, path}, {u, f.name, unicode, upath}};
                for (const auto &w : ways) {
                    const double lib = best_seconds(
                        repeat, [&] { convert_in_pieces(w.from, w.to, w.in, nullptr); });
                    const double lib_files = best_seconds(
                        repeat, [&] { convert_files_in_pieces(w.from, w.to, w.file, out_path); });
                    int rc = 0;
                    const double cli =
                        best_seconds(repeat, [&] { rc = run_cli(w.from, w.to, w.file, out_path); });
                    if (rc > 1) {
                        status = 1;
                    }
                    const double mb = static_cast<double>(w.in.size()) / 1e6;
                    const std::string name = std::string(w.from) + " -> " + w.to;
                    std::printf("%-34s %-17s %9.0f %9.0f %9.0f %7.0f%% %7.0f%%%s\n", name.c_str(),
                                corpus, mb / lib, mb / lib_files, mb / cli, 100 * lib / cli,
                                100 * lib_files / cli, rc > 1 ? " (failed)" : "");
                }
                std::remove(upath.c_str());
            }
            std::remove(path.c_str());
        }
    }
    std::remove(out_path.c_str());
    return status;
}
