// Reading the module folder: the pairs its module files convert.
#ifndef QOR_HOST_MODULE_FOLDER_HPP
#define QOR_HOST_MODULE_FOLDER_HPP

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::host {

using pair_list = std::vector<std::pair<std::string, std::string>>;

// The pairs of the module files FROM_TO_TO.so in `dir` (both names valid),
// sorted; nothing, with errno set, when `dir` cannot be read or is a folder
// the loader refuses (module_folder_problem).
std::optional<pair_list> module_pairs(const std::string &dir);

}  // namespace qor::host

#endif  // QOR_HOST_MODULE_FOLDER_HPP
