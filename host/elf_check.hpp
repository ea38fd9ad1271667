// A look at a module file before it is handed to the dynamic loader.
#ifndef QOR_HOST_ELF_CHECK_HPP
#define QOR_HOST_ELF_CHECK_HPP

#include <optional>
#include <string>

namespace qor::host {

// Why the file at path cannot be a loadable shared object of this process's
// kind, or nothing when its header and loadable segments lie within the file.
// The dynamic loader maps segments without comparing them with the file's
// size, and touching a page past the end of a cut-short file kills the
// process; this check keeps such a file from reaching it.
std::optional<std::string> elf_file_problem(const std::string &path);

}  // namespace qor::host

#endif
