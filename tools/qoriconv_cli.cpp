// The qoriconv program: its actions, and the conversion of the inputs to the
// output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qor/qoriconv.h"
#include "qoriconv_forms.hpp"
#include "qoriconv_guess.hpp"
#include "qoriconv_main.hpp"
#include "qoriconv_messages.hpp"
#include "qoriconv_missing.hpp"
#include "qoriconv_options.hpp"
#include "qoriconv_output.hpp"
#include "qoriconv_pieces.hpp"
#include "qoriconv_progress.hpp"
#include "qoriconv_stream.hpp"

namespace {

using namespace qoriconv;

// Help, version and the list go to standard output, which may fail too.
int finish_stdout(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(messages(), "qoriconv: (standard output): write error: %s\n",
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
        std::fprintf(messages(), "qoriconv: %s\n", qor_iconv_last_error());
        return exit_failure;
    }
    if (pairs.empty()) {
        const char *dir = qor_iconv_module_dir();
        std::fprintf(messages(), "qoriconv: no module found in %s\n", dir ? dir : "(unknown)");
        return exit_failure;
    }
    for (const auto &[from, to] : pairs) {
        std::printf("%s\n", describe_pair(from, to).c_str());
    }
    // The loader converts these by two modules in a row.
    for (const auto &[from, to] : chained_pairs(pairs)) {
        std::printf("%s -> %s (chained through UTF-8)\n", from.c_str(), to.c_str());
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

// Refuses an output that is an input, before anything is written.
bool output_is_safe(const options &opts) {
    const bool to_stdout = opts.output.empty() || opts.output == "-";
    struct stat out;
    const bool exists =
        to_stdout ? ::fstat(STDOUT_FILENO, &out) == 0 : ::stat(opts.output.c_str(), &out) == 0;
    if (exists && is_an_input(out, opts.inputs)) {
        std::fprintf(messages(), "qoriconv: %s: the output is also an input\n",
                     to_stdout ? "(standard output)" : opts.output.c_str());
        return false;
    }
    return true;
}

// The inputs, all opened before the output is touched.
class opened_inputs {
  public:
    opened_inputs() = default;
    opened_inputs(const opened_inputs &) = delete;
    opened_inputs &operator=(const opened_inputs &) = delete;
    ~opened_inputs() {
        for (const input_file &in : files) {
            if (in.fd != STDIN_FILENO) {
                ::close(in.fd);
            }
        }
    }

    bool open(const std::vector<std::string> &paths) {
        static const std::vector<std::string> standard_input{"-"};
        for (const std::string &path : paths.empty() ? standard_input : paths) {
            if (path == "-") {
                files.push_back({"(standard input)", STDIN_FILENO});
                continue;
            }
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                std::fprintf(messages(), "qoriconv: %s: cannot open: %s\n", path.c_str(),
                             std::strerror(errno));
                return false;
            }
            files.push_back({path, fd});
        }
        return true;
    }

    std::vector<input_file> files;
};

// "3 illegal sequences dropped, 1 replaced" and the like: the parts that are
// not 0, or "none" when all are.
std::string describe(const char *what, std::uint64_t dropped, std::uint64_t replaced,
                     std::uint64_t hex, std::uint64_t substituted = 0) {
    std::string text = what;
    const auto part = [&text](std::uint64_t n, const char *done, bool &first) {
        if (n == 0) {
            return;
        }
        text += first ? " " : ", ";
        text += std::to_string(n) + " " + done;
        first = false;
    };
    bool first = true;
    part(dropped, "dropped", first);
    part(replaced, "replaced", first);
    part(hex, "written as hex text", first);
    part(substituted, "written as a code of the same meaning", first);
    if (first) {
        text += " none";
    }
    return text;
}

void report_counts(const tally &counts, bool decoding, const std::string &label) {
    std::fprintf(messages(), "qoriconv: %s%s; %s\n", label.c_str(),
                 describe("illegal sequences:", counts.illegal_dropped, counts.illegal_replaced,
                          counts.illegal_hex)
                     .c_str(),
                 describe(decoding ? "codes without a character:" : "characters without a code:",
                          counts.unmapped_dropped, counts.unmapped_replaced, counts.unmapped_hex,
                          counts.substituted)
                     .c_str());
}

unsigned jobs_of(const options &opts) {
    return opts.jobs != 0 ? opts.jobs : std::max(1u, std::thread::hardware_concurrency());
}

bool is_auto(const std::string &name) {
    return name.size() == 4 && (name[0] | 0x20) == 'a' && (name[1] | 0x20) == 'u' &&
           (name[2] | 0x20) == 't' && (name[3] | 0x20) == 'o';
}

// --guess: one line a file. 1 when a guess is uncertain, 2 when a file
// cannot be read.
int guess_inputs(const options &opts) {
    opened_inputs inputs;
    if (!inputs.open(opts.inputs)) {
        return exit_failure;
    }
    int status = exit_ok;
    for (input_file &in : inputs.files) {
        const auto g = guess_file(in.fd, in.name);
        if (!g) {
            status = exit_failure;
            continue;
        }
        std::printf("%s: %s\n", in.name.c_str(), describe_guess(*g).c_str());
        if (g->how == certainty::uncertain && status == exit_ok) {
            status = exit_conversion_error;
        }
    }
    return finish_stdout(status);
}

// -f auto: the encoding all inputs are guessed to be in, or nothing after a
// message when a guess is uncertain, names a form qoriconv does not convert,
// or the inputs differ.
std::optional<std::string> guess_source(opened_inputs &inputs) {
    std::string from;
    for (input_file &in : inputs.files) {
        const auto g = guess_file(in.fd, in.name);
        if (!g) {
            return std::nullopt;
        }
        if (!g->convertible) {
            std::fprintf(messages(),
                         "qoriconv: %s: -f auto does not convert a text guessed as %s\n",
                         in.name.c_str(), describe_guess(*g).c_str());
            return std::nullopt;
        }
        if (!from.empty() && from != g->encoding) {
            std::fprintf(messages(),
                         "qoriconv: %s: guessed as %s, but an input before it as %s; convert "
                         "them one at a time\n",
                         in.name.c_str(), g->encoding.c_str(), from.c_str());
            return std::nullopt;
        }
        from = g->encoding;
    }
    return from;
}

// Converts opts.inputs to opts.output; label goes before the line of counts.
// With -f auto, from the encoding guessed.
int convert(const options &given, const std::string &label = {}) {
    options opts = given;
    if (!opts.in_place && !output_is_safe(opts)) {
        return exit_failure;
    }
    opened_inputs inputs;
    if (is_auto(opts.from)) {
        if (!inputs.open(opts.inputs)) {
            return exit_failure;
        }
        const auto from = guess_source(inputs);
        if (!from) {
            return exit_failure;
        }
        opts.from = *from;
    }
    // UTF-16LE, UTF-16BE and UTF-8-BOM are made here from the modules' forms.
    const unicode_form to_form = resolve_form(opts.to);
    const unicode_form from_form = resolve_form(opts.from);
    const bool restoring = (opts.flags & (QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX |
                                          QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX)) != 0;
    if (restoring &&
        (to_form.byte_order == unicode_form::order::big ||
         (std::string(qor_iconv_canonical_name(to_form.module_name.c_str())) == "UTF-16" &&
          opts.ends != newline::keep))) {
        // A restored byte is half a unit: it would turn the units after it.
        std::fprintf(messages(),
                     "qoriconv: --restore-hex writes raw bytes, which neither UTF-16BE output "
                     "nor --newline in UTF-16 can carry\n");
        return exit_failure;
    }
    const qor_iconv_t cd = qor_iconv_open_flags(to_form.module_name.c_str(),
                                                from_form.module_name.c_str(), opts.flags);
    if (cd == reinterpret_cast<qor_iconv_t>(-1)) {
        // The loader's message for a pair without a module names a file;
        // the user is told which pairs there are instead.
        const std::string why = qor_iconv_last_error();
        if (errno == EINVAL && why.starts_with("no conversion ")) {
            std::fprintf(messages(), "qoriconv: %s\n", explain_missing(opts.from, opts.to).c_str());
        } else {
            std::fprintf(messages(), "qoriconv: %s\n", why.c_str());
        }
        return exit_failure;
    }
    // The output is touched only when the conversion can start.
    destination dest(opts.output, opts.in_place);
    dest.keep_old_as(opts.backup);
    if ((inputs.files.empty() && !inputs.open(opts.inputs)) || !dest.open()) {
        qor_iconv_close(cd);
        return exit_failure;
    }
    output out(dest.fd(), dest.name(), opts.buffer_size);
    // The names as the module files carry them (the open has checked them).
    const std::string to = qor_iconv_canonical_name(to_form.module_name.c_str());
    const std::string from = qor_iconv_canonical_name(from_form.module_name.c_str());
    output_filter filter(opts.ends, to == "UTF-16", to_form);
    out.set_filter(&filter);
    stream_settings settings;
    settings.buffer_size = opts.buffer_size;
    settings.illegal = opts.illegal;
    settings.unmapped = opts.unmapped;
    settings.other_flags = opts.flags;
    settings.utf16_input = from == "UTF-16";
    settings.iso2022jp_input = from == "ISO-2022-JP-2004";
    settings.decoding = to == "UTF-16" || to == "UTF-8";
    progress meter(opts.progress == 1 || (opts.progress == -1 && ::isatty(STDERR_FILENO) != 0));
    settings.meter = &meter;
    int status = exit_ok;
    if (to == "UTF-16" && from != "UTF-16" && restoring) {
        if (!start_with_byte_order_mark(cd, out)) {
            status = exit_failure;
        }
    }
    if (from_form.byte_order != unicode_form::order::module) {
        // Input without a mark: the module is given the mark of its byte
        // order first, so that a U+FEFF at the start is a character.
        const bool big = from_form.byte_order == unicode_form::order::big;
        settings.utf16_order = big ? 2 : 1;
        char mark[2] = {big ? '\xFE' : '\xFF', big ? '\xFF' : '\xFE'};
        char *in = mark;
        std::size_t inleft = sizeof mark;
        char none[4];
        char *to_none = none;
        std::size_t room = sizeof none;
        if (qor_iconv(cd, &in, &inleft, &to_none, &room) == static_cast<std::size_t>(-1) ||
            inleft != 0 || room != sizeof none) {
            std::fprintf(messages(), "qoriconv: cannot set the byte order of the input\n");
            status = exit_failure;
        }
    }
    tally counts;
    std::uint64_t size = 0;
    if (status == exit_ok && jobs_of(opts) > 1 && inputs.files.size() == 1 && can_cut(from) &&
        !restoring && worth_cutting(inputs.files[0], size)) {
        status = convert_in_pieces(from, to, opts.flags, inputs.files[0], size, settings,
                                   jobs_of(opts), out, counts);
    } else if (status == exit_ok) {
        status = convert_inputs(cd, inputs.files, settings, out, counts);
    }
    qor_iconv_close(cd);
    meter.clear();
    if (status == exit_ok && !dest.commit()) {
        status = exit_failure;
    }
    if (opts.verbose || (counts.lost() && !opts.silent)) {
        report_counts(counts, settings.decoding, label);
    }
    if (status == exit_ok && counts.lost()) {
        status = exit_conversion_error;
    }
    return status;
}

// The folders of path, made where they are missing.
bool make_folders(const std::string &path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            std::fprintf(messages(), "qoriconv: %s: cannot make the folder: %s\n", folder.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    return true;
}

// --in-place and --output-dir: each input on its own, to itself or to its
// path under the folder (an absolute path by its last name). A file that
// fails is reported and left as it was; the others go on. The exit status is
// the worst of them.
int convert_each(const options &opts) {
    int status = exit_ok;
    std::vector<std::string> files;
    for (const std::string &path : opts.inputs) {
        std::error_code error;
        if (!opts.recursive || !std::filesystem::is_directory(path, error)) {
            files.push_back(path);
            continue;
        }
        // The regular files below, in name order, leaving out the output
        // folder where it lies inside.
        std::vector<std::string> found;
        auto it = std::filesystem::recursive_directory_iterator(path, error);
        for (; !error && it != std::filesystem::recursive_directory_iterator();
             it.increment(error)) {
            std::error_code same;
            if (it->is_directory() && !opts.output_dir.empty() &&
                std::filesystem::equivalent(it->path(), opts.output_dir, same)) {
                it.disable_recursion_pending();
            } else if (it->is_regular_file()) {
                found.push_back(it->path().string());
            }
        }
        if (error) {
            std::fprintf(messages(), "qoriconv: %s: cannot read the folder: %s\n", path.c_str(),
                         error.message().c_str());
            status = exit_failure;
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    // One file: its exit status.
    const auto one_file = [&opts](const std::string &path, bool beside_others) {
        options one = opts;
        one.inputs = {path};
        if (beside_others) {
            // One worker a file, and no progress line: the lines of several
            // files would overwrite each other.
            one.jobs = 1;
            one.progress = 0;
        }
        if (opts.in_place) {
            one.output = path;
        } else {
            // A path with ".." would lead out of the folder: refused.
            const std::filesystem::path relative =
                std::filesystem::path(path.starts_with("/") ? path.substr(path.rfind('/') + 1)
                                                            : path)
                    .lexically_normal();
            if (relative.empty() || *relative.begin() == "..") {
                std::fprintf(messages(), "qoriconv: %s: a path that leads out of %s\n",
                             path.c_str(), opts.output_dir.c_str());
                return static_cast<int>(exit_failure);
            }
            one.output = (std::filesystem::path(opts.output_dir) / relative).string();
            if (!opts.dry_run && !make_folders(one.output)) {
                return static_cast<int>(exit_failure);
            }
        }
        if (opts.dry_run) {
            std::printf(
                "%s -> %s%s\n", path.c_str(), one.output.c_str(),
                opts.backup.empty() ? "" : (" (old kept as " + path + opts.backup + ")").c_str());
            return static_cast<int>(exit_ok);
        }
        return convert(one, path + ": ");
    };
    const unsigned jobs = std::min<std::size_t>(jobs_of(opts), files.size());
    if (opts.dry_run || jobs <= 1) {
        for (const std::string &path : files) {
            status = std::max(status, one_file(path, false));
        }
        return status;
    }
    // Several files at once; their messages are printed in the order of the
    // files, each when its file is done.
    struct done_file {
        bool done = false;
        int status = exit_ok;
        std::string messages;
    };
    std::vector<done_file> results(files.size());
    std::mutex lock;
    std::condition_variable finished;
    std::size_t next = 0;
    const auto work = [&] {
        for (;;) {
            std::size_t index = 0;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (next == files.size()) {
                    return;
                }
                index = next++;
            }
            done_file result;
            {
                message_buffer said;
                result.status = one_file(files[index], true);
                result.messages = said.text();
            }
            result.done = true;
            std::lock_guard<std::mutex> hold(lock);
            results[index] = std::move(result);
            finished.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < jobs; ++i) {
        workers.emplace_back(work);
    }
    for (done_file &result : results) {
        std::unique_lock<std::mutex> hold(lock);
        finished.wait(hold, [&result] { return result.done; });
        std::fputs(result.messages.c_str(), messages());
        status = std::max(status, result.status);
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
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
        case action::guess:
            return guess_inputs(*opts);
        case action::convert:
            break;
    }
    if (opts->in_place || !opts->output_dir.empty()) {
        const int status = convert_each(*opts);
        return opts->dry_run ? finish_stdout(status) : status;
    }
    return convert(*opts);
}
