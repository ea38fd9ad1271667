// qoriconv: converts files from one encoding to another with the qor-iconv
// modules.
#include "qor/qoriconv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qoriconv_options.hpp"
#include "qoriconv_stream.hpp"

namespace {

using namespace qoriconv;

int print_pair(const char *from, const char *to, void *) {
    return std::printf("%s -> %s\n", from, to) < 0 ? 1 : 0;
}

// Help, version and the list go to standard output, which may fail too.
int finish_stdout(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "qoriconv: (standard output): write error: %s\n",
                     std::strerror(errno));
        return exit_failure;
    }
    return status;
}

int list_pairs() {
    if (qor_iconv_list(print_pair, nullptr) == -1) {
        std::fprintf(stderr, "qoriconv: %s\n", qor_iconv_last_error());
        return exit_failure;
    }
    return finish_stdout(exit_ok);
}

int convert(const options &opts) {
    const qor_iconv_t cd = qor_iconv_open_flags(opts.to.c_str(), opts.from.c_str(), opts.flags);
    if (cd == reinterpret_cast<qor_iconv_t>(-1)) {
        std::fprintf(stderr, "qoriconv: %s\n", qor_iconv_last_error());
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
    int status =
        convert_inputs(cd, opts.inputs, {opts.buffer_size, opts.flags}, out, &non_identical);
    if (!out.finish(fd != STDOUT_FILENO) && status == exit_ok) {
        status = exit_failure;
    }
    if (opts.verbose) {
        std::fprintf(stderr, "qoriconv: %zu conversions were not identical\n", non_identical);
    }
    qor_iconv_close(cd);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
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
        case action::list:
            return list_pairs();
        case action::convert:
            break;
    }
    return convert(*opts);
}
