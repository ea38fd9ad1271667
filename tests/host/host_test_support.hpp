// Helpers shared by the loader tests: scratch module folders and a scoped
// QOR_ICONV_PATH.
#ifndef QOR_TESTS_HOST_TEST_SUPPORT_HPP
#define QOR_TESTS_HOST_TEST_SUPPORT_HPP

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "qor/qoriconv.h"

namespace qor_test {

namespace fs = std::filesystem;

inline const qor_iconv_t failed_open = reinterpret_cast<qor_iconv_t>(-1);

// The module this project builds, and the folder of test-only modules.
inline const fs::path real_module = QOR_TEST_MODULE_PATH;
inline const fs::path stub_dir = QOR_TEST_STUB_DIR;

// A fresh folder, removed with everything in it at the end of the test.
class scratch_dir {
  public:
    scratch_dir() {
        std::string pattern = (fs::temp_directory_path() / "qor-host-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~scratch_dir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    const fs::path &path() const { return path_; }

    // Makes name (which may include subfolders) a link to target.
    void link(const fs::path &target, const fs::path &name) const {
        fs::create_directories((path_ / name).parent_path());
        fs::create_symlink(target, path_ / name);
    }
    void write(const fs::path &name, std::string_view text) const {
        fs::create_directories((path_ / name).parent_path());
        std::ofstream(path_ / name, std::ios::binary) << text;
    }

  private:
    fs::path path_;
};

// Sets (or, with nullopt, removes) QOR_ICONV_PATH until destroyed.
class module_path {
  public:
    explicit module_path(std::optional<std::string> value) {
        if (const char *old = std::getenv("QOR_ICONV_PATH")) {
            saved_ = old;
        }
        apply(value);
    }
    ~module_path() { apply(saved_); }
    module_path(const module_path &) = delete;
    module_path &operator=(const module_path &) = delete;

  private:
    static void apply(const std::optional<std::string> &value) {
        if (value) {
            setenv("QOR_ICONV_PATH", value->c_str(), 1);
        } else {
            unsetenv("QOR_ICONV_PATH");
        }
    }
    std::optional<std::string> saved_;
};

}  // namespace qor_test

#endif  // QOR_TESTS_HOST_TEST_SUPPORT_HPP
