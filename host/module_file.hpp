// Whether a module file may be handed to the dynamic loader at all.
#ifndef QOR_HOST_MODULE_FILE_HPP
#define QOR_HOST_MODULE_FILE_HPP

#include <optional>
#include <string>

namespace qor::host {

struct file_problem {
    int error;            // for errno
    std::string message;  // one line, without the file's name
};

// Why the module file at path, found in the folder dir, must not be loaded,
// or nothing. Loading runs the file's code in this process, so the file must
// be a regular file that only its owner (this user or root) and its group
// may change, in folders that pass module_folder_problem;
// and its contents must pass elf_image_problem. The file is opened without
// blocking, so a FIFO or a device in its place is refused at once.
std::optional<file_problem> module_file_problem(const std::string &dir, const std::string &path);

// Why the module folder dir must not be used, or nothing: it does not
// exist, is no folder (a file, a loop of symbolic links), or it or a folder
// on the way to it (after links) belongs to neither this user nor root, or
// may be written by others without being sticky (as /tmp is, which root
// owns).
std::optional<file_problem> module_folder_problem(const std::string &dir);

}  // namespace qor::host

#endif
