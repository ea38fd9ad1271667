// Finding and loading conversion modules: turns two encoding names into the
// entry points of the module that converts between them.
#ifndef QOR_HOST_LOADER_HPP
#define QOR_HOST_LOADER_HPP

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qor/icv.h"

namespace qor::host {

// The calling thread's message for qor_iconv_last_error.
void set_last_error(std::string message);
const std::string &last_error();

// True for 1 to QOR_ICONV_NAME_MAX letters, digits and "-_.:".
bool valid_encoding_name(std::string_view name);

// The folder the modules are loaded from; empty with errno and the last
// error set when it cannot be determined.
std::string module_dir();

// Splits a directory entry "FROM_TO_TO.so" into its two names, both valid.
std::optional<std::pair<std::string, std::string>> parse_module_file_name(std::string_view name);

struct entry_points {
    icv_state *(*open)(void);
    icv_state *(*open_attr)(int, void *);
    size_t (*iconv)(icv_state *, const unsigned char **, size_t *, unsigned char **, size_t *);
    void (*close)(icv_state *);
    int (*iconvctl)(icv_state *, int, int *);
    size_t (*iconvstr)(const unsigned char *, size_t *, unsigned char *, size_t *, int);
    // Optional: null for a module without them.
    int (*report)(const icv_state *, icv_report *);
    int (*set_state)(icv_state *, uint32_t, const unsigned char *, int);
};

// One loaded module: a reference to its shared object, released by the
// destructor, and its entry points.
class module {
  public:
    // Loads the module converting fromcode to tocode. Returns nothing, with
    // errno and the last error set, when the names are invalid or there is
    // no usable module.
    static std::optional<module> load(const char *tocode, const char *fromcode);

    module(module &&other) noexcept :handle_(std::exchange(other.handle_, nullptr)),
        entries_(other.entries_) {}
    module &operator=(module &&) = delete;
    module(const module &) = delete;
    module &operator=(const module &) = delete;
    ~module();

    const entry_points &fn() const noexcept { return entries_; }

  private:
    module(void *handle, const entry_points &entries) :handle_(handle), entries_(entries) {}

    void *handle_;
    entry_points entries_;
};

}  // namespace qor::host

#endif  // QOR_HOST_LOADER_HPP
