/*
 * Turns the name of a target encoding into a module name plus byte-order and mark settings, then
 * applies those settings to converted bytes. The filter joins bytes into units, passes each
 * through one state machine that handles the start of the text and line ends, and writes the
 * result in the chosen byte order. Calls must follow text order, with the finishing call last.
 * Nothing resets the start state, so one filter serves one text.
 */
#include "qoriconv_forms.hpp"

#include <strings.h>

namespace qoriconv {
namespace {

constexpr unsigned cr = 0x0D;
constexpr unsigned lf = 0x0A;
constexpr unsigned mark = 0xFEFF;

// A name without regard to case, '_' standing for '-'.
bool names(const std::string &given, std::string_view name) {
    if (given.size() != name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Only the given name has '_' replaced, so the names compared against must be spelled with
        // '-'.
        const char g = given[i] == '_' ? '-' : given[i];
        if (strncasecmp(&g, &name[i], 1) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<newline> parse_newline(std::string_view name) {
    if (name == "keep") {
        return newline::keep;
    }
    if (name == "lf") {
        return newline::lf;
    }
    if (name == "crlf") {
        return newline::crlf;
    }
    if (name == "cr") {
        return newline::cr;
    }
    return std::nullopt;
}

unicode_form resolve_form(const std::string &name) {
    unicode_form form{name};
    if (names(name, "UTF-16LE")) {
        form = {"UTF-16", unicode_form::order::little};
    } else if (names(name, "UTF-16BE")) {
        form = {"UTF-16", unicode_form::order::big};
    } else if (names(name, "UTF-8-BOM")) {
        form = {"UTF-8", unicode_form::order::module, true};
    }
    return form;
}

// The flag for activity reads the two mark flags, so they must stay declared before it in the
// class.
output_filter::output_filter(newline ends, bool utf16, const unicode_form &to)
    : ends_(ends),
      utf16_(utf16),
      big_endian_(to.byte_order == unicode_form::order::big),
      drop_mark_(to.byte_order != unicode_form::order::module),
      add_mark_(to.utf8_mark),
      active_(ends != newline::keep || drop_mark_ || add_mark_) {}

// For unit 0x3042, big-endian gives 30 42 and little-endian 42 30.
void output_filter::put(unsigned unit, std::vector<unsigned char> &out) const {
    if (!utf16_) {
        out.push_back(static_cast<unsigned char>(unit));
    } else if (big_endian_) {
        out.push_back(static_cast<unsigned char>(unit >> 8));
        out.push_back(static_cast<unsigned char>(unit));
    } else {
        out.push_back(static_cast<unsigned char>(unit));
        out.push_back(static_cast<unsigned char>(unit >> 8));
    }
}

void output_filter::line_end(std::vector<unsigned char> &out) const {
    if (ends_ != newline::lf) {
        put(cr, out);
    }
    if (ends_ != newline::cr) {
        put(lf, out);
    }
}

// One byte, or one UTF-16 unit in the module's order (little-endian).
void output_filter::take(unsigned unit, std::vector<unsigned char> &out) {
    // The mark waits for a first unit, so empty input yields no output at all.
    if (!started_) {
        started_ = true;
        if (add_mark_) {
            out.insert(out.end(), {0xEF, 0xBB, 0xBF});
        }
        if (utf16_ && drop_mark_ && unit == mark) {
            return;
        }
    }
    if (ends_ == newline::keep) {
        put(unit, out);
        return;
    }
    // The held CR is settled before the new unit is looked at: CR CR LF gives two line ends, the
    // second CR being held in turn.
    if (held_cr_) {
        held_cr_ = false;
        line_end(out);
        if (unit == lf) {
            return;  // CR LF: one line end
        }
    }
    if (unit == cr) {
        held_cr_ = true;
    } else if (unit == lf) {
        line_end(out);
    } else {
        put(unit, out);
    }
}

void output_filter::apply(const unsigned char *p, std::size_t n, std::vector<unsigned char> &out) {
    std::size_t i = 0;
    if (!utf16_) {
        // The first piece still goes through take, which deals with the mark.
        if (ends_ == newline::keep && started_) {
            out.insert(out.end(), p, p + n);
            return;
        }
        for (; i < n; ++i) {
            take(p[i], out);
        }
        return;
    }
    // An empty piece must leave the waiting byte alone. Pieces of 3 and 1 bytes give one unit, a
    // held byte, then the second unit.
    if (half_ && n > 0) {
        take(*half_ | (unsigned{p[0]} << 8), out);
        half_.reset();
        i = 1;
    }
    for (; i + 2 <= n; i += 2) {
        take(p[i] | (unsigned{p[i + 1]} << 8), out);
    }
    if (i < n) {
        half_ = p[i];
    }
}

void output_filter::finish(std::vector<unsigned char> &out) {
    // The CR came before any half unit, so it goes out first.
    if (held_cr_) {
        held_cr_ = false;
        line_end(out);
    }
    if (half_) {
        // Half a unit at the end (a restored byte): written as it came.
        out.push_back(*half_);
        half_.reset();
    }
}

}  // namespace qoriconv
