/*
 * Checks the bytes of an ELF shared object before they are handed to the dynamic loader, and
 * returns the first problem as a message or nothing. Control runs in stages: the header, then the
 * program headers, which fill the list of loadable segments, then the dynamic section and the
 * tables it points to. Later stages rely on earlier ones, since virtual addresses are turned into
 * file offsets through that segment list and some lookups are dereferenced because an earlier
 * stage has already made them succeed. The order of the stages must therefore be kept.
 */
#include "elf_check.hpp"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace qor::host {
namespace {

#if __SIZEOF_POINTER__ == 8
// A process can load only shared objects of its own class, so the pointer width of this build
// fixes the class check_header accepts. It also fixes which layout the ElfW types stand for.
constexpr unsigned char own_class = ELFCLASS64;
#else
constexpr unsigned char own_class = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Fields are copied out of the file in host byte order, so a file of the other order has to be
// refused before a field wider than a byte is read.
constexpr unsigned char own_data = ELFDATA2LSB;
#else
constexpr unsigned char own_data = ELFDATA2MSB;
#endif

#if defined(__x86_64__)
// Each architecture supplies three values: the machine number the header must carry, the
// relocation type that the counted leading relocations must have, and whether its procedure
// linkage relocations are of the RELA or the REL kind. A new architecture needs all three, or the
// build stops at the #error below.
constexpr unsigned own_machine = EM_X86_64;
constexpr unsigned own_relative = R_X86_64_RELATIVE;
constexpr unsigned own_plt = DT_RELA;
#elif defined(__i386__)
constexpr unsigned own_machine = EM_386;
constexpr unsigned own_relative = R_386_RELATIVE;
constexpr unsigned own_plt = DT_REL;
#elif defined(__aarch64__)
constexpr unsigned own_machine = EM_AARCH64;
constexpr unsigned own_relative = R_AARCH64_RELATIVE;
constexpr unsigned own_plt = DT_RELA;
#elif defined(__arm__)
constexpr unsigned own_machine = EM_ARM;
constexpr unsigned own_relative = R_ARM_RELATIVE;
constexpr unsigned own_plt = DT_REL;
#elif defined(__riscv)
constexpr unsigned own_machine = EM_RISCV;
constexpr unsigned own_relative = R_RISCV_RELATIVE;
constexpr unsigned own_plt = DT_RELA;
#elif defined(__powerpc64__)
constexpr unsigned own_machine = EM_PPC64;
constexpr unsigned own_relative = R_PPC64_RELATIVE;
constexpr unsigned own_plt = DT_RELA;
#elif defined(__powerpc__)
constexpr unsigned own_machine = EM_PPC;
constexpr unsigned own_relative = R_PPC_RELATIVE;
constexpr unsigned own_plt = DT_RELA;
#elif defined(__s390__)
constexpr unsigned own_machine = EM_S390;
constexpr unsigned own_relative = R_390_RELATIVE;
constexpr unsigned own_plt = DT_RELA;
#elif defined(__loongarch__)
constexpr unsigned own_machine = EM_LOONGARCH;
constexpr unsigned own_relative = R_LARCH_RELATIVE;
constexpr unsigned own_plt = DT_RELA;
#elif defined(__mips__)
constexpr unsigned own_machine = EM_MIPS;
constexpr unsigned own_relative = R_MIPS_REL32;
constexpr unsigned own_plt = DT_REL;
#else
#error "the machine number of this architecture is not known"
#endif

// The machine a module was built for, as a message names it.
std::string machine_name(unsigned machine) {
    static constexpr std::array<std::pair<unsigned, const char *>, 11> names{{
        {EM_X86_64, "x86-64"},
        {EM_386, "i386"},
        {EM_AARCH64, "AArch64"},
        {EM_ARM, "ARM"},
        {EM_RISCV, "RISC-V"},
        {EM_PPC64, "PowerPC64"},
        {EM_PPC, "PowerPC"},
        {EM_S390, "S/390"},
        {EM_LOONGARCH, "LoongArch"},
        {EM_MIPS, "MIPS"},
        {EM_SPARCV9, "SPARC V9"},
    }};
    // A number missing from the list is still reported, as digits: 9999 gives "machine number
    // 9999".
    for (const auto &[number, name] : names) {
        if (number == machine) {
            return name;
        }
    }
    return "machine number " + std::to_string(machine);
}

using address = ElfW(Addr);
// The size of one address, 8 or 4 bytes. Relocation targets, Bloom filter words and packed
// relocation entries are measured in it.
constexpr std::uint64_t word = sizeof(address);

std::uint64_t page_size() {
    // sysconf gives -1 on failure, and that must not become a huge unsigned divisor in the page
    // arithmetic of check_segments, hence the fallback.
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

// Whether [offset, offset + size) lies within [0, limit).
bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
    // The sum offset + size is never formed, because it could wrap. With offset 8, size 2^64 - 4
    // and limit 100 the sum would be 4 and seem to fit, while here size is compared with 92 and
    // refused. The first test keeps the subtraction from going below zero. An empty range at the
    // very limit counts as inside.
    return offset <= limit && size <= limit - offset;
}

// The file seen through its loadable segments, as the dynamic loader will
// map it.
class image {
  public:
    // Keeps only the pointer, so the bytes must outlive the image.
    image(const unsigned char *data, std::uint64_t size) : data_(data), size_(size) {}

    std::uint64_t size() const { return size_; }

    // A copy of the T at offset, which the caller has checked.
    template <class T>
    T at(std::uint64_t offset) const {
        // Copied rather than read through a cast pointer, since an offset taken from the file need
        // not be aligned for T.
        T value;
        std::memcpy(&value, data_ + offset, sizeof value);
        return value;
    }
    const unsigned char *bytes(std::uint64_t offset) const { return data_ + offset; }

    // Filled by check_segments in ascending address order without overlaps, each with its file
    // part inside the file and no larger than its memory part. Until then both lookups below find
    // nothing.
    std::vector<ElfW(Phdr)> loads;

    // The segment whose memory holds [vaddr, vaddr + size), or null.
    const ElfW(Phdr) * segment_of(std::uint64_t vaddr, std::uint64_t size) const {
        for (const ElfW(Phdr) & segment : loads) {
            // Measured against the memory size, so zero-filled data past the file part counts too.
            // The first test keeps the subtraction from wrapping for an address below the segment.
            if (vaddr >= segment.p_vaddr &&
                within(vaddr - segment.p_vaddr, size, segment.p_memsz)) {
                return &segment;
            }
        }
        return nullptr;
    }

    // The file offset of [vaddr, vaddr + size) when the file holds all of it
    // in one segment whose flags include all of `required`.
    std::optional<std::uint64_t> file_offset(std::uint64_t vaddr, std::uint64_t size,
                                             unsigned required = 0) const {
        for (const ElfW(Phdr) & segment : loads) {
            // Measured against the file size of the segment, which check_segments has found to lie
            // inside the file. A returned offset can therefore be read for size bytes without
            // another bounds check. For a segment at address 0x2000 with file offset 0x1000,
            // address 0x2010 gives 0x1010.
            if (vaddr >= segment.p_vaddr &&
                within(vaddr - segment.p_vaddr, size, segment.p_filesz) &&
                (segment.p_flags & required) == required) {
                return segment.p_offset + (vaddr - segment.p_vaddr);
            }
        }
        return std::nullopt;
    }

  private:
    const unsigned char *data_;
    std::uint64_t size_;
};

using problem = std::optional<std::string>;

// Goes from the identification bytes to the full header, because class and byte order decide how
// the rest is laid out. header is written only once the file is known to hold all of it.
problem check_header(const image &file, ElfW(Ehdr) & header) {
    // The length test comes first, so an empty or very short file is refused before a byte of it
    // is read.
    if (file.size() < EI_NIDENT || std::memcmp(file.bytes(0), ELFMAG, SELFMAG) != 0) {
        return "not a shared object";
    }
    const unsigned char elf_class = file.bytes(0)[EI_CLASS];
    const unsigned char data = file.bytes(0)[EI_DATA];
    // Tested ahead of the machine number so that a 32-bit module in a 64-bit program is reported
    // as such. A class that is neither shows up as "?".
    if (elf_class != own_class) {
        const char *bits = elf_class == ELFCLASS32 ? "32" : elf_class == ELFCLASS64 ? "64" : "?";
        return std::string("it is built for ") + bits + "-bit programs, this one is " +
               std::to_string(8 * sizeof(void *)) + "-bit";
    }
    if (data != own_data) {
        return std::string("it is built for a machine of the other byte order");
    }
    if (file.size() < sizeof header) {
        return "the file is cut short";
    }
    header = file.at<ElfW(Ehdr)>(0);
    if (header.e_machine != own_machine) {
        return "it is built for another machine (" + machine_name(header.e_machine) +
               "), this one is " + machine_name(own_machine);
    }
    if (header.e_type != ET_DYN || header.e_ident[EI_VERSION] != EV_CURRENT) {
        return "not a shared object";
    }
    return std::nullopt;
}

// Takes two passes over the program headers. The second asks about addresses in the loadable
// segments, and those are complete only after the first, whatever order the headers come in. On
// success dynamic holds the one PT_DYNAMIC header.
problem check_segments(image &file, const ElfW(Ehdr) & header, ElfW(Phdr) & dynamic) {
    // The entry size must match the structure used here, since the loops step by that structure's
    // size. The count is widened to 64 bits before the multiplication, and once the whole table
    // fits, both passes can read it unchecked.
    if (header.e_phentsize != sizeof(ElfW(Phdr)) ||
        !within(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)), file.size())) {
        return "its program headers lie outside the file";
    }
    int dynamics = 0;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        const auto segment = file.at<ElfW(Phdr)>(header.e_phoff + i * sizeof(ElfW(Phdr)));
        if (segment.p_type == PT_LOAD) {
            if (!within(segment.p_offset, segment.p_filesz, file.size())) {
                return "the file is cut short";
            }
            if (segment.p_filesz > segment.p_memsz) {
                return "a loadable segment is larger in the file than in memory";
            }
            // Unsigned addition wraps, so a sum below its own start reveals the overflow. The
            // overlap test for the next segment adds the same two numbers and depends on this.
            if (segment.p_vaddr + segment.p_memsz < segment.p_vaddr) {
                return "a loadable segment wraps around the address space";
            }
            // The dynamic loader reserves the span from the first to the
            // last segment and maps each of them into it.
            if (!file.loads.empty() &&
                segment.p_vaddr < file.loads.back().p_vaddr + file.loads.back().p_memsz) {
                return "its loadable segments overlap or are out of order";
            }
            file.loads.push_back(segment);
        } else if (segment.p_type == PT_DYNAMIC) {
            if (!within(segment.p_offset, segment.p_filesz, file.size())) {
                return "the file is cut short";
            }
            dynamic = segment;
            ++dynamics;
        }
    }
    if (file.loads.empty()) {
        return "it has no loadable segments";
    }
    // The count is kept because a second header would silently replace the first one in dynamic.
    if (dynamics != 1) {
        return dynamics == 0 ? "it has no dynamic section" : "it has more than one dynamic section";
    }
    // The dynamic loader adjusts the section in place and reads it up to its
    // end marker, wherever that is.
    const ElfW(Phdr) *holder = file.segment_of(dynamic.p_vaddr, dynamic.p_filesz);
    // Both the memory and the file must hold the section, because the bytes are examined here and
    // used in place later. read_dynamic repeats this lookup and dereferences it without a test.
    if (holder == nullptr || !file.file_offset(dynamic.p_vaddr, dynamic.p_filesz)) {
        return "its dynamic section lies outside the loadable segments";
    }
    if ((holder->p_flags & PF_X) != 0 || (holder->p_flags & PF_W) == 0) {
        return "its dynamic section lies in code or read-only data";
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        const auto segment = file.at<ElfW(Phdr)>(header.e_phoff + i * sizeof(ElfW(Phdr)));
        // Made read-only after relocation, in whole pages (linkers may round
        // its end up to one): anything else in those pages would lose its
        // rights, code included.
        if (segment.p_type == PT_GNU_RELRO) {
            // A size of 0 asks only where the range starts; its end is compared in pages below.
            // With pages of 0x1000 and a segment ending at 0x3a10, the limit is page 4: a range
            // ending at 0x4000 passes, one ending at 0x5000 is refused.
            const ElfW(Phdr) *in = file.segment_of(segment.p_vaddr, 0);
            const std::uint64_t page = page_size();
            const std::uint64_t end = segment.p_vaddr + segment.p_memsz;
            if (in == nullptr || (in->p_flags & PF_W) == 0 || end < segment.p_vaddr ||
                end / page > (in->p_vaddr + in->p_memsz + page - 1) / page) {
                return "its relocation read-only range lies outside the writable segments";
            }
        }
        // Copied into each thread's block of p_memsz bytes.
        if (segment.p_type == PT_TLS && (segment.p_filesz > segment.p_memsz ||
                                         !file.file_offset(segment.p_vaddr, segment.p_filesz))) {
            return "its thread-local data lies outside the file";
        }
    }
    return std::nullopt;
}

// The dynamic entries that name a table, with the entry that gives its size.
struct table_tag {
    ElfW(Sxword) address_tag;
    ElfW(Sxword) size_tag;
};
// check_dynamic demands that both tags of a pair are there or neither, and that the table lies in
// the file. The relocation checks depend on that when they dereference their file offsets.
constexpr table_tag sized_tables[] = {
    {DT_STRTAB, DT_STRSZ},
    {DT_RELA, DT_RELASZ},
    {DT_REL, DT_RELSZ},
    {DT_JMPREL, DT_PLTRELSZ},
    {DT_RELR, DT_RELRSZ},
    {DT_INIT_ARRAY, DT_INIT_ARRAYSZ},
    {DT_FINI_ARRAY, DT_FINI_ARRAYSZ},
    {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ},
};

// The entries of the dynamic section a loader acts on: the last of each
// tag, as the dynamic loader takes them.
class dynamic_entries {
  public:
    // A later entry overwrites an earlier one with the same tag, and a tag without a slot is
    // dropped. Presence is stored apart from the value, so an entry whose value is 0 still counts
    // as given.
    void set(ElfW(Sxword) tag, ElfW(Xword) value) {
        if (const int i = index(tag); i >= 0) {
            present_[i] = true;
            values_[i] = value;
        }
    }
    bool has(ElfW(Sxword) tag) const {
        const int i = index(tag);
        return i >= 0 && present_[static_cast<std::size_t>(i)];
    }
    // An absent tag reads as 0. Optional counts and flags such as DT_RELACOUNT and DT_FLAGS can
    // thus be used directly, while an absent DT_RELAENT fails the comparison with the real entry
    // size.
    std::uint64_t get(ElfW(Sxword) tag) const {
        const int i = index(tag);
        return i >= 0 && present_[static_cast<std::size_t>(i)]
                   ? values_[static_cast<std::size_t>(i)]
                   : 0;
    }

  private:
    // Tags up to DT_RELRENT in one range, the version and hash tags in another.
    static int index(ElfW(Sxword) tag) {
        // Maps sparse tags to consecutive slots. DT_RELRENT is 37, so the first range takes slots
        // 0 to 37, the sixteen tags from DT_VERSYM to DT_VERNEEDNUM take 38 to 53, and DT_GNU_HASH
        // gets the last one, 54.
        if (tag >= 0 && tag <= DT_RELRENT) {
            return static_cast<int>(tag);
        }
        if (tag >= DT_VERSYM && tag <= DT_VERNEEDNUM) {
            return DT_RELRENT + 1 + static_cast<int>(tag - DT_VERSYM);
        }
        if (tag == DT_GNU_HASH) {
            return count - 1;
        }
        return -1;
    }
    static constexpr int count = DT_RELRENT + 1 + (DT_VERNEEDNUM - DT_VERSYM + 1) + 1;
    std::array<bool, count> present_{};
    std::array<std::uint64_t, count> values_{};
};

// The entries of the dynamic section; the names it gives (libraries, search
// paths) go to strings, those of the needed libraries to needed as well.
problem read_dynamic(const image &file, const ElfW(Phdr) & dynamic, dynamic_entries &entries,
                     std::vector<std::uint64_t> &strings, std::vector<std::uint64_t> &needed) {
    const std::uint64_t start = *file.file_offset(dynamic.p_vaddr, dynamic.p_filesz);
    for (std::uint64_t at = 0;; at += sizeof(ElfW(Dyn))) {
        // The end marker has to appear within the file size of the section. Each entry is tested
        // before it is read, so a section without a marker ends in a message instead of a read
        // past it.
        if (!within(at, sizeof(ElfW(Dyn)), dynamic.p_filesz)) {
            return "its dynamic section has no end";
        }
        const auto entry = file.at<ElfW(Dyn)>(start + at);
        if (entry.d_tag == DT_NULL) {
            return std::nullopt;
        }
        if (entry.d_tag == DT_NEEDED) {
            needed.push_back(entry.d_un.d_val);
        }
        switch (entry.d_tag) {
            case DT_NEEDED:
            case DT_SONAME:
            case DT_RPATH:
            case DT_RUNPATH:
            case DT_AUXILIARY:
            case DT_FILTER:
                // Only the offset is kept, because the string table may be named by a later entry.
                // check_strings tests these offsets once the whole section has been read.
                strings.push_back(entry.d_un.d_val);
                break;
            default:
                entries.set(entry.d_tag, entry.d_un.d_val);
        }
    }
}

// The GNU hash table at vaddr inside the file, with the range of symbols
// its chains cover.
problem check_gnu_hash(const image &file, std::uint64_t vaddr, std::uint64_t &first,
                       std::uint64_t &end) {
    const auto header_at = file.file_offset(vaddr, 16);
    if (!header_at) {
        return "its symbol hash table lies outside the file";
    }
    const auto buckets = file.at<std::uint32_t>(*header_at);
    const auto offset = file.at<std::uint32_t>(*header_at + 4);
    const auto bloom_words = file.at<std::uint32_t>(*header_at + 8);
    // A power of two shares no bit with the number below it: 4 & 3 is 0, while 6 & 5 is 4 and is
    // refused. Lookups pick a filter word by masking with the count less one, which works only for
    // powers of two.
    if (bloom_words == 0 || (bloom_words & (bloom_words - 1)) != 0) {
        return "its symbol hash table is malformed";
    }
    // Filter words are as wide as an address, buckets are 4 bytes. In a 64-bit file with 4 filter
    // words and 3 buckets these are 32 and 12 bytes, so after the 16-byte header the chains begin
    // at byte 60. Widening first keeps the products from overflowing.
    const std::uint64_t bloom_size = std::uint64_t{bloom_words} * word;
    const std::uint64_t bucket_size = std::uint64_t{buckets} * 4;
    const auto bucket_at = file.file_offset(vaddr + 16 + bloom_size, bucket_size);
    if (!file.file_offset(vaddr + 16, bloom_size + bucket_size) || !bucket_at) {
        return "its symbol hash table lies outside the file";
    }
    std::uint32_t last = 0;
    for (std::uint32_t b = 0; b < buckets; ++b) {
        const auto first = file.at<std::uint32_t>(*bucket_at + 4 * std::uint64_t{b});
        // A bucket holds the index of the first symbol of its chain, or 0 when empty. The chain
        // array starts at symbol `offset`, so a smaller index would point in front of it: bucket 3
        // with offset 5 would be entry -2.
        if (first != 0 && first < offset) {
            return "its symbol hash table is malformed";
        }
        last = std::max(last, first);
    }
    first = offset;
    if (last == 0) {
        // With every bucket empty there are no hashed symbols, and the range from first to end is
        // empty as well.
        end = offset;
        return std::nullopt;
    }
    // Every chain ends at an odd value; the one of the last bucket ends last.
    const std::uint64_t chains = vaddr + 16 + bloom_size + bucket_size;
    for (std::uint64_t i = last;; ++i) {
        // Chain entry 0 belongs to symbol `offset`: with offset 1 and last 5 the walk starts 16
        // bytes into the chains. Each step is looked up anew, so a chain that never ends runs out
        // of the segment and is refused. On success end is one past the last symbol.
        const auto at = file.file_offset(chains + 4 * (i - offset), 4);
        if (!at) {
            return "its symbol hash table lies outside the file";
        }
        if ((file.at<std::uint32_t>(*at) & 1) != 0) {
            end = i + 1;
            return std::nullopt;
        }
    }
}

// The same for a System V hash table: every index within the table and
// every chain free of loops.
problem check_sysv_hash(const image &file, std::uint64_t vaddr, std::uint64_t &symbols) {
    const auto header_at = file.file_offset(vaddr, 8);
    if (!header_at) {
        return "its symbol hash table lies outside the file";
    }
    const auto buckets = file.at<std::uint32_t>(*header_at);
    const auto chains = file.at<std::uint32_t>(*header_at + 4);
    // The counts are added in 64 bits, as two large 32-bit counts could wrap to a small table
    // size. The buckets come first, then one chain entry for each symbol.
    const auto table_at = file.file_offset(vaddr + 8, (std::uint64_t{buckets} + chains) * 4);
    if (!table_at) {
        return "its symbol hash table lies outside the file";
    }
    std::vector<bool> seen(chains);
    for (std::uint32_t b = 0; b < buckets; ++b) {
        for (auto i = file.at<std::uint32_t>(*table_at + 4 * std::uint64_t{b}); i != STN_UNDEF;
             i = file.at<std::uint32_t>(*table_at + 4 * (std::uint64_t{buckets} + i))) {
            // The index is tested before the loop step uses it to read the next chain entry. The
            // marks are shared by all buckets, so besides loops this also refuses two chains that
            // run into each other, and it bounds the work by the number of symbols.
            if (i >= chains || seen[i]) {
                return "its symbol hash table is malformed";
            }
            seen[i] = true;
        }
    }
    // This table has one chain entry per symbol, so the chain count is also the length of the
    // symbol table.
    symbols = chains;
    return std::nullopt;
}

problem check_strings(const image &file, const dynamic_entries &entries,
                      const std::vector<std::uint64_t> &strings, std::uint64_t &strtab_at) {
    const std::uint64_t size = entries.get(DT_STRSZ);
    const auto at = file.file_offset(entries.get(DT_STRTAB), size);
    // The order matters: an empty or unmapped table must fail before its last byte is read. With
    // that byte a NUL, a string starting anywhere in the table ends inside it, so for the names it
    // is enough to compare their offsets with the size.
    if (!entries.has(DT_STRTAB) || size == 0 || !at || file.bytes(*at)[size - 1] != '\0') {
        return "its string table is missing or malformed";
    }
    for (const std::uint64_t name : strings) {
        if (name >= size) {
            return "a dynamic entry names a string outside the string table";
        }
    }
    strtab_at = *at;
    return std::nullopt;
}

// The string at offset name of the string table, which check_strings has
// found to end in a NUL.
const char *string_at(const image &file, std::uint64_t strtab_at, std::uint64_t name) {
    return reinterpret_cast<const char *>(file.bytes(strtab_at + name));
}

// Both version record lists, walked as the dynamic loader walks them: from
// record to record and from each record through its auxiliary records by
// their offsets, until an offset of 0 (it ignores the counts). Each record
// lies inside the file, its names inside the string table, a needed
// library's name is one the dynamic section names, and the walk visits no
// more records than the file can hold apart.
template <class Record, class Aux>
problem check_versions(const image &file, std::uint64_t vaddr, std::uint64_t strtab_at,
                       std::uint64_t strsz, const std::vector<std::uint64_t> &needed,
                       std::uint64_t &highest) {
    constexpr const char *bad = "its version records are malformed";
    // Offsets could lead to overlapping records and make the walk very long. These budgets cap it;
    // the one for auxiliary records is shared by the whole walk, not renewed for each record.
    std::uint64_t records = file.size() / sizeof(Record);
    std::uint64_t auxes = file.size() / sizeof(Aux);
    for (;;) {
        const auto at = file.file_offset(vaddr, sizeof(Record));
        if (!at || records-- == 0) {
            return bad;
        }
        const auto record = file.at<Record>(*at);
        std::uint64_t aux_step = 0;
        std::uint64_t next = 0;
        if constexpr (std::is_same_v<Record, ElfW(Verneed)>) {
            if (record.vn_file >= strsz) {
                return bad;
            }
            const char *library = string_at(file, strtab_at, record.vn_file);
            bool found = false;
            for (const std::uint64_t name : needed) {
                // Compared by content, since the same name may stand at two offsets of the string
                // table. The offsets in needed have already passed check_strings.
                found = found || std::strcmp(string_at(file, strtab_at, name), library) == 0;
            }
            if (!found) {
                return "its version records name a library it does not need";
            }
            aux_step = record.vn_aux;
            next = record.vn_next;
        } else {
            // The top bit of a version index is a flag, so only the low 15 bits count: 0x8003 is
            // version 3. highest only ever grows, which lets the needed and the defined versions
            // add up over two calls.
            highest = std::max<std::uint64_t>(highest, record.vd_ndx & 0x7fffu);
            aux_step = record.vd_aux;
            next = record.vd_next;
        }
        // aux_step changes its meaning on the way: it starts as the distance from the record to
        // its first auxiliary record, then becomes the distance to the next one. With steps 16, 16
        // and 0 the walk visits vaddr + 16 and vaddr + 32 and stops.
        for (std::uint64_t aux = vaddr + aux_step;; aux += aux_step) {
            const auto aux_at = file.file_offset(aux, sizeof(Aux));
            if (!aux_at || auxes-- == 0) {
                return bad;
            }
            const auto entry = file.at<Aux>(*aux_at);
            std::uint64_t name = 0;
            if constexpr (std::is_same_v<Aux, ElfW(Vernaux)>) {
                name = entry.vna_name;
                aux_step = entry.vna_next;
                highest = std::max<std::uint64_t>(highest, entry.vna_other & 0x7fffu);
            } else {
                name = entry.vda_name;
                aux_step = entry.vda_next;
            }
            if (name >= strsz) {
                return bad;
            }
            if (aux_step == 0) {
                break;
            }
        }
        if (next == 0) {
            return std::nullopt;
        }
        vaddr += next;
    }
}

// The dynamic symbol table. Its length is not recorded anywhere; a symbol
// is checked where something names it: a hash chain or a relocation.
struct symbol_table {
    const image &file;
    std::uint64_t vaddr;
    std::uint64_t strsz;
    bool has_versions;
    std::uint64_t versions;
    std::uint64_t highest_version;

    // The symbol inside the file, its name inside the string table and its
    // version one the version records define.
    problem check(std::uint64_t index) const {
        // Limits the index before it is multiplied, so that the product cannot wrap and land back
        // inside the file.
        if (index > file.size() / sizeof(ElfW(Sym))) {
            return "its symbol table lies outside the file";
        }
        const auto at = file.file_offset(vaddr + index * sizeof(ElfW(Sym)), sizeof(ElfW(Sym)));
        if (!at) {
            return "its symbol table lies outside the file";
        }
        if (file.at<ElfW(Sym)>(*at).st_name >= strsz) {
            return "a symbol's name lies outside the string table";
        }
        if (has_versions) {
            // The version table runs parallel to the symbol table, with one 2-byte entry for each
            // symbol.
            const auto version_at = file.file_offset(versions + index * 2, 2);
            if (!version_at) {
                return "its version records are malformed";
            }
            const std::uint64_t version = file.at<ElfW(Half)>(*version_at) & 0x7fffu;
            // Versions 0 and 1 are reserved for local and global symbols and need no record, so 1
            // is the lowest limit. With a highest version of 3, version 4 is refused.
            if (version > std::max<std::uint64_t>(highest_version, 1)) {
                return "a symbol has a version that is not defined";
            }
        }
        return std::nullopt;
    }
};

// Where a relocation writes: inside a writable segment, or in any segment
// of a file that declares text relocations.
bool relocation_target_ok(const image &file, std::uint64_t target, bool text_relocations) {
    // The whole address-sized word must fit in one segment. Its memory size counts here, so
    // zero-filled data is a valid target although the file holds no bytes for it.
    const ElfW(Phdr) *segment = file.segment_of(target, word);
    return segment != nullptr && (text_relocations || (segment->p_flags & PF_W) != 0);
}

// The symbol index of a relocation's info word.
std::uint64_t symbol_of(std::uint64_t info) {
    // The index sits above the type, which takes 32 bits in a 64-bit file and 8 in a 32-bit one.
    // In a 64-bit file 0x500000006 is symbol 5 with type 6.
    return word == 8 ? info >> 32 : info >> 8;
}

// The relocation type of an info word.
unsigned type_of(std::uint64_t info) {
    return static_cast<unsigned>(word == 8 ? info & 0xffffffff : info & 0xff);
}

// One relocation table. The dynamic loader takes the first `relative` of
// them for relative relocations without looking.
template <class Reloc>
problem check_relocations(const image &file, std::uint64_t vaddr, std::uint64_t size,
                          const symbol_table &symbols, bool text_relocations,
                          std::uint64_t relative = 0) {
    // A partial entry at the end is refused, as is a count of relative relocations larger than the
    // table.
    if (size % sizeof(Reloc) != 0 || relative > size / sizeof(Reloc)) {
        return "its relocations are malformed";
    }
    // Dereferenced without a test: check_dynamic has already looked up the same address and size
    // through sized_tables.
    const std::uint64_t at = *file.file_offset(vaddr, size);
    for (std::uint64_t i = 0; i < size; i += sizeof(Reloc)) {
        const auto reloc = file.at<Reloc>(at + i);
        if (i / sizeof(Reloc) < relative && type_of(reloc.r_info) != own_relative) {
            return "its relocations are malformed";
        }
        if (!relocation_target_ok(file, reloc.r_offset, text_relocations)) {
            return "a relocation writes outside the writable segments";
        }
        if (auto p = symbols.check(symbol_of(reloc.r_info))) {
            return p;
        }
    }
    return std::nullopt;
}

// Packed relative relocations: an address, then bitmaps of the words that
// follow it.
problem check_relr(const image &file, std::uint64_t vaddr, std::uint64_t size,
                   bool text_relocations) {
    if (size % word != 0) {
        return "its relocations are malformed";
    }
    const std::uint64_t at = *file.file_offset(vaddr, size);
    std::uint64_t base = 0;
    for (std::uint64_t i = 0; i < size; i += word) {
        const auto entry = file.at<address>(at + i);
        // Even entries are addresses, odd ones bitmaps. After the address 0x1000 in a 64-bit file,
        // base is 0x1008; the bitmap 5 then has its marker in bit 0 and bit 2 set, which names the
        // word at base + 8, 0x1010.
        if ((entry & 1) == 0) {
            if (!relocation_target_ok(file, entry, text_relocations)) {
                return "a relocation writes outside the writable segments";
            }
            base = entry + word;
            continue;
        }
        for (std::uint64_t bit = 1; bit < 8 * word; ++bit) {
            if (((entry >> bit) & 1) != 0 &&
                !relocation_target_ok(file, base + (bit - 1) * word, text_relocations)) {
                return "a relocation writes outside the writable segments";
            }
        }
        // A bitmap covers 63 words in a 64-bit file, one fewer than its bits because of the
        // marker, so base moves on by 504 bytes even if few bits are set.
        base += (8 * word - 1) * word;
    }
    return std::nullopt;
}

// Runs in an order the helpers need: tables are located first, then the string table is checked,
// then the version records that read names from it, and then the symbols, whose versions are
// compared with the highest one recorded. Relocations follow because they refer to symbols.
problem check_dynamic(const image &file, const ElfW(Phdr) & dynamic) {
    dynamic_entries entries;
    std::vector<std::uint64_t> strings;
    std::vector<std::uint64_t> needed;
    if (auto p = read_dynamic(file, dynamic, entries, strings, needed)) {
        return p;
    }
    for (const table_tag &table : sized_tables) {
        // The dynamic loader reads the size of every table it finds; a size
        // without its table is a table lost, relocations left undone.
        if (entries.has(table.address_tag) != entries.has(table.size_tag)) {
            return entries.has(table.address_tag) ? "a table of its dynamic section has no size"
                                                  : "a table of its dynamic section is missing";
        }
        if ((entries.has(table.address_tag) || entries.has(table.size_tag)) &&
            !file.file_offset(entries.get(table.address_tag), entries.get(table.size_tag))) {
            return "a table of its dynamic section lies outside the file";
        }
    }
    for (const ElfW(Sxword) tag : {DT_INIT, DT_FINI}) {
        if (entries.has(tag) && !file.file_offset(entries.get(tag), 1, PF_X)) {
            return "its start or end code lies outside its code";
        }
    }
    // Three words must be there and writable, not just the address the entry gives.
    if (entries.has(DT_PLTGOT) && !file.file_offset(entries.get(DT_PLTGOT), 3 * word, PF_W)) {
        return "its global offset table lies outside the writable segments";
    }
    // The dynamic loader asserts these.
    if ((entries.has(DT_SYMENT) && entries.get(DT_SYMENT) != sizeof(ElfW(Sym))) ||
        (entries.has(DT_RELA) && entries.get(DT_RELAENT) != sizeof(ElfW(Rela))) ||
        (entries.has(DT_REL) && entries.get(DT_RELENT) != sizeof(ElfW(Rel))) ||
        (entries.has(DT_RELR) && entries.get(DT_RELRENT) != word) ||
        ((entries.has(DT_JMPREL) || entries.has(DT_PLTREL)) && entries.get(DT_PLTREL) != own_plt)) {
        return "its dynamic section gives wrong entry sizes or kinds";
    }
    // The dynamic loader takes the one for the other.
    if (entries.has(DT_JMPREL) != entries.has(DT_PLTREL)) {
        return "a table of its dynamic section is missing";
    }
    if ((entries.has(DT_VERNEED) || entries.has(DT_VERDEF)) && !entries.has(DT_VERSYM)) {
        return "its version records are malformed";
    }

    std::uint64_t strtab_at = 0;
    if (auto p = check_strings(file, entries, strings, strtab_at)) {
        return p;
    }
    const std::uint64_t strsz = entries.get(DT_STRSZ);

    // Refers to file and must not outlive it. highest_version starts at 0 and is raised by the two
    // version walks below, so no symbol may be checked before both are done.
    symbol_table symtab{
        file, entries.get(DT_SYMTAB), strsz, entries.has(DT_VERSYM), entries.get(DT_VERSYM), 0};
    if (entries.has(DT_VERNEED)) {
        if (auto p = check_versions<ElfW(Verneed), ElfW(Vernaux)>(
                file, entries.get(DT_VERNEED), strtab_at, strsz, needed, symtab.highest_version)) {
            return p;
        }
    }
    if (entries.has(DT_VERDEF)) {
        if (auto p = check_versions<ElfW(Verdef), ElfW(Verdaux)>(
                file, entries.get(DT_VERDEF), strtab_at, strsz, needed, symtab.highest_version)) {
            return p;
        }
    }
    // The symbols the hash table leads to: all from its first hashed one up.
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    // The GNU table is preferred when both kinds are present. Without it the System V table is
    // walked, first stays 0, and the range covers the symbol table from its start.
    if (entries.has(DT_GNU_HASH)) {
        if (auto p = check_gnu_hash(file, entries.get(DT_GNU_HASH), first, end)) {
            return p;
        }
    } else if (entries.has(DT_HASH)) {
        if (auto p = check_sysv_hash(file, entries.get(DT_HASH), end)) {
            return p;
        }
    } else {
        return "it has no symbol hash table";
    }
    if (!entries.has(DT_SYMTAB)) {
        return "its symbol table lies outside the file";
    }
    // Symbols below first are not hashed; they are checked only if a relocation names them.
    for (std::uint64_t i = first; i < end; ++i) {
        if (auto p = symtab.check(i)) {
            return p;
        }
    }

    // A file can declare this by an entry of its own or by a flag bit, and either is enough. It
    // widens the allowed relocation targets to segments that are not writable.
    const bool text_relocations =
        entries.has(DT_TEXTREL) || (entries.get(DT_FLAGS) & DF_TEXTREL) != 0;
    if (entries.has(DT_RELA)) {
        if (auto p = check_relocations<ElfW(Rela)>(file, entries.get(DT_RELA),
                                                   entries.get(DT_RELASZ), symtab, text_relocations,
                                                   entries.get(DT_RELACOUNT))) {
            return p;
        }
    }
    if (entries.has(DT_REL)) {
        if (auto p =
                check_relocations<ElfW(Rel)>(file, entries.get(DT_REL), entries.get(DT_RELSZ),
                                             symtab, text_relocations, entries.get(DT_RELCOUNT))) {
            return p;
        }
    }
    if (entries.has(DT_JMPREL)) {
        const std::uint64_t vaddr = entries.get(DT_JMPREL);
        const std::uint64_t size = entries.get(DT_PLTRELSZ);
        // DT_PLTREL was compared with own_plt above, so it is one of the two kinds here. No
        // relative count is passed, hence no relocation type is demanded for these entries.
        if (auto p =
                entries.get(DT_PLTREL) == DT_RELA
                    ? check_relocations<ElfW(Rela)>(file, vaddr, size, symtab, text_relocations)
                    : check_relocations<ElfW(Rel)>(file, vaddr, size, symtab, text_relocations)) {
            return p;
        }
    }
    if (entries.has(DT_RELR)) {
        if (auto p =
                check_relr(file, entries.get(DT_RELR), entries.get(DT_RELRSZ), text_relocations)) {
            return p;
        }
    }
    for (const ElfW(Sxword) tag : {DT_INIT_ARRAYSZ, DT_FINI_ARRAYSZ, DT_PREINIT_ARRAYSZ}) {
        // These lists hold addresses, so their size must be a whole number of words: 20 bytes is
        // refused in a 64-bit file. A list that is absent has size 0 and passes.
        if (entries.get(tag) % word != 0) {
            return "its start or end code lists are malformed";
        }
    }
    return std::nullopt;
}

}  // namespace

// Only reads the data, which must hold size bytes for the length of the call. An empty result
// means that no stage found a problem; otherwise the message of the first failing stage is
// returned and the later ones do not run.
std::optional<std::string> elf_image_problem(const unsigned char *data, std::size_t size) {
    image file(data, size);
    ElfW(Ehdr) header{};
    if (auto p = check_header(file, header)) {
        return p;
    }
    ElfW(Phdr) dynamic{};
    if (auto p = check_segments(file, header, dynamic)) {
        return p;
    }
    return check_dynamic(file, dynamic);
}

}  // namespace qor::host
