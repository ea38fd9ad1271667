#include "qoriconv_options.hpp"

#include <getopt.h>

#include <charconv>
#include <cstdio>
#include <string_view>

namespace qoriconv {
namespace {

enum : int { opt_help = 256, opt_version, opt_buffer_size };

constexpr std::size_t max_buffer_size = std::size_t{1} << 30;

std::optional<options> usage_error(const std::string &message) {
    std::fprintf(stderr, "qoriconv: %s (see qoriconv --help)\n", message.c_str());
    return std::nullopt;
}

std::optional<std::size_t> parse_size(std::string_view text) {
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value == 0 ||
        value > max_buffer_size) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<options> parse_options(int argc, char **argv) {
    static const option long_options[] = {
        {"from-code", required_argument, nullptr, 'f'},
        {"to-code", required_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"list", no_argument, nullptr, 'l'},
        {"help", no_argument, nullptr, opt_help},
        {"version", no_argument, nullptr, opt_version},
        {"buffer-size", required_argument, nullptr, opt_buffer_size},
        {nullptr, 0, nullptr, 0},
    };
    options result;
    opterr = 0;
    optind = 1;
    for (;;) {
        const int previous = optind;
        const int c = getopt_long(argc, argv, ":f:t:o:l", long_options, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
            case 'f':
                result.from = optarg;
                break;
            case 't':
                result.to = optarg;
                break;
            case 'o':
                result.output = optarg;
                break;
            case 'l':
                result.what = action::list;
                break;
            case opt_help:
                result.what = action::help;
                return result;
            case opt_version:
                result.what = action::version;
                return result;
            case opt_buffer_size:
                if (auto size = parse_size(optarg)) {
                    result.buffer_size = *size;
                    break;
                }
                return usage_error(std::string("invalid buffer size '") + optarg + "'");
            case ':':
                return usage_error(std::string("option '") + argv[previous] + "' needs a value");
            default:
                if (optopt != 0) {
                    return usage_error(std::string("unknown option '-") +
                                       static_cast<char>(optopt) + "'");
                }
                return usage_error(std::string("unknown option '") + argv[previous] + "'");
        }
    }
    for (int i = optind; i < argc; ++i) {
        result.inputs.emplace_back(argv[i]);
    }
    if (result.what == action::convert) {
        if (result.from.empty()) {
            return usage_error("no input encoding given (-f)");
        }
        if (result.to.empty()) {
            return usage_error("no output encoding given (-t)");
        }
    }
    return result;
}

void print_help() {
    std::fputs(
        "Usage: qoriconv -f FROM -t TO [-o OUTPUT] [FILE...]\n"
        "       qoriconv -l\n"
        "Converts the FILEs (standard input when none is given, or for '-') from the\n"
        "encoding FROM to the encoding TO, as one text, to OUTPUT or standard output.\n"
        "\n"
        "  -f, --from-code=FROM  encoding of the input\n"
        "  -t, --to-code=TO      encoding of the output\n"
        "  -o, --output=OUTPUT   write to OUTPUT instead of standard output\n"
        "  -l, --list            list the conversions available\n"
        "      --help            show this help\n"
        "      --version         show the version\n"
        "      --buffer-size=N   read and write in blocks of N bytes (for testing;\n"
        "                        the default is 65536)\n"
        "\n"
        "Conversions are loaded from the directory named by QOR_ICONV_PATH, or from\n"
        "qor-iconv/ beside the qor-iconv library.\n"
        "\n"
        "Exit status: 0 on success, 1 when the input cannot be converted (illegal\n"
        "input, or an incomplete character at the end of a file), 2 on any other error.\n",
        stdout);
}

void print_version() {
    std::printf("qoriconv %s\n", QORICONV_VERSION);
}

}  // namespace qoriconv
