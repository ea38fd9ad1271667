#include "module_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "elf_check.hpp"

namespace qor::host {
namespace {

std::string octal_mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

file_problem system_problem(const std::string &what) {
    const int error = errno;
    return {error, what + ": " + std::strerror(error)};
}

// One folder (already without links): its owner may rename or replace the
// entries in it, and so may others when they may write it, unless it is
// sticky (as /tmp is), which keeps them to their own entries.
std::optional<file_problem> one_folder_problem(const std::string &folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return system_problem("cannot examine the folder " + folder);
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        return file_problem{
            EACCES, "the folder " + folder + " belongs to user " + std::to_string(info.st_uid) +
                        ", neither this user nor root, who could replace the module"};
    }
    if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0) {
        return file_problem{EACCES, "others may write the folder " + folder + " (mode " +
                                        octal_mode(info.st_mode) +
                                        ", no sticky bit), so anyone could replace the module"};
    }
    return std::nullopt;
}

// The folder and every folder on the way to it, links resolved.
std::optional<file_problem> folder_problem(const std::string &folder) {
    std::string path = folder;
    if (char *real = ::realpath(folder.c_str(), nullptr)) {
        path = real;
        std::free(real);
    } else if (folder.empty() || folder[0] != '/') {
        return system_problem("cannot examine its folder " + folder);
    }
    // (Without realpath, as under a sanitizer's interceptor that is not yet
    // set up, the folders named on the way are examined through their links.)
    // "/", then each folder below it on the way.
    if (auto p = one_folder_problem("/")) {
        return p;
    }
    for (std::size_t from = 1; from < path.size();) {
        const std::size_t slash = path.find('/', from);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (auto p = one_folder_problem(path.substr(0, end))) {
            return p;
        }
        from = end + 1;
    }
    return std::nullopt;
}

// The file itself: only its owner, this user or root, and its group may
// change it.
std::optional<file_problem> owner_problem(const struct stat &info) {
    if ((info.st_mode & S_IWOTH) != 0) {
        return file_problem{EACCES, "others may write the file (mode " + octal_mode(info.st_mode) +
                                        "), so anyone could change the code it runs"};
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        return file_problem{EACCES, "the file belongs to user " + std::to_string(info.st_uid) +
                                        ", neither this user nor root"};
    }
    return std::nullopt;
}

std::optional<file_problem> contents_problem(int fd, const struct stat &info) {
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) {
        return file_problem{ELIBBAD, "not a shared object"};
    }
    void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        return system_problem("cannot read it");
    }
    std::optional<std::string> problem =
        elf_image_problem(static_cast<const unsigned char *>(map), size);
    ::munmap(map, size);
    if (problem) {
        return file_problem{ELIBBAD, std::move(*problem)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<file_problem> module_folder_problem(const std::string &dir) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ELOOP) {
            return file_problem{error, "the module folder " + dir + " is a loop of symbolic links"};
        }
        if (error == ENOENT) {
            return file_problem{error, "the module folder " + dir + " does not exist"};
        }
        if (error == ENOTDIR) {
            return file_problem{error,
                                "the module folder " + dir + " lies in a file, not in a folder"};
        }
        return file_problem{
            error, "cannot examine the module folder " + dir + ": " + std::strerror(error)};
    }
    if (!S_ISDIR(info.st_mode)) {
        return file_problem{ENOTDIR,
                            "the module folder " + dir + " is a file, not a folder of modules"};
    }
    return folder_problem(dir);
}

std::optional<file_problem> module_file_problem(const std::string &dir, const std::string &path) {
    if (auto p = folder_problem(dir)) {
        return p;
    }
    // Its type first: opening a FIFO for reading waits for a writer.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return system_problem("cannot examine it");
    }
    if (!S_ISREG(info.st_mode)) {
        return file_problem{ELIBBAD, "not a regular file"};
    }
    // The file a link leads to may lie in another folder.
    if (char *real = ::realpath(path.c_str(), nullptr)) {
        std::string folder = real;
        std::free(real);
        folder.resize(folder.rfind('/') == 0 ? 1 : folder.rfind('/'));
        char *real_dir = ::realpath(dir.c_str(), nullptr);
        const bool same = real_dir != nullptr && folder == real_dir;
        std::free(real_dir);
        if (!same) {
            if (auto p = folder_problem(folder)) {
                return p;
            }
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return system_problem("cannot open it");
    }
    // What was opened, which may have been swapped since the stat.
    std::optional<file_problem> problem;
    if (::fstat(fd, &info) != 0) {
        problem = system_problem("cannot examine it");
    } else if (!S_ISREG(info.st_mode)) {
        problem = file_problem{ELIBBAD, "not a regular file"};
    } else if (auto p = owner_problem(info)) {
        problem = std::move(p);
    } else {
        problem = contents_problem(fd, info);
    }
    ::close(fd);
    return problem;
}

}  // namespace qor::host
