// The command line of qoriconv.
#ifndef QORICONV_OPTIONS_HPP
#define QORICONV_OPTIONS_HPP

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qoriconv {

enum class action { convert, list, help, version, kernels };

struct options {
    action what = action::convert;
    std::string from;
    std::string to;
    std::string output;               // empty: standard output
    std::vector<std::string> inputs;  // empty: standard input
    std::size_t buffer_size = 64 * 1024;
    int flags = 0;         // the module's flag word, from the policy options
    bool verbose = false;  // report the non-identical conversions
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
