#include "loader.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "encoding_names.hpp"
#include "module_file.hpp"
#include "qor/qoriconv.h"

namespace qor::host {
namespace {

thread_local std::string last_error_message;

// A name as it may appear in a message: at most QOR_ICONV_NAME_MAX bytes,
// anything but printable ASCII as \xNN.
std::string quoted(const char *name) {
    if (name == nullptr) {
        return "(null)";
    }
    std::string out = "\"";
    std::size_t i = 0;
    for (; name[i] != '\0' && i < QOR_ICONV_NAME_MAX; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    out += name[i] != '\0' ? "\"..." : "\"";
    return out;
}

std::optional<module> fail(int error, std::string message) {
    set_last_error(std::move(message));
    errno = error;
    return std::nullopt;
}

}  // namespace

void set_last_error(std::string message) {
    last_error_message = std::move(message);
}

const std::string &last_error() {
    return last_error_message;
}

bool valid_encoding_name(std::string_view name) {
    if (name.empty() || name.size() > QOR_ICONV_NAME_MAX) {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string module_dir() {
    // Ignored when the program runs with privileges its caller lacks, so the
    // caller cannot make it load code of their choosing.
    const char *env = secure_getenv("QOR_ICONV_PATH");
    if (env != nullptr && env[0] != '\0') {
        // A relative folder would depend on the working directory of the
        // moment, which the user of a program rarely controls.
        if (env[0] != '/') {
            set_last_error(std::string("QOR_ICONV_PATH must be an absolute path, not ") +
                           quoted(env));
            errno = EINVAL;
            return {};
        }
        return env;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&module_dir), &info) == 0 ||
        info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        set_last_error("cannot determine the location of the loader library");
        errno = ENOENT;
        return {};
    }
    std::string library = info.dli_fname;
    const std::size_t slash = library.rfind('/');
    std::string dir = slash == std::string::npos ? "." : library.substr(0, slash == 0 ? 1 : slash);
    if (dir.back() != '/') {
        dir += '/';
    }
    return dir + "qor-iconv";
}

std::optional<std::pair<std::string, std::string>> parse_module_file_name(std::string_view name) {
    constexpr std::string_view suffix = ".so";
    constexpr std::string_view separator = "_TO_";
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) {
        return std::nullopt;
    }
    name.remove_suffix(suffix.size());
    const std::size_t at = name.find(separator);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view from = name.substr(0, at);
    const std::string_view to = name.substr(at + separator.size());
    if (!valid_encoding_name(from) || !valid_encoding_name(to)) {
        return std::nullopt;
    }
    return std::pair{std::string(from), std::string(to)};
}

std::optional<module> module::load(const char *tocode, const char *fromcode) {
    // Both names become part of one file name, so they are checked before
    // anything is formed from them.
    for (const char *name : {fromcode, tocode}) {
        if (name == nullptr || !valid_encoding_name(name)) {
            return fail(EINVAL, "invalid encoding name " + quoted(name));
        }
    }
    std::string dir = module_dir();
    if (dir.empty()) {
        return std::nullopt;
    }
    if (auto problem = module_folder_problem(dir)) {
        // A folder that is not there offers no conversion, as iconv_open says.
        const int error =
            problem->error == ENOENT || problem->error == ENOTDIR || problem->error == ELOOP
                ? EINVAL
                : problem->error;
        return fail(error, "no conversion from " + std::string(fromcode) + " to " + tocode + ": " +
                               problem->message);
    }
    // Names in any case and aliases lead to the module file's own name.
    const auto found = module_file_name(dir, fromcode, tocode);
    if (!found) {
        return std::nullopt;
    }
    const std::string &file = *found;
    const std::string path = dir + "/" + file;
    const std::string pair = std::string("from ") + fromcode + " to " + tocode;

    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return fail(EINVAL, "no conversion " + pair + ": no module " + file + " in " + dir);
        }
        return fail(error, "cannot access " + path + ": " + std::strerror(error));
    }

    if (auto problem = module_file_problem(dir, path)) {
        return fail(problem->error, "cannot load module " + path + ": " + problem->message);
    }
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        return fail(ELIBBAD, "cannot load module " + path + ": " + (why ? why : "unknown error"));
    }

    entry_points entries{};
    const char *missing = nullptr;
    auto resolve = [&](auto &target, const char *symbol) {
        if (missing != nullptr) {
            return;
        }
        void *address = dlsym(handle, symbol);
        if (address == nullptr) {
            missing = symbol;
            return;
        }
        target = reinterpret_cast<std::remove_reference_t<decltype(target)>>(address);
    };
    resolve(entries.open, "_icv_open");
    resolve(entries.open_attr, "_icv_open_attr");
    resolve(entries.iconv, "_icv_iconv");
    resolve(entries.close, "_icv_close");
    resolve(entries.iconvctl, "_icv_iconvctl");
    resolve(entries.iconvstr, "_icv_iconvstr");
    // A module from before the report converts as well; callers are told
    // that it cannot say what a call met.
    entries.report = reinterpret_cast<decltype(entries.report)>(dlsym(handle, "_icv_report"));
    entries.set_state =
        reinterpret_cast<decltype(entries.set_state)>(dlsym(handle, "_icv_set_state"));
    if (missing != nullptr) {
        dlclose(handle);
        return fail(ELIBBAD, "module " + path + " lacks the entry point " + missing);
    }
    return module(handle, entries);
}

module::~module() {
    if (handle_ != nullptr) {
        const int saved = errno;
        dlclose(handle_);
        errno = saved;
    }
}

}  // namespace qor::host
