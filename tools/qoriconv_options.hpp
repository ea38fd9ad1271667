// The command line of qoriconv.
#ifndef QORICONV_OPTIONS_HPP
#define QORICONV_OPTIONS_HPP

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "qoriconv_forms.hpp"
#include "qoriconv_stream.hpp"

namespace qoriconv {

enum class action { convert, list, help, version, guess, kernels };

struct options {
    action what = action::convert;
    std::string from;
    std::string to;
    std::string output;               // empty or "-": standard output
    std::vector<std::string> inputs;  // empty: standard input
    std::size_t buffer_size = 64 * 1024;
    policy illegal = policy::fail;
    policy unmapped = policy::fail;
    int flags = 0;                 // further bits of the module's flag word (restore, --flags)
    bool verbose = false;          // report what the policies did
    bool silent = false;           // no warning when something was dropped or replaced
    int progress = -1;             // the progress line: 1 shown, 0 not, -1 on a terminal only
    bool in_place = false;         // each input converted to itself
    std::string output_dir;        // each input converted to its path under this folder
    bool recursive = false;        // -r: a folder stands for the files in it and below
    bool dry_run = false;          // list what --in-place or --output-dir would write
    newline ends = newline::keep;  // --newline: the line ends of the output
    unsigned jobs = 0;             // -j: workers (0: one for each core)
    std::string backup;            // --backup: --in-place keeps the old file under its name + this
};

// Parses the arguments; prints one line to stderr and returns nothing when
// they are wrong.
std::optional<options> parse_options(int argc, char **argv);

void print_help();
void print_version();

// The fast-path kernels, one a line, and how QOR_ICONV_KERNEL was read.
void print_kernels();

}  // namespace qoriconv

#endif  // QORICONV_OPTIONS_HPP
