// The qoriconv program: its actions, and the conversion of the inputs to the
// output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "qor/qoriconv.h"
#include "qoriconv_main.hpp"
#include "qoriconv_missing.hpp"
#include "qoriconv_options.hpp"
#include "qoriconv_stream.hpp"

namespace {

using namespace qoriconv;

// Help, version and the list go to standard output, which may fail too.
int finish_stdout(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "qoriconv: (standard output): write error: %s\n",
                     std::strerror(errno));
        return exit_failure;
    }
    return status;
}

// Fails where the folder holds no module: a wrong QOR_ICONV_PATH should not
// look like an empty list.
int list_pairs() {
    pair_list pairs;
    if (!list_modules(pairs)) {
        std::fprintf(stderr, "qoriconv: %s\n", qor_iconv_last_error());
        return exit_failure;
    }
    if (pairs.empty()) {
        const char *dir = qor_iconv_module_dir();
        std::fprintf(stderr, "qoriconv: no module found in %s\n", dir ? dir : "(unknown)");
        return exit_failure;
    }
    for (const auto &[from, to] : pairs) {
        std::printf("%s\n", describe_pair(from, to).c_str());
    }
    return finish_stdout(exit_ok);
}

// Whether the regular file that `out` describes is also one of the inputs:
// converting it would empty or grow the input while it is read.
bool is_an_input(const struct stat &out, const std::vector<std::string> &inputs) {
    if (!S_ISREG(out.st_mode)) {
        return false;
    }
    const auto same = [&out](const struct stat &in) {
        return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    };
    struct stat in;
    if (inputs.empty()) {
        return ::fstat(STDIN_FILENO, &in) == 0 && same(in);
    }
    for (const std::string &path : inputs) {
        const int found = path == "-" ? ::fstat(STDIN_FILENO, &in) : ::stat(path.c_str(), &in);
        if (found == 0 && same(in)) {
            return true;
        }
    }
    return false;
}

// Refuses an output that is an input, before anything is truncated.
bool output_is_safe(const options &opts) {
    struct stat out;
    const bool exists = opts.output.empty() ? ::fstat(STDOUT_FILENO, &out) == 0
                                            : ::stat(opts.output.c_str(), &out) == 0;
    if (exists && is_an_input(out, opts.inputs)) {
        std::fprintf(stderr, "qoriconv: %s: the output is also an input\n",
                     opts.output.empty() ? "(standard output)" : opts.output.c_str());
        return false;
    }
    return true;
}

int convert(const options &opts) {
    if (!output_is_safe(opts)) {
        return exit_failure;
    }
    const qor_iconv_t cd = qor_iconv_open_flags(opts.to.c_str(), opts.from.c_str(), opts.flags);
    if (cd == reinterpret_cast<qor_iconv_t>(-1)) {
        // The loader's message for a pair without a module names a file;
        // the user is told which pairs there are instead.
        const std::string why = qor_iconv_last_error();
        if (errno == EINVAL && why.starts_with("no conversion ")) {
            std::fprintf(stderr, "qoriconv: %s\n", explain_missing(opts.from, opts.to).c_str());
        } else {
            std::fprintf(stderr, "qoriconv: %s\n", why.c_str());
        }
        return exit_failure;
    }
    int fd = STDOUT_FILENO;
    std::string name = "(standard output)";
    if (!opts.output.empty()) {
        name = opts.output;
        fd = ::open(opts.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            std::fprintf(stderr, "qoriconv: %s: cannot open: %s\n", name.c_str(),
                         std::strerror(errno));
            qor_iconv_close(cd);
            return exit_failure;
        }
    }
    output out(fd, name, opts.buffer_size);
    std::size_t non_identical = 0;
    const int restore =
        QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX | QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX;
    int status = exit_ok;
    // The names as the module files carry them (the open has checked them).
    const std::string to = qor_iconv_canonical_name(opts.to.c_str());
    const std::string from = qor_iconv_canonical_name(opts.from.c_str());
    if (to == "UTF-16" && from != "UTF-16" && (opts.flags & restore) != 0 &&
        !start_with_byte_order_mark(cd, out)) {
        status = exit_failure;
    }
    if (status == exit_ok) {
        const stream_settings settings{opts.buffer_size, opts.flags, from == "UTF-16",
                                       from == "UTF-8",
                                       from == "EUC-JIS-2004" || from == "ISO-2022-JP-2004"};
        status = convert_inputs(cd, opts.inputs, settings, out, &non_identical);
    }
    if (!out.finish(fd != STDOUT_FILENO) && status == exit_ok) {
        status = exit_failure;
    }
    if (opts.verbose) {
        std::fprintf(stderr, "qoriconv: %zu %s not identical\n", non_identical,
                     non_identical == 1 ? "conversion was" : "conversions were");
    }
    qor_iconv_close(cd);
    return status;
}

}  // namespace

int qoriconv_main(int argc, char **argv) {
    const auto opts = parse_options(argc, argv);
    if (!opts) {
        return exit_failure;
    }
    switch (opts->what) {
        case action::help:
            print_help();
            return finish_stdout(exit_ok);
        case action::version:
            print_version();
            return finish_stdout(exit_ok);
        case action::kernels:
            print_kernels();
            return finish_stdout(exit_ok);
        case action::list:
            return list_pairs();
        case action::convert:
            break;
    }
    return convert(*opts);
}
