// Encoding names as people write them: the table of aliases, matching
// without regard to case, and the module file a pair of names leads to.
#ifndef QOR_HOST_ENCODING_NAMES_HPP
#define QOR_HOST_ENCODING_NAMES_HPP

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::host {

// The canonical name of the encoding that `name` is an alias of (or the
// canonical name in another case); `name` itself when the table does not
// know it.
std::string_view canonical_encoding_name(std::string_view name);

// The other names the table gives the encoding that `name` stands for: its
// canonical name first, then its aliases, leaving out `name` in any case.
// Empty when the table does not know `name`.
std::vector<std::string_view> other_encoding_names(std::string_view name);

// Whether two names stand for one encoding: the same name but for the case
// of ASCII letters (whatever the locale), or names of one entry of the table.
bool same_encoding(std::string_view a, std::string_view b);

// The file name, within `dir`, of the module converting `from` to `to`, two
// valid names. In this order: the canonical names' file; the names' file as
// given; the one module file in `dir` whose names stand for the same
// encodings. With none of them, the canonical names' file (for the caller
// to report as missing). Returns nothing, with errno EINVAL and the last
// error set, when several files in `dir` fit and none is named as asked.
std::optional<std::string> module_file_name(const std::string &dir, std::string_view from,
                                            std::string_view to);

}  // namespace qor::host

#endif  // QOR_HOST_ENCODING_NAMES_HPP
