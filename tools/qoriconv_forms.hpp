// Forms qoriconv makes from a module's Unicode forms: UTF-16LE and UTF-16BE
// without a byte-order mark, UTF-8 with one, and the line ends of --newline.
#ifndef QORICONV_FORMS_HPP
#define QORICONV_FORMS_HPP

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qoriconv {

enum class newline { keep, lf, crlf, cr };

std::optional<newline> parse_newline(std::string_view name);

// An encoding name as the user gave it, and what the modules know of it.
struct unicode_form {
    std::string module_name;  // the name to open a module by
    enum class order { module, little, big } byte_order = order::module;  // UTF-16 without a mark
    bool utf8_mark = false;                                               // UTF-8 with a mark
};

// UTF-16LE, UTF-16BE and UTF-8-BOM (any case, '_' for '-') become the
// module's UTF-16 and UTF-8 with what tells them apart; any other name
// stays as given.
unicode_form resolve_form(const std::string &name);

// Rewrites the bytes a conversion writes on their way out: line ends, the
// byte order and the mark. Its state carries from one piece to the next, so
// that what comes out does not depend on where the pieces are cut (a CR at
// the end of one and an LF at the start of the next are one line end; half
// a unit waits for the other half).
class output_filter {
  public:
    // utf16: the module writes UTF-16, little-endian after a mark.
    output_filter(newline ends, bool utf16, const unicode_form &to);

    // Whether the filter changes anything: without, the bytes go out as they are.
    bool active() const { return active_; }
    // Appends what n bytes become to out.
    void apply(const unsigned char *p, std::size_t n, std::vector<unsigned char> &out);
    // Appends what is held at the end of the text (a CR that waited for an LF).
    void finish(std::vector<unsigned char> &out);

  private:
    void put(unsigned unit, std::vector<unsigned char> &out) const;
    void line_end(std::vector<unsigned char> &out) const;
    void take(unsigned unit, std::vector<unsigned char> &out);

    newline ends_;
    bool utf16_;
    bool big_endian_;
    bool drop_mark_;  // the module's mark is not written
    bool add_mark_;   // a UTF-8 mark goes before the first byte
    bool active_;
    bool started_ = false;               // the first unit has been seen
    bool held_cr_ = false;               // a CR waits to see whether an LF follows
    std::optional<unsigned char> half_;  // the first byte of a UTF-16 unit
};

}  // namespace qoriconv

#endif  // QORICONV_FORMS_HPP
