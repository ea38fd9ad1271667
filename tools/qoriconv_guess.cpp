// The guesser. It decides by validity first: a form is a candidate only when
// the whole text converts from it strictly, with no illegal byte, no cut
// character and no code without a character. The family's forms are checked
// by their own decoders through the loader; UTF-8, UTF-16 and CP932 by the C
// library's iconv. Where several forms fit, the byte-order mark, the pattern
// of NUL bytes, the comparison with CP932 and the opinion of uchardet (when
// built with it) choose, and the guess says how sure it is.
#include "qoriconv_guess.hpp"

#include <iconv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "qor/qoriconv.h"

#ifdef QORICONV_HAVE_UCHARDET
#include <uchardet/uchardet.h>
#endif

namespace qoriconv {
namespace {

// Fewer bytes above 0x7F than this make a text short: a few characters fit
// several forms by chance.
constexpr std::size_t short_text = 16;

// Whether the text converts strictly from a form, and where it stops if not.
struct validity {
    bool valid = false;
    std::size_t at = 0;  // offset of the first fault
};

constexpr std::size_t scratch_size = 64 * 1024;

// Runs one converter over the whole text, discarding its output. `step` is
// an iconv(3)-shaped call on an open conversion.
template <typename Step>
validity run_strictly(std::string_view text, Step step) {
    static thread_local std::array<char, scratch_size> scratch;
    char *in = const_cast<char *>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        char *out = scratch.data();
        std::size_t room = scratch.size();
        if (step(&in, &left, &out, &room) == static_cast<std::size_t>(-1) && errno != E2BIG) {
            return {false, text.size() - left};
        }
    }
    return {true, 0};
}

// The family's decoders, through the loader.
validity check_ours(const char *from, std::string_view text) {
    const qor_iconv_t cd = qor_iconv_open_flags(
        "UTF-16", from, QOR_ICONV_FLAG_NON_IDENTICAL_FAIL | QOR_ICONV_FLAG_NUL_IS_DATA);
    if (cd == reinterpret_cast<qor_iconv_t>(-1)) {
        return {false, 0};
    }
    const validity result =
        run_strictly(text, [cd](char **in, size_t *left, char **out, size_t *room) {
            return qor_iconv(cd, in, left, out, room);
        });
    qor_iconv_close(cd);
    return result;
}

// The C library's converters, for the forms outside the family.
validity check_libc(const char *from, std::string_view text) {
    const iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return {false, 0};
    }
    const validity result =
        run_strictly(text, [cd](char **in, size_t *left, char **out, size_t *room) {
            return iconv(cd, in, left, out, room);
        });
    iconv_close(cd);
    return result;
}

// What uchardet makes of the text, in upper case; empty without it.
std::string detector_opinion(std::string_view text) {
#ifdef QORICONV_HAVE_UCHARDET
    uchardet_t ud = uchardet_new();
    if (ud == nullptr) {
        return {};
    }
    std::string name;
    if (uchardet_handle_data(ud, text.data(), text.size()) == 0) {
        uchardet_data_end(ud);
        if (const char *charset = uchardet_get_charset(ud)) {
            name = charset;
        }
    }
    uchardet_delete(ud);
    for (char &c : name) {
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return name;
#else
    (void)text;
    return {};
#endif
}

// The form of ours (or CP932) that a uchardet name stands for; empty for any
// other.
std::string from_detector(const std::string &name) {
    if (name == "SHIFT_JIS" || name == "SHIFT-JIS") {
        return "Shift_JIS-2004";
    }
    if (name == "EUC-JP") {
        return "EUC-JIS-2004";
    }
    if (name == "ISO-2022-JP") {
        return "ISO-2022-JP-2004";
    }
    if (name == "UTF-8" || name == "ASCII") {
        return "UTF-8";
    }
    if (name.starts_with("UTF-16")) {
        return "UTF-16";
    }
    if (name == "WINDOWS-31J" || name == "CP932") {
        return "CP932";
    }
    return {};
}

std::string hex_code(unsigned code) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X", (code >> 8) & 0xFF, code & 0xFF);
    return text;
}

std::string plural(std::size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The two-byte codes of a text valid as Shift_JIS-2004, and its halfwidth
// katakana.
struct sjis_codes {
    std::vector<std::uint32_t> count = std::vector<std::uint32_t>(65536);
    std::size_t two_byte = 0;
    std::size_t kana = 0;
};

sjis_codes scan_sjis(std::string_view text) {
    sjis_codes codes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && i + 1 < text.size()) {
            ++codes.count[b << 8 | static_cast<unsigned char>(text[i + 1])];
            ++codes.two_byte;
            ++i;
        } else if (b >= 0xA1 && b <= 0xDF) {
            ++codes.kana;
        }
    }
    return codes;
}

// One code as UTF-8 through an open conversion; empty when it fails.
template <typename Step>
std::string decode_one(unsigned code, Step step) {
    char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    char result[16];
    char *in = bytes;
    std::size_t left = 2;
    char *out = result;
    std::size_t room = sizeof result;
    if (step(&in, &left, &out, &room) == static_cast<std::size_t>(-1)) {
        return {};
    }
    return std::string(result, static_cast<std::size_t>(out - result));
}

// The two-byte codes of a text that Shift_JIS-2004 and CP932 read as
// different code points: in CP932's NEC and IBM rows (lead bytes 0x87, 0xED,
// 0xEE, 0xFA to 0xFC) they are other characters; elsewhere (81 60 and the
// like) the same characters at other code points.
struct cp932_difference {
    std::size_t extensions = 0;  // occurrences in the NEC and IBM rows
    std::size_t variants = 0;    // occurrences elsewhere
    std::vector<unsigned> examples_ext, examples_var;
};

bool nec_or_ibm_row(unsigned lead) {
    return lead == 0x87 || lead == 0xED || lead == 0xEE || (lead >= 0xFA && lead <= 0xFC);
}

std::optional<cp932_difference> compare_with_cp932(const sjis_codes &codes) {
    const qor_iconv_t ours = qor_iconv_open_flags("UTF-8", "Shift_JIS-2004", 0);
    if (ours == reinterpret_cast<qor_iconv_t>(-1)) {
        return std::nullopt;
    }
    const iconv_t theirs = iconv_open("UTF-8", "CP932");
    if (theirs == reinterpret_cast<iconv_t>(-1)) {
        qor_iconv_close(ours);
        return std::nullopt;
    }
    cp932_difference diff;
    for (unsigned code = 0x8100; code < 0x10000; ++code) {
        if (codes.count[code] == 0) {
            continue;
        }
        qor_iconv(ours, nullptr, nullptr, nullptr, nullptr);
        iconv(theirs, nullptr, nullptr, nullptr, nullptr);
        const std::string a = decode_one(code, [ours](char **i, size_t *l, char **o, size_t *r) {
            return qor_iconv(ours, i, l, o, r);
        });
        const std::string b = decode_one(code, [theirs](char **i, size_t *l, char **o, size_t *r) {
            return iconv(theirs, i, l, o, r);
        });
        if (a == b) {
            continue;
        }
        const bool ext = nec_or_ibm_row(code >> 8);
        (ext ? diff.extensions : diff.variants) += codes.count[code];
        auto &examples = ext ? diff.examples_ext : diff.examples_var;
        if (examples.size() < 3) {
            examples.push_back(code);
        }
    }
    iconv_close(theirs);
    qor_iconv_close(ours);
    return diff;
}

std::string list_codes(const std::vector<unsigned> &codes, std::size_t total) {
    std::string text;
    for (unsigned code : codes) {
        text += (text.empty() ? "" : ", ") + hex_code(code);
    }
    return text + (total > codes.size() ? ", ..." : "");
}

guess make(std::string encoding, certainty how, std::string why, bool convertible) {
    return {std::move(encoding), how, std::move(why), convertible && how != certainty::uncertain};
}

// UTF-16 without a mark: NUL bytes, the high bytes of ASCII letters, at odd
// offsets (little-endian) or at even ones (big-endian), hardly any at the
// other; a text of one of the byte forms has none.
struct utf16_pattern {
    int order = 0;        // 0 for neither, 1 for little-endian, 2 for big-endian
    bool plenty = false;  // NUL bytes in a fifth of the units or more
};

utf16_pattern utf16_without_mark(std::string_view text) {
    if (text.size() < 2 || text.size() % 2 != 0) {
        return {};
    }
    std::size_t even = 0, odd = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            ++(i % 2 == 0 ? even : odd);
        }
    }
    const std::size_t units = text.size() / 2;
    if (odd > 0 && even * 10 <= odd) {
        return {1, odd * 5 >= units};
    }
    if (even > 0 && odd * 10 <= even) {
        return {2, even * 5 >= units};
    }
    return {};
}

// Whether the text read as UTF-16LE is mostly Japanese: kana, CJK ideographs,
// CJK punctuation and full-width forms in four units of five or more. A text
// of one of the byte forms read so spreads over the whole plane.
bool japanese_as_utf16le(std::string_view text) {
    if (text.size() < 2 || text.size() % 2 != 0) {
        return false;
    }
    std::size_t japanese = 0;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const unsigned unit =
            static_cast<unsigned char>(text[i]) | static_cast<unsigned char>(text[i + 1]) << 8;
        japanese += (unit >= 0x3000 && unit <= 0x30FF) || (unit >= 0x4E00 && unit <= 0x9FFF) ||
                    (unit >= 0xFF00 && unit <= 0xFFEF) || unit == 0x000A || unit == 0x000D;
    }
    return japanese * 5 >= text.size() / 2 * 4 && check_libc("UTF-16LE", text).valid;
}

// Sure becomes likely for a short text, with the reason.
certainty for_length(std::size_t high_bytes, std::string &why) {
    if (high_bytes >= short_text) {
        return certainty::sure;
    }
    why += std::string(why.empty() ? "" : "; ") + "short text";
    return certainty::likely;
}

guess guess_shift_jis(std::string_view text, std::size_t high_bytes, const validity &cp932) {
    const sjis_codes codes = scan_sjis(text);
    const auto diff = compare_with_cp932(codes);
    if (cp932.valid && diff && diff->extensions > 0) {
        std::string why = "valid as Shift_JIS-2004 too, but " +
                          plural(diff->extensions, "code is", "codes are") +
                          " of CP932's NEC or IBM extensions (" +
                          list_codes(diff->examples_ext, diff->extensions) +
                          "), which Shift_JIS-2004 reads as other characters: a Windows file; "
                          "qoriconv does not convert CP932 (iconv -f CP932 does)";
        return make("CP932", certainty::sure, why, false);
    }
    std::string why;
    if (cp932.valid && diff && diff->variants > 0) {
        why = "valid as Shift_JIS-2004 and CP932; " +
              plural(diff->variants, "code reads", "codes read") + " differently (" +
              list_codes(diff->examples_var, diff->variants) +
              "): CP932 gives the same characters at other code points";
        return make("Shift_JIS-2004", certainty::likely, why, true);
    }
    return make("Shift_JIS-2004", for_length(high_bytes, why), why, true);
}

bool fail_on(const std::string &name, const char *what) {
    std::fprintf(stderr, "qoriconv: %s: %s: %s\n", name.c_str(), what, std::strerror(errno));
    return false;
}

// Copies what is left of fd into an anonymous file, which replaces it.
bool copy_to_anonymous_file(int &fd, const std::string &name) {
    const int copy = memfd_create("qoriconv-input", MFD_CLOEXEC);
    if (copy < 0) {
        return fail_on(name, "cannot keep the input for the guess");
    }
    std::vector<char> block(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(copy);
            return fail_on(name, "read error");
        }
        if (got == 0) {
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::write(copy, block.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno != EINTR) {
                ::close(copy);
                return fail_on(name, "cannot keep the input for the guess");
            }
            done += put > 0 ? put : 0;
        }
    }
    if (fd != STDIN_FILENO) {
        ::close(fd);
    }
    fd = copy;
    return true;
}

}  // namespace

std::optional<guess> guess_file(int &fd, const std::string &name) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fail_on(name, "cannot read");
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode) || ::lseek(fd, 0, SEEK_SET) != 0) {
        if (!copy_to_anonymous_file(fd, name) || ::fstat(fd, &info) != 0) {
            return std::nullopt;
        }
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) {
        return guess_encoding({});
    }
    void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        fail_on(name, "cannot read");
        return std::nullopt;
    }
    ::madvise(map, size, MADV_SEQUENTIAL);
    const guess g = guess_encoding({static_cast<const char *>(map), size});
    ::munmap(map, size);
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        fail_on(name, "cannot read");
        return std::nullopt;
    }
    return g;
}

bool guess_has_detector() {
#ifdef QORICONV_HAVE_UCHARDET
    return true;
#else
    return false;
#endif
}

guess guess_encoding(std::string_view text) {
    if (text.empty()) {
        return make("UTF-8", certainty::sure, "empty", true);
    }
    if (text.starts_with("\xEF\xBB\xBF")) {
        const validity v = check_libc("UTF-8", text);
        if (v.valid) {
            return make("UTF-8", certainty::sure, "with a byte-order mark", true);
        }
        return make("", certainty::uncertain,
                    "begins with UTF-8's byte-order mark, but is not valid UTF-8 at byte " +
                        std::to_string(v.at),
                    false);
    }
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        const validity v = check_libc("UTF-16", text);
        if (v.valid) {
            return make("UTF-16", certainty::sure,
                        text[0] == '\xFF' ? "little-endian, with a byte-order mark"
                                          : "big-endian, with a byte-order mark",
                        true);
        }
        return make("", certainty::uncertain,
                    "begins with UTF-16's byte-order mark, but is not valid UTF-16 at byte " +
                        std::to_string(v.at),
                    false);
    }
    if (const utf16_pattern p = utf16_without_mark(text); p.order != 0) {
        const validity v = check_libc(p.order == 1 ? "UTF-16LE" : "UTF-16BE", text);
        const certainty how = p.plenty ? certainty::sure : certainty::likely;
        if (v.valid && p.order == 1) {
            return make("UTF-16", how,
                        p.plenty ? "little-endian, without a byte-order mark"
                                 : "little-endian, without a byte-order mark; few NUL bytes",
                        true);
        }
        if (v.valid) {
            return make("UTF-16BE", how,
                        "big-endian without a byte-order mark, which qoriconv does not read "
                        "(it takes UTF-16 without a mark as little-endian)",
                        false);
        }
    }
    std::size_t high_bytes = 0;
    bool escape = false;
    for (const char c : text) {
        high_bytes += static_cast<unsigned char>(c) >= 0x80;
        escape = escape || c == '\x1B';
    }
    if (high_bytes == 0 && escape) {
        const validity v = check_ours("ISO-2022-JP-2004", text);
        if (v.valid) {
            return make("ISO-2022-JP-2004", certainty::sure, "", true);
        }
        return make("", certainty::uncertain,
                    "7-bit text with escape sequences, but not valid as ISO-2022-JP-2004 at "
                    "byte " +
                        std::to_string(v.at),
                    false);
    }
    if (high_bytes == 0) {
        return make("UTF-8", certainty::sure, "ASCII only", true);
    }
    const validity utf8 = check_libc("UTF-8", text);
    const validity euc = check_ours("EUC-JIS-2004", text);
    const validity sjis = check_ours("Shift_JIS-2004", text);
    const validity cp932 = check_libc("CP932", text);
    const std::string opinion = detector_opinion(text);
    const std::string detected = from_detector(opinion);
    const std::string second = opinion.empty() ? std::string() : "; uchardet says " + opinion;
    if (japanese_as_utf16le(text)) {
        std::string valid_as;
        for (const auto &[name, v] : {std::pair{"UTF-8", utf8},
                                      {"EUC-JIS-2004", euc},
                                      {"Shift_JIS-2004", sjis},
                                      {"CP932", cp932}}) {
            if (v.valid) {
                valid_as += std::string(", ") + name;
            }
        }
        if (valid_as.empty()) {
            return make("UTF-16", certainty::likely,
                        "little-endian, without a byte-order mark or NUL bytes", true);
        }
        return make(
            "", certainty::uncertain,
            "Japanese as UTF-16LE without a mark, but also valid as " + valid_as.substr(2) + second,
            false);
    }

    if (utf8.valid) {
        std::string also;
        for (const auto &[name, v] : {std::pair{"EUC-JIS-2004", euc}, {"Shift_JIS-2004", sjis}}) {
            if (v.valid) {
                also += std::string(also.empty() ? "" : " and ") + name;
            }
        }
        if (also.empty()) {
            std::string why;
            // Valid multi-byte UTF-8 hardly ever happens by chance.
            const certainty how =
                detected == "UTF-8" ? certainty::sure : for_length(high_bytes * 4, why);
            return make("UTF-8", how, why, true);
        }
        // Two valid readings: UTF-8 wins only where it reads as Japanese
        // (three-byte characters of kana, CJK and full-width forms).
        std::size_t japanese = 0, other = 0;
        for (const char c : text) {
            const auto b = static_cast<unsigned char>(c);
            if (b >= 0xC0) {
                ++((b >= 0xE3 && b <= 0xE9) || b == 0xEF ? japanese : other);
            }
        }
        if (japanese == 0 || other * 4 > japanese) {
            return make("", certainty::uncertain, "valid as UTF-8 and as " + also + second, false);
        }
        return make("UTF-8", certainty::likely, "also valid as " + also + second, true);
    }
    if (euc.valid && sjis.valid) {
        if (detected == "EUC-JIS-2004" || detected == "Shift_JIS-2004") {
            return make(detected, certainty::likely,
                        "valid as EUC-JIS-2004 and Shift_JIS-2004" + second, true);
        }
        // EUC-JIS-2004 read as Shift_JIS-2004 is mostly halfwidth katakana.
        const sjis_codes codes = scan_sjis(text);
        if (codes.kana > 2 * codes.two_byte && high_bytes >= short_text) {
            return make("EUC-JIS-2004", certainty::likely,
                        "valid as EUC-JIS-2004 and Shift_JIS-2004; as Shift_JIS-2004 it would be "
                        "mostly halfwidth katakana" +
                            second,
                        true);
        }
        return make("", certainty::uncertain, "valid as EUC-JIS-2004 and Shift_JIS-2004" + second,
                    false);
    }
    // uchardet naming an encoding outside Japanese (KOI8-R text is valid
    // Shift_JIS-2004, as halfwidth katakana) leaves a byte form uncertain.
    const bool foreign = !opinion.empty() && detected.empty();
    if (sjis.valid) {
        guess g = guess_shift_jis(text, high_bytes, cp932);
        const sjis_codes codes = scan_sjis(text);
        if (foreign && g.encoding == "Shift_JIS-2004") {
            return make("", certainty::uncertain, "valid as Shift_JIS-2004" + second, false);
        }
        // Mostly halfwidth katakana is rare in Japanese text and common in
        // text of other 8-bit encodings read so: only uchardet can vouch.
        if (g.encoding == "Shift_JIS-2004" && codes.kana > codes.two_byte) {
            if (detected != "Shift_JIS-2004") {
                return make("", certainty::uncertain,
                            "valid as Shift_JIS-2004, but mostly halfwidth katakana" + second,
                            false);
            }
            g.how = certainty::likely;
            g.why = "mostly halfwidth katakana; uchardet says " + opinion;
        }
        if (g.how == certainty::sure && !detected.empty() && detected != "Shift_JIS-2004" &&
            detected != "CP932") {
            g.how = certainty::likely;
            g.why = "uchardet says " + opinion;
        }
        return g;
    }
    if (euc.valid) {
        if (foreign) {
            return make("", certainty::uncertain, "valid as EUC-JIS-2004" + second, false);
        }
        std::string why;
        certainty how = for_length(high_bytes, why);
        if (how == certainty::sure && !detected.empty() && detected != "EUC-JIS-2004") {
            how = certainty::likely;
            why = "uchardet says " + opinion;
        }
        return make("EUC-JIS-2004", how, why, true);
    }
    const std::string faults = "not valid as UTF-8 (byte " + std::to_string(utf8.at) +
                               "), EUC-JIS-2004 (byte " + std::to_string(euc.at) +
                               "), Shift_JIS-2004 (byte " + std::to_string(sjis.at) + ")";
    if (cp932.valid) {
        return make("CP932", high_bytes >= short_text ? certainty::sure : certainty::likely,
                    faults + "; qoriconv does not convert CP932 (iconv -f CP932 does)", false);
    }
    return make("", certainty::uncertain,
                faults + " or CP932 (byte " + std::to_string(cp932.at) + ")" + second, false);
}

std::string describe_guess(const guess &g) {
    std::string text = g.encoding.empty() ? "unknown" : g.encoding;
    const char *how = g.how == certainty::sure     ? "sure"
                      : g.how == certainty::likely ? "likely"
                                                   : "uncertain";
    text += std::string(" (") + how;
    if (!g.why.empty()) {
        text += ": " + g.why;
    }
    return text + ")";
}

}  // namespace qoriconv
