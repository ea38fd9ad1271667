// A look at a module file before it is handed to the dynamic loader.
#ifndef QOR_HOST_ELF_CHECK_HPP
#define QOR_HOST_ELF_CHECK_HPP

#include <cstddef>
#include <optional>
#include <string>

namespace qor::host {

// Why the bytes of a whole file, data[0, size), cannot be a shared object
// that this process's dynamic loader maps and relocates without harm, or
// nothing. The dynamic loader trusts the file: it maps segments without
// comparing them with the file's size, reads the dynamic section, the
// symbol hash tables and the relocations wherever they claim to be, and
// writes where each relocation says. A wrong word in any of them kills the
// process. This check walks the same structures with bounds: the header
// (class, byte order, machine, type), the program headers, the loadable
// segments (inside the file, file size within memory size, ascending and
// apart), the dynamic section (in the file part of a writable, not
// executable loadable segment, ended within it), every table the dynamic
// section names (inside the file part of a loadable segment, code in an
// executable one), the hash tables, the symbols' names, the version
// records and each relocation's target (inside a writable segment) and
// symbol. It does not judge the code, the symbols' addresses or the values
// relocations compute: those are run or used later, not while loading.
// The result is one line.
std::optional<std::string> elf_image_problem(const unsigned char *data, std::size_t size);

}  // namespace qor::host

#endif
