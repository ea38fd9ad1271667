// The loader under bad conditions: no memory for a state, module files that
// cannot be used, a module folder that cannot be read. Each must fail with
// its errno and a one-line message, and leave no module loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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
    expect_open_fails("UTF-16", "Shift_JIS-2004", EINVAL, "no module");
    errno = 0;
    EXPECT_EQ(qor_iconv_list([](const char *, const char *, void *) { return 0; }, nullptr), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(check_message(std::strerror(ENOTDIR)), "");
}

// Runs body in a child process without the rights to the folder: as user
// nobody when this test runs as root, else after taking the folder's
// permissions away. Returns what body reported as wrong.
std::string in_child_without_access(const fs::path &dir, const std::function<std::string()> &body) {
    if (geteuid() != 0) {
        chmod(dir.c_str(), 0);
    }
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return "pipe failed";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        std::string wrong;
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            wrong = "cannot become nobody";
        } else {
            wrong = body();
        }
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        report += " (the child did not exit normally)";
    }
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

}  // namespace
