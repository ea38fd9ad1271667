// The loader under bad conditions: no memory for a state, module files that
// cannot be used (malformed, a FIFO, open to others), a module folder that
// cannot be read or that others may write. Each must fail with its errno and
// a one-line message, and leave no module loaded.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "qor/converter.hpp"
#include "qor/qoriconv.h"

namespace {

namespace fs = std::filesystem;

const qor_iconv_t failed_open = reinterpret_cast<qor_iconv_t>(-1);
const fs::path real_module = QOR_TEST_MODULE_PATH;
const fs::path nomem_module_dir = QOR_TEST_NOMEM_MODULE_DIR;
const fs::path empty_module = QOR_TEST_EMPTY_MODULE;

class scratch_dir {
  public:
    scratch_dir() {
        std::string pattern = (fs::temp_directory_path() / "qor-robust-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~scratch_dir() {
        chmod(path_.c_str(), 0700);
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

// Sets an environment variable (or removes it) until destroyed.
class scoped_env {
  public:
    scoped_env(const char *name, std::optional<std::string> value) : name_(name) {
        if (const char *old = std::getenv(name)) {
            saved_ = old;
        }
        apply(value);
    }
    ~scoped_env() { apply(saved_); }
    scoped_env(const scoped_env &) = delete;
    scoped_env &operator=(const scoped_env &) = delete;

  private:
    void apply(const std::optional<std::string> &value) {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    const char *name_;
    std::optional<std::string> saved_;
};

bool is_loaded(const fs::path &file) {
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

// "" when the loader's message is one non-empty line containing text, else
// what is wrong with it.
std::string check_message(const std::string &text) {
    const std::string message = qor_iconv_last_error();
    if (message.empty() || message.find('\n') != std::string::npos ||
        message.find(text) == std::string::npos) {
        return "message \"" + message + "\" is not one line with \"" + text + "\"";
    }
    return "";
}

// Opens from `from` to Stub (or UTF-16) and expects the failure error.
void expect_open_fails(const char *to, const char *from, int error, const std::string &text) {
    errno = 0;
    const qor_iconv_t cd = qor_iconv_open(to, from);
    EXPECT_EQ(cd, failed_open);
    if (cd != failed_open) {
        qor_iconv_close(cd);
        return;
    }
    EXPECT_EQ(errno, error) << std::strerror(errno);
    EXPECT_EQ(check_message(text), "");
    char out[8];
    size_t inlen = 1;
    size_t outlen = sizeof out;
    errno = 0;
    EXPECT_EQ(qor_iconvstr(to, from, "a", &inlen, out, &outlen, 0), static_cast<size_t>(-1));
    EXPECT_EQ(errno, error);
    EXPECT_EQ(inlen, 1u);
    EXPECT_EQ(outlen, sizeof out);
}

TEST(LoaderNoMemory, FailedOpenIsReportedInOneLineAndUnloadsTheModule) {
    scoped_env dir("QOR_ICONV_PATH", nomem_module_dir.string());
    const fs::path module = nomem_module_dir / "Shift_JIS-2004_TO_UTF-16.so";
    {
        scoped_env fail("QOR_TEST_MALLOC_FAILS", "1");
        expect_open_fails("UTF-16", "Shift_JIS-2004", ENOMEM, std::strerror(ENOMEM));
        errno = 0;
        EXPECT_EQ(qor_iconv_open_flags("UTF-16", "Shift_JIS-2004", 0x0302), failed_open);
        EXPECT_EQ(errno, ENOMEM);
        try {
            qor::converter cv("UTF-16", "Shift_JIS-2004");
            ADD_FAILURE() << "the converter opened without memory";
        } catch (const std::system_error &e) {
            EXPECT_EQ(e.code().value(), ENOMEM);
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
        EXPECT_FALSE(is_loaded(module));
    }
    // The same module opens once memory is back: the failure was malloc's.
    qor_iconv_t cd = qor_iconv_open("UTF-16", "Shift_JIS-2004");
    ASSERT_NE(cd, failed_open);
    char in[] = "a";
    char out[8];
    char *ip = in;
    char *op = out;
    size_t inleft = 1;
    size_t outleft = sizeof out;
    EXPECT_EQ(qor_iconv(cd, &ip, &inleft, &op, &outleft), 0u);
    EXPECT_EQ(std::string(out, op), std::string("\xFF\xFE\x61\x00", 4));
    EXPECT_EQ(qor_iconv_close(cd), 0);
}

struct bad_module_case {
    const char *what;
    std::function<void(const fs::path &file)> make;
    int error;
    const char *message;
};

TEST(LoaderBadModules, UnusableFilesFailWithTheirErrnoAndOneLine) {
    const bad_module_case cases[] = {
        {"a directory", [](const fs::path &f) { fs::create_directory(f); }, ELIBBAD,
         "Bad_TO_Stub.so"},
        {"an empty file", [](const fs::path &f) { std::ofstream{f}; }, ELIBBAD, "Bad_TO_Stub.so"},
        {"a shared object without entry points",
         [](const fs::path &f) { fs::create_symlink(empty_module, f); }, ELIBBAD, "_icv_open"},
        {"a dangling link", [](const fs::path &f) { fs::create_symlink(f.string() + ".gone", f); },
         EINVAL, "no module"},
        {"a link to itself", [](const fs::path &f) { fs::create_symlink(f, f); }, ELOOP,
         std::strerror(ELOOP)},
    };
    for (const bad_module_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        c.make(dir.path() / "Bad_TO_Stub.so");
        scoped_env env("QOR_ICONV_PATH", dir.path().string());
        expect_open_fails("Stub", "Bad", c.error, c.message);
        EXPECT_FALSE(is_loaded(empty_module));
    }
}

// The start of a real module: its segments reach past the end of the file.
// dlopen maps them regardless and faults (SIGBUS) when it clears the part of
// a page past the file's end, so the loader has to check the file before
// it hands it to dlopen.
TEST(LoaderBadModules, AModuleCutShortFailsWithElibbad) {
    scratch_dir dir;
    std::ifstream src(real_module, std::ios::binary);
    std::vector<char> head(3000);
    src.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(dir.path() / "Cut_TO_Stub.so", std::ios::binary).write(head.data(), src.gcount());
    scoped_env env("QOR_ICONV_PATH", dir.path().string());
    expect_open_fails("Stub", "Cut", ELIBBAD, "Cut_TO_Stub.so");
}

TEST(LoaderBadModules, AModuleFolderThatIsAFileFindsNothing) {
    scratch_dir dir;
    const fs::path file = dir.path() / "modules";
    std::ofstream{file} << "text";
    scoped_env env("QOR_ICONV_PATH", file.string());
    expect_open_fails("UTF-16", "Shift_JIS-2004", EINVAL,
                      "the module folder " + file.string() + " is a file, not a folder");
    errno = 0;
    EXPECT_EQ(qor_iconv_list([](const char *, const char *, void *) { return 0; }, nullptr), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(check_message(std::strerror(ENOTDIR)), "");
}

// Runs body in a child process, which a crash or a hang of 20 seconds ends;
// returns what body reported as wrong, or how the child ended.
std::string in_child(const std::function<std::string()> &body) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return "pipe failed";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        alarm(20);
        const std::string wrong = body();
        const ssize_t ignored = write(pipe_fds[1], wrong.data(), wrong.size());
        (void)ignored;
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        report += " (the child died of signal " + std::to_string(WTERMSIG(status)) + ")";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        report += " (the child did not exit normally)";
    }
    return report;
}

// Runs body in a child process without the rights to the folder: as user
// nobody when this test runs as root, else after taking the folder's
// permissions away. Returns what body reported as wrong.
std::string in_child_without_access(const fs::path &dir, const std::function<std::string()> &body) {
    if (geteuid() != 0) {
        chmod(dir.c_str(), 0);
    }
    const std::string report = in_child([&]() -> std::string {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return "cannot become nobody";
        }
        return body();
    });
    chmod(dir.c_str(), 0700);
    return report;
}

TEST(LoaderDirectory, AnUnreadableModuleFolderFailsWithEaccesAndOneLine) {
    scratch_dir dir;
    fs::create_symlink(real_module, dir.path() / "Shift_JIS-2004_TO_UTF-16.so");
    chmod(dir.path().c_str(), 0700);
    scoped_env env("QOR_ICONV_PATH", dir.path().string());
    const std::string wrong = in_child_without_access(dir.path(), [] {
        std::string what;
        errno = 0;
        const qor_iconv_t cd = qor_iconv_open("UTF-16", "Shift_JIS-2004");
        if (cd != failed_open || errno != EACCES) {
            what += "open: not EACCES; ";
        }
        what += check_message(std::strerror(EACCES));
        errno = 0;
        if (qor_iconv_list([](const char *, const char *, void *) { return 0; }, nullptr) != -1 ||
            errno != EACCES) {
            what += "list: not EACCES; ";
        }
        what += check_message(std::strerror(EACCES));
        return what;
    });
    EXPECT_EQ(wrong, "");
}

// What expect_open_fails checks, as a report for in_child.
std::string open_failure(const char *to, const char *from, int error, const std::string &text) {
    errno = 0;
    const qor_iconv_t cd = qor_iconv_open(to, from);
    if (cd != failed_open) {
        qor_iconv_close(cd);
        return "opened";
    }
    if (errno != error) {
        return std::string("errno ") + std::strerror(errno);
    }
    return check_message(text);
}

// A copy of the real module with its headers at hand, to be broken on
// purpose.
class module_image {
  public:
    module_image() {
        std::ifstream in(real_module, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
    }

    ElfW(Ehdr) & header() { return *reinterpret_cast<ElfW(Ehdr) *>(bytes_.data()); }
    std::span<ElfW(Phdr)> segments() {
        return {reinterpret_cast<ElfW(Phdr) *>(bytes_.data() + header().e_phoff), header().e_phnum};
    }

    // The n-th program header of the type, or with type PT_LOAD, the n-th
    // loadable segment with exactly these flags.
    ElfW(Phdr) & segment(ElfW(Word) type, int n = 0, ElfW(Word) flags = 0) {
        for (ElfW(Phdr) & s : segments()) {
            if (s.p_type == type && (type != PT_LOAD || s.p_flags == flags) && n-- == 0) {
                return s;
            }
        }
        throw std::runtime_error("no such segment");
    }
    ElfW(Phdr) & load(ElfW(Word) flags, int n = 0) { return segment(PT_LOAD, n, flags); }
    ElfW(Phdr) & last_load(ElfW(Word) flags) {
        ElfW(Phdr) *last = &load(flags);
        for (ElfW(Phdr) & s : segments()) {
            last = s.p_type == PT_LOAD && s.p_flags == flags ? &s : last;
        }
        return *last;
    }

    bool has_dynamic(ElfW(Sxword) tag) {
        auto *entry = reinterpret_cast<ElfW(Dyn) *>(bytes_.data() + segment(PT_DYNAMIC).p_offset);
        for (; entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == tag) {
                return true;
            }
        }
        return false;
    }
    ElfW(Dyn) & dynamic(ElfW(Sxword) tag) {
        auto *entry = reinterpret_cast<ElfW(Dyn) *>(bytes_.data() + segment(PT_DYNAMIC).p_offset);
        for (; entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == tag) {
                return *entry;
            }
        }
        throw std::runtime_error("no such dynamic entry");
    }
    // The bytes at an address of the image once loaded.
    unsigned char *at(ElfW(Addr) vaddr) {
        for (const ElfW(Phdr) & s : segments()) {
            if (s.p_type == PT_LOAD && vaddr >= s.p_vaddr && vaddr < s.p_vaddr + s.p_filesz) {
                return bytes_.data() + s.p_offset + (vaddr - s.p_vaddr);
            }
        }
        throw std::runtime_error("no such address");
    }
    ElfW(Rela) & relocation(ElfW(Sxword) table, std::size_t n) {
        return reinterpret_cast<ElfW(Rela) *>(at(dynamic(table).d_un.d_ptr))[n];
    }
    // A relocation that names a symbol: the first of the procedure linkage
    // table, or, in a module linked without one (-fno-plt), the first such
    // of the others.
    ElfW(Rela) & symbol_relocation() {
        if (has_dynamic(DT_JMPREL)) {
            return relocation(DT_JMPREL, 0);
        }
        const std::size_t count = dynamic(DT_RELASZ).d_un.d_val / sizeof(ElfW(Rela));
        for (std::size_t n = 0; n < count; ++n) {
            if (ELF64_R_SYM(relocation(DT_RELA, n).r_info) != 0) {
                return relocation(DT_RELA, n);
            }
        }
        throw std::runtime_error("no relocation names a symbol");
    }

    void write(const fs::path &file) const {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes_.data()),
                   static_cast<std::streamsize>(bytes_.size()));
    }

  private:
    std::vector<unsigned char> bytes_;
};

struct malformed_case {
    const char *what;
    std::function<void(module_image &)> damage;
    const char *message;
    ElfW(Sxword) needs = DT_NULL;  // a dynamic entry the case damages, which a build may lack
};

// Damaged copies of the real module. Handed to the dynamic loader, each of
// them kills the process (SIGSEGV or an assertion), but for the first two,
// which get a misleading message, and the dynamic section without its end,
// which happens to load. The loader must refuse each with ELIBBAD and say why.
TEST(LoaderBadModules, MalformedModuleFilesFailWithElibbadAndSayWhy) {
    constexpr ElfW(Word) code = PF_R | PF_X;
    constexpr ElfW(Word) rodata = PF_R;
    constexpr ElfW(Word) data = PF_R | PF_W;
    constexpr ElfW(Sxword) unknown_tag = DT_LOOS + 1;  // which the dynamic loader ignores
    const malformed_case cases[] = {
        {"a module for another machine", [](module_image &m) { m.header().e_machine = EM_AARCH64; },
         "built for another machine (AArch64)"},
        {"a module for 32-bit programs",
         [](module_image &m) { m.header().e_ident[EI_CLASS] = ELFCLASS32; }, "32-bit"},
        {"a segment larger in the file than in memory",
         [](module_image &m) { m.load(data).p_memsz = 0x100; },
         "larger in the file than in memory"},
        {"overlapping loadable segments",
         [](module_image &m) {
             // Inside the code and at the same place in its page as in the
             // file, as the dynamic loader requires of a segment it maps.
             const ElfW(Phdr) &text = m.load(code);
             ElfW(Phdr) &moved = m.load(data);
             const ElfW(Addr) page = 0x1000;
             ElfW(Addr) at = (text.p_vaddr & ~(page - 1)) + (moved.p_offset & (page - 1));
             if (at < text.p_vaddr || at >= text.p_vaddr + text.p_memsz) {
                 at = text.p_vaddr + 0x10;
             }
             moved.p_vaddr = at;
         },
         "overlap"},
        {"loadable segments out of order",
         [](module_image &m) { std::swap(m.load(code), m.load(data)); }, "out of order"},
        {"the dynamic section outside the loadable segments",
         [](module_image &m) { m.segment(PT_DYNAMIC).p_vaddr = 0x40000000; },
         "dynamic section lies outside the loadable segments"},
        {"the dynamic section in code",
         [](module_image &m) { m.segment(PT_DYNAMIC).p_vaddr = m.load(code).p_vaddr; },
         "dynamic section lies in code"},
        {"the dynamic section in read-only data",
         [](module_image &m) { m.segment(PT_DYNAMIC).p_vaddr = m.last_load(rodata).p_vaddr; },
         "dynamic section lies in code or read-only data"},
        {"the dynamic section without its end",
         [](module_image &m) { m.segment(PT_DYNAMIC).p_filesz = sizeof(ElfW(Dyn)); }, "no end"},
        {"a wild string table",
         [](module_image &m) { m.dynamic(DT_STRTAB).d_un.d_ptr = 0x7fff0000; }, "outside the file"},
        {"a wild relocation table size",
         [](module_image &m) { m.dynamic(DT_RELASZ).d_un.d_val = std::uint64_t{1} << 40; },
         "outside the file"},
        {"a wild start routine",
         [](module_image &m) { m.dynamic(DT_INIT).d_un.d_ptr = 0x7fff0000; }, "start or end code"},
        {"a start routine in data",
         [](module_image &m) { m.dynamic(DT_INIT).d_un.d_ptr = m.load(data).p_vaddr; },
         "start or end code"},
        {"a wild start routine list",
         [](module_image &m) { m.dynamic(DT_INIT_ARRAYSZ).d_un.d_val = 1 << 20; },
         "outside the file"},
        {"a wild symbol hash table",
         [](module_image &m) { m.dynamic(DT_GNU_HASH).d_un.d_ptr = 0x7fff0000; }, "hash table"},
        {"a hash table with a bloom filter of 3 words",
         [](module_image &m) {
             std::uint32_t three = 3;
             std::memcpy(m.at(m.dynamic(DT_GNU_HASH).d_un.d_ptr) + 8, &three, 4);
         },
         "hash table is malformed"},
        {"a wild symbol table",
         [](module_image &m) { m.dynamic(DT_SYMTAB).d_un.d_ptr = 0x7fff0000; },
         "symbol table lies outside the file"},
        {"a library name outside the string table",
         [](module_image &m) { m.dynamic(DT_NEEDED).d_un.d_val = std::uint64_t{1} << 40; },
         "string outside the string table"},
        {"wild version records",
         [](module_image &m) { m.dynamic(DT_VERNEED).d_un.d_ptr = 0x7fff0000; },
         "version records are malformed"},
        {"a relocation that writes into code",
         [](module_image &m) { m.relocation(DT_RELA, 0).r_offset = m.load(code).p_vaddr; },
         "writes outside the writable segments"},
        {"a relocation that writes far away",
         [](module_image &m) { m.relocation(DT_RELA, 0).r_offset = 0x7fff0000; },
         "writes outside the writable segments"},
        {"a relocation naming a wild symbol",
         [](module_image &m) {
             ElfW(Rela) &r = m.symbol_relocation();
             r.r_info = ELF64_R_INFO(0x7fffff, ELF64_R_TYPE(r.r_info));
         },
         "symbol table lies outside the file"},
        {"relocations without their entry size",
         [](module_image &m) { m.dynamic(DT_RELAENT).d_tag = unknown_tag; }, "wrong entry sizes"},
        {"a start routine list without its size",
         [](module_image &m) { m.dynamic(DT_INIT_ARRAYSZ).d_tag = unknown_tag; }, "has no size"},
        {"relocations lost, their size left",
         [](module_image &m) { m.dynamic(DT_RELA).d_tag = unknown_tag; }, "is missing"},
        {"procedure linkage relocations lost, their kind left",
         [](module_image &m) { m.dynamic(DT_JMPREL).d_tag = unknown_tag; }, "is missing",
         DT_JMPREL},
        {"version records without the symbols' versions",
         [](module_image &m) { m.dynamic(DT_VERSYM).d_tag = unknown_tag; },
         "version records are malformed"},
        {"more relative relocations than relocations",
         [](module_image &m) {
             m.dynamic(DT_RELACOUNT).d_un.d_val = m.dynamic(DT_RELASZ).d_un.d_val / 24 + 1;
         },
         "relocations are malformed"},
        {"version records for a library it does not need",
         [](module_image &m) {
             auto *need = reinterpret_cast<ElfW(Verneed) *>(m.at(m.dynamic(DT_VERNEED).d_un.d_ptr));
             need->vn_file = reinterpret_cast<ElfW(Vernaux) *>(
                                 reinterpret_cast<unsigned char *>(need) + need->vn_aux)
                                 ->vna_name;
         },
         "a library it does not need"},
        {"a read-only-after-relocation range over code",
         [](module_image &m) { m.segment(PT_GNU_RELRO).p_vaddr = m.load(code).p_vaddr; },
         "read-only range"},
    };
    for (const malformed_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        module_image image;
        if (c.needs != DT_NULL && !image.has_dynamic(c.needs)) {
            // Linked without it (-fno-plt makes no procedure linkage table).
            std::printf("not applicable to this build: %s\n", c.what);
            continue;
        }
        c.damage(image);
        image.write(dir.path() / "Bad_TO_Stub.so");
        scoped_env env("QOR_ICONV_PATH", dir.path().string());
        EXPECT_EQ(in_child([&] { return open_failure("Stub", "Bad", ELIBBAD, c.message); }), "");
    }
    // The copy unchanged loads: the damage made each case.
    scratch_dir dir;
    module_image().write(dir.path() / "Shift_JIS-2004_TO_UTF-16.so");
    scoped_env env("QOR_ICONV_PATH", dir.path().string());
    const qor_iconv_t cd = qor_iconv_open("UTF-16", "Shift_JIS-2004");
    EXPECT_NE(cd, failed_open) << qor_iconv_last_error();
    if (cd != failed_open) {
        qor_iconv_close(cd);
    }
}

TEST(LoaderBadModules, AFifoFailsAtOnce) {
    scratch_dir dir;
    ASSERT_EQ(mkfifo((dir.path() / "A_TO_B.so").c_str(), 0600), 0);
    scoped_env env("QOR_ICONV_PATH", dir.path().string());
    EXPECT_EQ(in_child([] { return open_failure("B", "A", ELIBBAD, "not a regular file"); }), "");
}

struct trust_case {
    const char *what;
    mode_t folder_mode;
    mode_t file_mode;
    uid_t owner;  // of the file; 0 for the one running the test
    int error;    // 0: it opens
    const char *message;
};

// A module runs its code in the caller's process: the loader refuses one that
// others could have changed. The group may write (many systems give each user
// a group of their own).
TEST(LoaderTrust, ModulesOthersMayChangeAreRefused) {
    const trust_case cases[] = {
        {"a private folder and file", 0700, 0644, 0, 0, ""},
        {"a group-writable folder and file", 0770, 0664, 0, 0, ""},
        {"a sticky folder others may write", 01777, 0644, 0, 0, ""},
        {"a file others may write", 0755, 0666, 0, EACCES, "others may write the file (mode 0666)"},
        {"a folder others may write", 0777, 0644, 0, EACCES, "others may write the folder"},
        {"a file of another user", 0755, 0644, 65534, EACCES,
         "the file belongs to user 65534, neither this user nor root"},
    };
    for (const trust_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const fs::path folder = dir.path() / "modules";
        fs::create_directory(folder);
        const fs::path file = folder / "Shift_JIS-2004_TO_UTF-16.so";
        fs::copy_file(real_module, file);
        ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        if (c.owner != 0 && chown(file.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
            continue;  // only root can give a file away
        }
        scoped_env env("QOR_ICONV_PATH", folder.string());
        errno = 0;
        const qor_iconv_t cd = qor_iconv_open("UTF-16", "Shift_JIS-2004");
        if (c.error == 0) {
            EXPECT_NE(cd, failed_open) << qor_iconv_last_error();
            if (cd != failed_open) {
                qor_iconv_close(cd);
            }
        } else {
            expect_open_fails("UTF-16", "Shift_JIS-2004", c.error, c.message);
            EXPECT_FALSE(is_loaded(file));
        }
    }
}

// A link in a safe folder does not make safe a module in a folder others may
// write.
TEST(LoaderTrust, ALinkToAModuleInAFolderOthersMayWriteIsRefused) {
    scratch_dir dir;
    const fs::path open_folder = dir.path() / "open";
    const fs::path safe_folder = dir.path() / "safe";
    fs::create_directory(open_folder);
    fs::create_directory(safe_folder);
    fs::copy_file(real_module, open_folder / "module.so");
    fs::create_symlink(open_folder / "module.so", safe_folder / "Shift_JIS-2004_TO_UTF-16.so");
    ASSERT_EQ(chmod(open_folder.c_str(), 0777), 0);
    scoped_env env("QOR_ICONV_PATH", safe_folder.string());
    expect_open_fails("UTF-16", "Shift_JIS-2004", EACCES,
                      "others may write the folder " + open_folder.string());
}

// The folders on the way to the module folder, and the folder itself, as
// the module file: owned by this user or root, and not open to others'
// writing unless sticky. Each refusal names the folder; qor_iconv_list
// refuses the folder too.
TEST(LoaderTrust, EveryFolderOnTheWayIsChecked) {
    const struct {
        const char *what;
        mode_t outer_mode;
        uid_t outer_owner, inner_owner;
        int error;
        const char *message;  // after the folder's name
    } cases[] = {
        {"a private folder in a private one", 0700, 0, 0, 0, ""},
        {"a folder in a sticky one others may write", 01777, 0, 0, 0, ""},
        {"a folder in one others may write", 0777, 0, 0, EACCES, " (mode 0777, no sticky bit)"},
        {"a folder of another user", 0755, 0, 65534, EACCES,
         " belongs to user 65534, neither this user nor root"},
        {"a folder in one of another user", 0755, 65534, 0, EACCES,
         " belongs to user 65534, neither this user nor root"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const fs::path outer = dir.path() / "outer";
        const fs::path inner = outer / "modules";
        fs::create_directories(inner);
        fs::copy_file(real_module, inner / "Shift_JIS-2004_TO_UTF-16.so");
        ASSERT_EQ(chmod(inner.c_str(), 0755), 0);
        ASSERT_EQ(chmod(outer.c_str(), c.outer_mode), 0);
        if ((c.outer_owner != 0 || c.inner_owner != 0) &&
            (geteuid() != 0 || chown(outer.c_str(), c.outer_owner, static_cast<gid_t>(-1)) != 0 ||
             chown(inner.c_str(), c.inner_owner, static_cast<gid_t>(-1)) != 0)) {
            continue;  // only root can give a folder away
        }
        // the module folder named through a link: the folders after it count
        fs::create_directory_symlink(inner, dir.path() / "link");
        for (const fs::path &named : {inner, dir.path() / "link"}) {
            scoped_env env("QOR_ICONV_PATH", named.string());
            const fs::path culprit = c.inner_owner != 0 ? inner : outer;
            if (c.error == 0) {
                const qor_iconv_t cd = qor_iconv_open("UTF-16", "Shift_JIS-2004");
                EXPECT_NE(cd, failed_open) << qor_iconv_last_error();
                if (cd != failed_open) {
                    qor_iconv_close(cd);
                }
                continue;
            }
            expect_open_fails("UTF-16", "Shift_JIS-2004", c.error,
                              "the folder " + culprit.string() + c.message);
            errno = 0;
            EXPECT_EQ(qor_iconv_list([](const char *, const char *, void *) { return 0; }, nullptr),
                      -1);
            EXPECT_EQ(errno, c.error);
        }
    }
}

// A module folder that is a loop of links, or missing, says so.
TEST(LoaderBadModules, AModuleFolderThatIsALoopOrMissingSaysSo) {
    scratch_dir dir;
    const fs::path loop = dir.path() / "loop";
    fs::create_symlink(loop, loop);
    {
        scoped_env env("QOR_ICONV_PATH", loop.string());
        expect_open_fails("UTF-16", "Shift_JIS-2004", EINVAL, "is a loop of symbolic links");
    }
    scoped_env env("QOR_ICONV_PATH", (dir.path() / "missing").string());
    expect_open_fails("UTF-16", "Shift_JIS-2004", EINVAL, "missing does not exist");
}

}  // namespace
