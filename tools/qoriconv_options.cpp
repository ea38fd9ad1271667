#include "qoriconv_options.hpp"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "qor/qoriconv.h"

namespace qoriconv {
namespace {

enum : int {
    opt_buffer_size = 256,
    opt_illegal,
    opt_unmapped,
    opt_restore_hex,
    opt_flags,
    opt_progress,
    opt_no_progress,
    opt_in_place,
    opt_output_dir,
    opt_dry_run,
    opt_newline,
    opt_backup,
    opt_guess,
    opt_kernels
};

struct named_flags {
    std::string_view name;
    int flags;
};

struct named_policy {
    std::string_view name;
    policy value;
};

constexpr named_policy policies[] = {
    {"fail", policy::fail},
    {"discard", policy::discard},
    {"replace", policy::replace},
    {"hex", policy::hex},
};
constexpr named_flags restore_kinds[] = {
    {"IL", QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX},
    {"NI", QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX},
    {"IL,NI", QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX | QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX},
    {"NI,IL", QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX | QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX},
};

std::optional<policy> lookup_policy(std::string_view name) {
    for (const named_policy &entry : policies) {
        if (entry.name == name) {
            return entry.value;
        }
    }
    return std::nullopt;
}

template <std::size_t N>
std::optional<int> lookup(const named_flags (&table)[N], std::string_view name) {
    for (const named_flags &entry : table) {
        if (entry.name == name) {
            return entry.flags;
        }
    }
    return std::nullopt;
}

// A flag word in decimal or, with 0x, in hexadecimal.
std::optional<int> parse_flag_word(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// For an option whose value must follow '=': what the value may be;
// empty for every other option.
std::string_view needs_value_after_equals(int option) {
    switch (option) {
        case opt_illegal:
            return "--illegal=fail, discard, replace or hex";
        case opt_unmapped:
            return "--unmapped=fail, discard, replace or hex";
        case opt_restore_hex:
            return "--restore-hex=IL, NI or IL,NI";
        case opt_flags:
            return "--flags=N (decimal, or hexadecimal with 0x)";
        case opt_newline:
            return "--newline=lf, crlf, cr or keep";
        case opt_backup:
            return "--backup=SUFFIX";
        default:
            return {};
    }
}

constexpr std::size_t max_jobs = 1024;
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
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"kernels", no_argument, nullptr, opt_kernels},
        {"silent", no_argument, nullptr, 's'},
        {"buffer-size", required_argument, nullptr, opt_buffer_size},
        // The policies take their value only after '=', so that a missing
        // value is not taken from the next argument.
        {"illegal", optional_argument, nullptr, opt_illegal},
        {"unmapped", optional_argument, nullptr, opt_unmapped},
        {"restore-hex", optional_argument, nullptr, opt_restore_hex},
        {"flags", optional_argument, nullptr, opt_flags},
        {"progress", no_argument, nullptr, opt_progress},
        {"no-progress", no_argument, nullptr, opt_no_progress},
        {"in-place", no_argument, nullptr, opt_in_place},
        {"output-dir", required_argument, nullptr, opt_output_dir},
        {"recursive", no_argument, nullptr, 'r'},
        {"jobs", required_argument, nullptr, 'j'},
        {"dry-run", no_argument, nullptr, opt_dry_run},
        {"newline", optional_argument, nullptr, opt_newline},
        {"backup", optional_argument, nullptr, opt_backup},
        {"guess", no_argument, nullptr, opt_guess},
        {nullptr, 0, nullptr, 0},
    };
    options result;
    int restore = 0;
    int raw = 0;
    bool drop = false;
    std::optional<policy> illegal;
    std::optional<policy> unmapped;
    opterr = 0;
    optind = 1;
    for (;;) {
        const int previous = optind;
        optopt = 0;
        const int c = getopt_long(argc, argv, ":f:t:o:j:lcvshrV?", long_options, nullptr);
        if (c == -1) {
            break;
        }
        if (const std::string_view form = needs_value_after_equals(c);
            optarg == nullptr && !form.empty()) {
            return usage_error(std::string("option '") + argv[previous] +
                               "' needs a value after '=': " + std::string(form));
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
            case opt_guess:
                result.what = action::guess;
                break;
            case 'c':
                drop = true;
                break;
            case 'v':
                result.verbose = true;
                break;
            case 's':
                result.silent = true;
                break;
            case opt_illegal:
            case opt_unmapped:
                if (auto p = lookup_policy(optarg)) {
                    (c == opt_illegal ? illegal : unmapped) = *p;
                    break;
                }
                return usage_error(std::string("invalid ") +
                                   (c == opt_illegal ? "--illegal" : "--unmapped") + " policy '" +
                                   optarg + "' (fail, discard, replace or hex)");
            case opt_restore_hex:
                if (auto flags = lookup(restore_kinds, optarg)) {
                    restore = *flags;
                    break;
                }
                return usage_error(std::string("invalid --restore-hex kinds '") + optarg +
                                   "' (IL, NI or IL,NI)");
            case opt_flags:
                if (auto flags = parse_flag_word(optarg)) {
                    raw = *flags;
                    break;
                }
                return usage_error(std::string("invalid flag word '") + optarg + "'");
            case opt_in_place:
                result.in_place = true;
                break;
            case 'r':
                result.recursive = true;
                break;
            case 'j':
                if (auto n = parse_size(optarg); n && *n <= max_jobs) {
                    result.jobs = static_cast<unsigned>(*n);
                    break;
                }
                return usage_error(std::string("invalid number of jobs '") + optarg + "'");
            case opt_dry_run:
                result.dry_run = true;
                break;
            case opt_output_dir:
                result.output_dir = optarg;
                break;
            case opt_newline:
                if (auto ends = parse_newline(optarg)) {
                    result.ends = *ends;
                    break;
                }
                return usage_error(std::string("invalid --newline '") + optarg +
                                   "' (lf, crlf, cr or keep)");
            case opt_backup:
                // A suffix with '/' would put the old file elsewhere.
                result.backup = optarg;
                if (result.backup.empty() || result.backup.find('/') != std::string::npos) {
                    return usage_error("--backup=SUFFIX needs a suffix without '/'");
                }
                break;
            case opt_progress:
            case opt_no_progress:
                result.progress = c == opt_progress ? 1 : 0;
                break;
            case 'h':
                result.what = action::help;
                return result;
            case 'V':
                result.what = action::version;
                return result;
            case opt_kernels:
                result.what = action::kernels;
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
                // '-?' comes back as '?' with no option character, as an
                // unknown long option does.
                if (optopt == 0 && argv[previous][0] == '-' && argv[previous][1] != '-') {
                    result.what = action::help;
                    return result;
                }
                if (optopt != 0) {
                    return usage_error(std::string("unknown option '-") +
                                       static_cast<char>(optopt) + "'");
                }
                return usage_error(std::string("unknown option '") + argv[previous] + "'");
        }
    }
    // glibc's suffixes of the output encoding: //IGNORE drops what cannot
    // be converted, //TRANSLIT writes a substitute for a character without
    // a code; in either order, in any case.
    for (;;) {
        const std::size_t slash = result.to.rfind("//");
        if (slash == std::string::npos) {
            break;
        }
        std::string suffix = result.to.substr(slash + 2);
        for (char &ch : suffix) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        if (suffix == "IGNORE") {
            drop = true;
        } else if (suffix == "TRANSLIT") {
            unmapped = unmapped.value_or(policy::replace);
        } else if (!suffix.empty()) {
            return usage_error("unknown suffix '//" + result.to.substr(slash + 2) +
                               "' of the output encoding (//IGNORE, //TRANSLIT)");
        }
        result.to.erase(slash);
    }
    // The module's own flag bits of a policy, given by --flags, choose it as
    // its option does.
    const auto from_raw = [&raw](int bit, policy p, std::optional<policy> &choice) {
        if ((raw & bit) != 0) {
            choice = choice.value_or(p);
            raw &= ~bit;
        }
    };
    from_raw(QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX, policy::hex, illegal);
    from_raw(QOR_ICONV_FLAG_ILLEGAL_DISCARD, policy::discard, illegal);
    from_raw(QOR_ICONV_FLAG_REPLACE_INVALID, policy::replace, illegal);
    from_raw(QOR_ICONV_FLAG_NON_IDENTICAL_REPLACE_HEX, policy::hex, unmapped);
    from_raw(QOR_ICONV_FLAG_NON_IDENTICAL_DISCARD, policy::discard, unmapped);
    from_raw(QOR_ICONV_FLAG_NON_IDENTICAL_ALTERNATE, policy::discard, unmapped);
    // -c and //IGNORE drop what no policy option decides.
    result.illegal = illegal.value_or(drop ? policy::discard : policy::fail);
    result.unmapped = unmapped.value_or(drop ? policy::discard : policy::fail);
    result.flags = restore | raw;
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
        const bool each = result.in_place || !result.output_dir.empty();
        if (result.in_place && !result.output_dir.empty()) {
            return usage_error("--in-place and --output-dir exclude each other");
        }
        if ((result.recursive || result.dry_run) && !each) {
            return usage_error("-r and --dry-run go with --in-place or --output-dir");
        }
        if (!result.backup.empty() && !result.in_place) {
            return usage_error("--backup goes with --in-place");
        }
        if (each && !result.output.empty()) {
            return usage_error("-o goes with neither --in-place nor --output-dir");
        }
        if (each && (result.inputs.empty() || std::find(result.inputs.begin(), result.inputs.end(),
                                                        "-") != result.inputs.end())) {
            return usage_error("--in-place and --output-dir convert named files only");
        }
    }
    return result;
}

void print_help() {
    std::fputs(
        "Usage: qoriconv -f FROM -t TO [-o OUTPUT] [OPTION...] [FILE...]\n"
        "       qoriconv -l\n"
        "       qoriconv --guess [FILE...]\n"
        "Converts the FILEs (standard input when none is given, or for '-') from the\n"
        "encoding FROM to the encoding TO, as one text, to OUTPUT or standard output.\n"
        "\n"
        "  -f, --from-code=FROM  encoding of the input\n"
        "  -t, --to-code=TO      encoding of the output; TO//IGNORE drops what cannot be\n"
        "                        converted (as -c), TO//TRANSLIT writes a substitute for\n"
        "                        a character without a code (as --unmapped=replace)\n"
        "  -o, --output=OUTPUT   write to OUTPUT ('-': standard output), which is\n"
        "                        replaced only when the whole conversion has succeeded\n"
        "      --in-place        convert each FILE to itself (replaced only when its\n"
        "                        conversion succeeds; mode, owner and times kept)\n"
        "      --output-dir=DIR  convert each FILE to DIR/FILE, folders made as needed\n"
        "  -r, --recursive       with either: a folder stands for the files in it\n"
        "      --dry-run         with either: list 'FILE -> OUTPUT', convert nothing\n"
        "      --backup=SUFFIX   with --in-place: keep each old file by its name and SUFFIX\n"
        "      --newline=lf|crlf|cr|keep  write every line end (CR LF, CR or LF) as\n"
        "                        one of these (the default: keep them as they are)\n"
        "  -j, --jobs=N          convert with N workers (the default: one for each\n"
        "                        core): several files at once with --in-place or\n"
        "                        --output-dir, a large file in pieces; the output,\n"
        "                        the messages and the counts are those of -j 1\n"
        "  -l, --list            list the conversions available, one 'FROM -> TO' a line\n"
        "                        with the other names the encodings take\n"
        "      --guess           tell the encoding of each FILE, how sure the guess is\n"
        "                        and why when it is not; -f auto converts with the guess\n"
        "\n"
        "Policies for what cannot be converted as it is (the value only after '='):\n"
        "  --illegal=fail|discard|replace|hex  illegal bytes, and a character cut by the\n"
        "                        end of the input: stop (the default), drop, U+FFFD or\n"
        "                        '?', IL--XX\n"
        "  --unmapped=fail|discard|replace|hex  a character without a code in TO (a code\n"
        "                        without a character, decoding): stop (the default),\n"
        "                        drop, U+FFFD or '?', NI--XX\n"
        "  --restore-hex=IL|NI|IL,NI  turn IL--XX / NI--XX in the input into the byte XX\n"
        "  -c                    drop illegal bytes and characters without a code\n"
        "  --flags=N             add the module's raw flag word N (decimal or 0x...);\n"
        "                        its policy bits choose a policy as the options do\n"
        "  -v                    report on stderr what the policies dropped and replaced\n"
        "  -s, --silent          no report of what was dropped or replaced\n"
        "      --progress, --no-progress  a progress line on stderr for long work\n"
        "                        (the default: on a terminal only)\n"
        "A character written as a code of the same meaning (81 AF for U+FF0D) is no\n"
        "loss: it is converted under every policy and counted apart by -v.\n"
        "With --illegal=replace and --unmapped=hex an illegal byte becomes NI--XX\n"
        "(0xFF gives NI--FF).\n"
        "--restore-hex writes the raw byte into the UTF-16 or UTF-8 output, which then is\n"
        "no longer well formed: it is meant for hex forms made from bytes of that form.\n"
        "\n"
        "  -h, -?, --help        show this help\n"
        "  -V, --version         show the version\n"
        "      --kernels         list the fast-path kernels: which this CPU runs and\n"
        "                        which the conversions use (QOR_ICONV_KERNEL=LEVEL\n"
        "                        caps them: portable, sse2, ssse3, sse41, avx2, avx512)\n"
        "      --buffer-size=N   read in blocks of N bytes (for testing; the default is\n"
        "                        65536; the output does not depend on it)\n"
        "\n"
        "Conversions are loaded from the directory named by QOR_ICONV_PATH, or from\n"
        "qor-iconv/ beside the qor-iconv library, from its files FROM_TO_TO.so. FROM and\n"
        "TO are matched without regard to case, and aliases such as SJIS-2004 or UTF8\n"
        "stand for the names the files carry (-l lists them).\n"
        "UTF-16LE and UTF-16BE are UTF-16 of that byte order without a mark (as\n"
        "glibc's iconv has them); UTF-8-BOM is UTF-8 written with the mark EF BB BF\n"
        "(and read as UTF-8, which skips a mark at the start).\n"
        "glibc's iconv(1) reaches the same conversions from Shift_JIS-2004 to any\n"
        "encoding it knows through the bridge in gconv/ beside the library:\n"
        "GCONV_PATH=<that folder> iconv -f SHIFT_JIS-2004 ...\n"
        "\n"
        "Exit status: 0 when everything was converted (exactly, as a code of the same\n"
        "meaning, or as hex text); 1 when the conversion stopped at input it cannot\n"
        "convert (everything before it is written) or when a policy dropped or replaced\n"
        "something (a line on stderr says what, unless -s); 2 on any other error.\n",
        stdout);
}

void print_version() {
    std::printf("qoriconv %s\n", QORICONV_VERSION);
}

void print_kernels() {
    const char *value = nullptr;
    switch (qor_iconv_kernel_request(&value)) {
        case 1:
            std::printf("QOR_ICONV_KERNEL=%s: in use\n", value);
            break;
        case 2:
            std::printf("QOR_ICONV_KERNEL=%s: not on this CPU, the widest level below it in use\n",
                        value);
            break;
        case 3:
            std::printf("QOR_ICONV_KERNEL=%s: no such level, ignored\n", value);
            break;
        default:
            break;
    }
    qor_iconv_kernels(
        [](const char *conversion, const char *kernel, int runs, int chosen, void *) {
            std::printf("%-30s %-9s %s\n", conversion, kernel,
                        chosen ? "in use" : (runs ? "available" : "not on this CPU"));
            return 0;
        },
        nullptr);
}

}  // namespace qoriconv
