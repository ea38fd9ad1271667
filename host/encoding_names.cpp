#include "encoding_names.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <iterator>

#include "loader.hpp"
#include "module_folder.hpp"

namespace qor::host {
namespace {

// Every encoding the family converts, by its canonical name (the one its
// module files carry) and the other names people give it. Matching ignores
// case, so the table holds one spelling of each. Left out on purpose:
// SHIFT_JISX0213, EUC-JISX0213 and ISO-2022-JP-3 (glibc's tables for them
// differ from ours at 0x81 0x5C and elsewhere), UTF-16LE and UTF-16BE (by convention without a
// byte-order mark, which ours writes). The README lists the same table.
struct encoding {
    std::string_view canonical;
    std::array<std::string_view, 3> aliases;  // unused places stay empty
};

constexpr encoding encodings[] = {
    {"Shift_JIS-2004", {"SJIS-2004", "Shift_JIS_2004", "SJIS_2004"}},
    {"EUC-JIS-2004", {"EUC_JIS_2004", "EUCJIS2004", ""}},
    {"ISO-2022-JP-2004", {"ISO_2022_JP_2004", "ISO2022_JP_2004", "ISO2022JP2004"}},
    {"UTF-8", {"UTF8", "UTF_8", ""}},
    {"UTF-16", {"UTF16", "UTF_16", ""}},
};

constexpr char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equal_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

// The names of one encoding: its canonical name, then its aliases.
constexpr std::size_t name_count = 1 + std::tuple_size_v<decltype(encoding::aliases)>;

constexpr std::string_view name_at(const encoding &e, std::size_t i) {
    return i == 0 ? e.canonical : e.aliases[i - 1];
}

// No name, in any case, may stand for two encodings or twice for one.
constexpr bool names_are_unique() {
    for (std::size_t a = 0; a < std::size(encodings); ++a) {
        for (std::size_t i = 0; i < name_count; ++i) {
            const std::string_view name = name_at(encodings[a], i);
            for (std::size_t b = 0; b < std::size(encodings) && !name.empty(); ++b) {
                for (std::size_t j = 0; j < name_count; ++j) {
                    if ((a != b || i != j) && equal_folded(name, name_at(encodings[b], j))) {
                        return false;
                    }
                }
            }
        }
    }
    return true;
}
static_assert(names_are_unique());

const encoding *find_encoding(std::string_view name) {
    for (const encoding &e : encodings) {
        for (std::size_t i = 0; i < name_count; ++i) {
            if (!name_at(e, i).empty() && equal_folded(name_at(e, i), name)) {
                return &e;
            }
        }
    }
    return nullptr;
}

std::string file_of(std::string_view from, std::string_view to) {
    std::string file;
    file.reserve(from.size() + to.size() + 7);
    file.append(from).append("_TO_").append(to).append(".so");
    return file;
}

// Whether `dir`/`file` is there for the loader to try: it exists, or it
// cannot be looked at for another reason than its absence, which the
// loader then reports.
bool present(const std::string &dir, const std::string &file) {
    struct stat info {};
    if (stat((dir + "/" + file).c_str(), &info) == 0) {
        return true;
    }
    return errno != ENOENT && errno != ENOTDIR;
}

}  // namespace

std::string_view canonical_encoding_name(std::string_view name) {
    const encoding *e = find_encoding(name);
    return e != nullptr ? e->canonical : name;
}

std::vector<std::string_view> other_encoding_names(std::string_view name) {
    std::vector<std::string_view> names;
    if (const encoding *e = find_encoding(name)) {
        for (std::size_t i = 0; i < name_count; ++i) {
            const std::string_view known = name_at(*e, i);
            if (!known.empty() && !equal_folded(known, name)) {
                names.push_back(known);
            }
        }
    }
    return names;
}

bool same_encoding(std::string_view a, std::string_view b) {
    return equal_folded(canonical_encoding_name(a), canonical_encoding_name(b));
}

std::optional<std::string> module_file_name(const std::string &dir, std::string_view from,
                                            std::string_view to) {
    const int saved = errno;
    std::string canonical = file_of(canonical_encoding_name(from), canonical_encoding_name(to));
    if (present(dir, canonical)) {
        errno = saved;
        return canonical;
    }
    if (std::string given = file_of(from, to); given != canonical && present(dir, given)) {
        errno = saved;
        return given;
    }
    // Files named in another case, or by another alias. The folder's pairs
    // come sorted, so what follows does not depend on the order of the
    // folder's entries.
    std::vector<std::string> fits;
    if (const auto pairs = module_pairs(dir)) {
        for (const auto &[file_from, file_to] : *pairs) {
            if (same_encoding(file_from, from) && same_encoding(file_to, to)) {
                fits.push_back(file_of(file_from, file_to));
            }
        }
    }
    if (fits.size() > 1) {
        std::string message = "the names from " + std::string(from) + " to " + std::string(to) +
                              " fit more than one module in " + dir + ": ";
        for (std::size_t i = 0; i < fits.size(); ++i) {
            message += (i == 0 ? "" : ", ") + fits[i];
        }
        set_last_error(message + "; give the names as one of the files has them");
        errno = EINVAL;
        return std::nullopt;
    }
    errno = saved;
    return fits.empty() ? canonical : fits.front();
}

}  // namespace qor::host
