#include "module_folder.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "loader.hpp"
#include "module_file.hpp"

namespace qor::host {

std::optional<pair_list> module_pairs(const std::string &dir) {
    // A folder that the loader would refuse offers nothing.
    if (auto problem = module_folder_problem(dir)) {
        errno = problem->error;
        return std::nullopt;
    }
    std::unique_ptr<DIR, int (*)(DIR *)> stream(opendir(dir.c_str()), closedir);
    if (stream == nullptr) {
        return std::nullopt;
    }
    pair_list pairs;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(stream.get());
        if (entry == nullptr) {
            error = errno;
            break;
        }
        if (auto pair = parse_module_file_name(entry->d_name)) {
            pairs.push_back(std::move(*pair));
        }
    }
    stream.reset();
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

}  // namespace qor::host
