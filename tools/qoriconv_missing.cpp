#include "qoriconv_missing.hpp"

#include <dlfcn.h>
#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "qor/qoriconv.h"

namespace qoriconv {
namespace {

// A folder as the user should read it, without "bin/../lib" detours.
std::string readable(const std::string &dir) {
    char *real = realpath(dir.c_str(), nullptr);
    if (real == nullptr) {
        return dir;
    }
    std::string result = real;
    std::free(real);
    return result;
}

bool same_name(const std::string &a, const std::string &b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The folder of libqoriconv itself, where the glibc bridge lies in gconv/.
std::string library_dir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&qor_iconv_open), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    const std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return readable(slash == std::string::npos ? "." : path.substr(0, slash));
}

std::string strip_slashes(std::string name) {
    while (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    return name;
}

// Whether the bridge in `dir` (its module list in gconv-modules.d/) converts `from` to
// `to`: `from` is one of its source encodings or their aliases, and `to` is
// one of its targets or, where a step goes to glibc's internal form, any
// encoding glibc knows.
bool bridge_converts(const std::string &dir, const std::string &from, const std::string &to) {
    std::ifstream file(dir + "/gconv-modules.d/qor-iconv.conf");
    std::vector<std::pair<std::string, std::string>> aliases;
    std::vector<std::pair<std::string, std::string>> steps;
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string kind, a, b;
        if (!(words >> kind >> a >> b)) {
            continue;
        }
        if (kind == "alias") {
            aliases.emplace_back(strip_slashes(a), strip_slashes(b));
        } else if (kind == "module") {
            steps.emplace_back(strip_slashes(a), strip_slashes(b));
        }
    }
    std::string source = from;
    for (const auto &[alias, name] : aliases) {
        if (same_name(alias, from)) {
            source = name;
        }
    }
    bool to_internal = false;
    for (const auto &[step_from, step_to] : steps) {
        if (!same_name(step_from, source)) {
            continue;
        }
        if (same_name(step_to, to)) {
            return true;
        }
        to_internal = to_internal || step_to == "INTERNAL";
    }
    if (!to_internal) {
        return false;
    }
    const iconv_t cd = iconv_open(to.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    iconv_close(cd);
    return true;
}

int add_pair(const char *from, const char *to, void *context) {
    static_cast<pair_list *>(context)->emplace_back(from, to);
    return 0;
}

int add_name(const char *name, void *context) {
    std::string &names = *static_cast<std::string *>(context);
    names += (names.empty() ? "" : ", ") + std::string(name);
    return 0;
}

// The loader's other names for `name`, separated by commas; "" for none.
std::string other_names(const std::string &name) {
    std::string names;
    qor_iconv_aliases(name.c_str(), add_name, &names);
    return names;
}

// The edit distance of a and b, without regard to case (Levenshtein).
std::size_t distance(const std::string &a, const std::string &b) {
    const auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Every name that an encoding of the pairs takes: the module files' names and
// their aliases.
std::vector<std::string> known_names(const pair_list &pairs) {
    std::vector<std::string> names;
    const auto add = [&names](const std::string &name) {
        for (const std::string &known : names) {
            if (same_name(known, name)) {
                return;
            }
        }
        names.push_back(name);
    };
    for (const auto &[from, to] : pairs) {
        for (const std::string &name : {from, to}) {
            add(name);
            std::string others = other_names(name);
            for (std::size_t start = 0; start < others.size();) {
                const std::size_t comma = others.find(", ", start);
                add(others.substr(start, comma - start));
                start = comma == std::string::npos ? others.size() : comma + 2;
            }
        }
    }
    return names;
}

// " (did you mean X?)" when name is no name of the pairs nor one that glibc
// knows, but one of the pairs is near it
// (a typing slip: at most two edits, and at most a third of the name).
std::string suggestion(const std::string &name, const pair_list &pairs) {
    // A name that glibc knows is no slip (UTF-32 is not UTF-16 mistyped).
    if (const iconv_t cd = iconv_open(name.c_str(), "UTF-8"); cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd);
        return {};
    }
    const std::vector<std::string> names = known_names(pairs);
    std::string best;
    std::size_t best_distance = std::string::npos;
    for (const std::string &known : names) {
        if (same_name(known, name)) {
            return {};
        }
        if (const std::size_t d = distance(name, known); d < best_distance) {
            best = known;
            best_distance = d;
        }
    }
    if (best.empty() || best_distance > 2 || 3 * best_distance > name.size()) {
        return {};
    }
    return " (did you mean " + best + "?)";
}

}  // namespace

std::string describe_pair(const std::string &from, const std::string &to) {
    std::string text = from + " -> " + to;
    const std::string from_names = other_names(from);
    const std::string to_names = other_names(to);
    if (!from_names.empty() && !to_names.empty()) {
        text += " (also from " + from_names + "; to " + to_names + ")";
    } else if (!from_names.empty()) {
        text += " (also from " + from_names + ")";
    } else if (!to_names.empty()) {
        text += " (also to " + to_names + ")";
    }
    return text;
}

pair_list chained_pairs(const pair_list &pairs) {
    const std::string middle = "UTF-8";
    const auto has = [&pairs](const std::string &from, const std::string &to) {
        for (const auto &[f, t] : pairs) {
            if (same_name(f, from) && same_name(t, to)) {
                return true;
            }
        }
        return false;
    };
    pair_list chained;
    for (const auto &[from, into_middle] : pairs) {
        if (!same_name(into_middle, middle)) {
            continue;
        }
        for (const auto &[out_of_middle, to] : pairs) {
            if (same_name(out_of_middle, middle) && !same_name(to, middle) && !has(from, to)) {
                chained.emplace_back(from, to);
            }
        }
    }
    return chained;
}

bool list_modules(pair_list &pairs) {
    pairs.clear();
    return qor_iconv_list(add_pair, &pairs) == 0;
}

std::string explain_missing(const std::string &from, const std::string &to) {
    const char *dir = qor_iconv_module_dir();
    pair_list pairs;
    const bool listed = dir != nullptr && list_modules(pairs);
    std::string text = "no conversion from " + from + suggestion(from, pairs) + " to " + to +
                       suggestion(to, pairs);
    if (listed) {
        if (pairs.empty()) {
            text += "; no module found in " + readable(dir);
        } else {
            // The pairs that share an encoding with the one asked for, not
            // every pair: -l lists them all.
            std::string near;
            for (const auto &[file_from, file_to] : pairs) {
                if (same_name(qor_iconv_canonical_name(from.c_str()), file_from) ||
                    same_name(qor_iconv_canonical_name(to.c_str()), file_to)) {
                    near += (near.empty() ? "" : ", ") + file_from + " -> " + file_to;
                }
            }
            if (!near.empty()) {
                text += "; there are " + near;
            }
            text +=
                "; qoriconv -l lists all " + std::to_string(pairs.size()) + " in " + readable(dir);
        }
    } else {
        text += std::string("; ") + qor_iconv_last_error();
    }
    const std::string lib = library_dir();
    if (!lib.empty() && bridge_converts(lib + "/gconv", from, to)) {
        text += "; glibc's iconv converts it through the bridge: GCONV_PATH=" + lib +
                "/gconv iconv -f " + from + " -t " + to;
    }
    return text;
}

}  // namespace qoriconv
