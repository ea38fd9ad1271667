#include "elf_check.hpp"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qor::host {
namespace {

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char own_class = ELFCLASS64;
#else
constexpr unsigned char own_class = ELFCLASS32;
#endif

// Reads size bytes at offset, all or nothing.
bool read_at(int fd, void *into, std::size_t size, off_t offset) {
    auto *p = static_cast<unsigned char *>(into);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Whether [offset, offset + size) lies within a file of file_size bytes.
bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
    return offset <= file_size && size <= file_size - offset;
}

std::optional<std::string> check(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::string("cannot examine it: ") + std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return std::string("not a regular file");
    }
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    ElfW(Ehdr) header{};
    if (!read_at(fd, &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return std::string("not a shared object");
    }
    if (header.e_ident[EI_CLASS] != own_class || header.e_type != ET_DYN) {
        return std::string("not a shared object of this kind");
    }
    if (header.e_phentsize != sizeof(ElfW(Phdr)) ||
        !within(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)), file_size)) {
        return std::string("its program headers lie outside the file");
    }
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!read_at(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)),
                 static_cast<off_t>(header.e_phoff))) {
        return std::string("its program headers cannot be read");
    }
    for (const ElfW(Phdr) & segment : segments) {
        if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC) &&
            !within(segment.p_offset, segment.p_filesz, file_size)) {
            return std::string("the file is cut short");
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> elf_file_problem(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string("cannot open it: ") + std::strerror(errno);
    }
    std::optional<std::string> problem = check(fd);
    ::close(fd);
    return problem;
}

}  // namespace qor::host
