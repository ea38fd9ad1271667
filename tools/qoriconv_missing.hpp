// What qoriconv says when no module converts the pair asked for.
#ifndef QORICONV_MISSING_HPP
#define QORICONV_MISSING_HPP

#include <string>
#include <utility>
#include <vector>

namespace qoriconv {

using pair_list = std::vector<std::pair<std::string, std::string>>;

// The pairs of the module folder, as qor_iconv_list gives them; false with
// the loader's message set when the folder cannot be read.
bool list_modules(pair_list &pairs);

// The pairs without a module of their own that the loader converts by two
// modules through UTF-8: FROM -> UTF-8 and UTF-8 -> TO are both in `pairs`.
pair_list chained_pairs(const pair_list &pairs);

// One pair as `qoriconv -l` shows it: "FROM -> TO", then, where the loader
// knows other names for them, "(also from A, B; to C)".
std::string describe_pair(const std::string &from, const std::string &to);

// One line without the program name: that there is no conversion from
// `from` to `to`, a near name for a name that is no encoding's, the pairs
// from `from` or to `to` there are and where -l lists them all (or that the
// folder holds none), and
// the command that converts through glibc's iconv when the bridge beside
// the library reaches `to`.
std::string explain_missing(const std::string &from, const std::string &to);

}  // namespace qoriconv

#endif  // QORICONV_MISSING_HPP
