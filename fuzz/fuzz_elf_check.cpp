// Fuzz target: the loader's check of a module file, on mutations of a real
// module. It must return at once with nothing or one line of reason, never
// read outside the file, and accept the real module unchanged.
//
// Input: a mode byte. Mode 0 (one in eight): the rest is the whole file.
// Otherwise the real module is patched: a length byte (0xFF: cut the file to
// a length taken from the next three bytes), then patches until the input
// ends, each a selector byte (region, width, kind of value), an offset in
// the region and the value. The regions are the places the dynamic loader
// reads: the file header, the program headers, the dynamic section, the
// tables it names, and anywhere.
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "elf_check.hpp"
#include "fuzz_check.h"

namespace {

struct region {
    uint64_t start;
    uint64_t size;
};

struct base_module {
    std::vector<unsigned char> bytes;
    std::vector<region> regions;  // header, program headers, dynamic, tables
    std::vector<uint64_t> interesting;
};

template <class T>
T read(const std::vector<unsigned char> &bytes, uint64_t offset) {
    T value;
    FUZZ_CHECK(offset + sizeof value <= bytes.size());
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The real module and where its loader-visible structures lie in it.
base_module load_base() {
    const char *path = std::getenv("QOR_FUZZ_ELF_MODULE");
    if (path == nullptr) {
        path = QOR_FUZZ_ELF_MODULE;
    }
    std::ifstream in(path, std::ios::binary);
    base_module base;
    base.bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (base.bytes.size() < sizeof(ElfW(Ehdr))) {
        std::fprintf(stderr, "fuzz_elf_check: cannot read the module %s\n", path);
        std::abort();
    }
    const auto header = read<ElfW(Ehdr)>(base.bytes, 0);
    base.regions.push_back({0, sizeof header});
    base.regions.push_back({header.e_phoff, uint64_t{header.e_phnum} * sizeof(ElfW(Phdr))});
    std::vector<ElfW(Phdr)> loads;
    ElfW(Phdr) dynamic{};
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        const auto segment = read<ElfW(Phdr)>(base.bytes, header.e_phoff + i * sizeof(ElfW(Phdr)));
        if (segment.p_type == PT_LOAD) {
            loads.push_back(segment);
            base.interesting.push_back(segment.p_vaddr);
            base.interesting.push_back(segment.p_vaddr + segment.p_filesz);
            base.interesting.push_back(segment.p_vaddr + segment.p_memsz);
        } else if (segment.p_type == PT_DYNAMIC) {
            dynamic = segment;
        }
    }
    base.regions.push_back({dynamic.p_offset, dynamic.p_filesz});
    for (uint64_t at = dynamic.p_offset;
         at + sizeof(ElfW(Dyn)) <= dynamic.p_offset + dynamic.p_filesz; at += sizeof(ElfW(Dyn))) {
        const auto entry = read<ElfW(Dyn)>(base.bytes, at);
        for (const ElfW(Phdr) & segment : loads) {
            const uint64_t v = entry.d_un.d_ptr;
            if (entry.d_tag != DT_NULL && v >= segment.p_vaddr &&
                v < segment.p_vaddr + segment.p_filesz) {
                const uint64_t offset = segment.p_offset + (v - segment.p_vaddr);
                base.regions.push_back(
                    {offset, std::min<uint64_t>(512, base.bytes.size() - offset)});
                base.interesting.push_back(v);
            }
        }
    }
    const uint64_t size = base.bytes.size();
    for (const uint64_t v :
         {uint64_t{0}, uint64_t{1}, size - 1, size, size + 1, uint64_t{0x1000},
          uint64_t{0x7FFFFFFF}, uint64_t{0xFFFFFFFF}, ~uint64_t{0}, uint64_t{1} << 63}) {
        base.interesting.push_back(v);
    }
    return base;
}

const base_module &base() {
    static const base_module module = load_base();
    return module;
}

void check_image(const unsigned char *data, size_t size, bool unchanged) {
    const auto problem = qor::host::elf_image_problem(data, size);
    if (unchanged) {
        FUZZ_CHECK(!problem);
    }
    if (problem) {
        FUZZ_CHECK(!problem->empty());
        FUZZ_CHECK(problem->find('\n') == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qor_fuzz::reader in{data, size};
    // Each image is a heap block of exactly its size, so that AddressSanitizer
    // sees any read past it.
    if (in.has(1) && in.byte() % 8 == 0) {
        qor_fuzz::block file(in.left);
        if (in.left > 0) {
            std::memcpy(file.bytes.get(), in.p, in.left);
        }
        check_image(file.bytes.get(), file.size, false);
        return 0;
    }
    const base_module &real = base();
    size_t file_size = real.bytes.size();
    bool unchanged = true;
    if (in.byte() == 0xFF) {
        file_size = in.word(3) % file_size;
        unchanged = false;
    }
    // The whole module stays in one block of its size from one input to the
    // next, each patch undone after the check; a cut file is a block of its
    // own.
    static qor_fuzz::block whole = [&] {
        qor_fuzz::block b(real.bytes.size());
        std::memcpy(b.bytes.get(), real.bytes.data(), real.bytes.size());
        return b;
    }();
    std::unique_ptr<qor_fuzz::block> cut;
    unsigned char *file = whole.bytes.get();
    if (file_size != real.bytes.size()) {
        cut = std::make_unique<qor_fuzz::block>(file_size);
        file = cut->bytes.get();
        if (file_size > 0) {
            std::memcpy(file, real.bytes.data(), file_size);
        }
    }
    std::vector<std::pair<uint64_t, unsigned>> patched;  // offset, width
    while (in.has(3)) {
        const unsigned selector = in.byte();
        const unsigned choice = selector % 8;
        const region where = choice < 4   ? real.regions[std::min<size_t>(choice, 3)]
                             : choice < 7 ? real.regions[3 + in.byte() % (real.regions.size() - 3)]
                                          : region{0, real.bytes.size()};
        const unsigned width = 1u << ((selector >> 3) & 3);
        if (where.size < width) {
            continue;
        }
        const uint64_t offset = where.start + in.word(2) % (where.size - width + 1);
        if (offset + width > file_size) {
            continue;
        }
        uint64_t value = 0;
        std::memcpy(&value, file + offset, width);
        switch (selector >> 5) {
            case 0:
            case 1:
            case 2:
                value = in.word(4) | (uint64_t{in.word(4)} << 32);
                break;
            case 3:
            case 4:
                value += static_cast<int8_t>(in.byte());
                break;
            default:
                value = real.interesting[in.byte() % real.interesting.size()];
                break;
        }
        std::memcpy(file + offset, &value, width);
        patched.emplace_back(offset, width);
        unchanged = false;
    }
    check_image(file, file_size, unchanged);
    for (const auto &[offset, width] : patched) {
        std::memcpy(file + offset, real.bytes.data() + offset, width);
    }
    return 0;
}
