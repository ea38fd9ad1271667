#include "builtin_handlers.hpp"

#include <array>
#include <cstring>
#include <mutex>

#include "x0213_reverse.h"

namespace qorpy {
namespace {

struct known_handler {
    const char *name;      // the name it is registered under
    const char *function;  // the name of its function object
    builtin_handler which;
};

constexpr std::array<known_handler, 8> known = {{
    {"strict", "strict_errors", builtin_handler::strict},
    {"ignore", "ignore_errors", builtin_handler::ignore},
    {"replace", "replace_errors", builtin_handler::replace},
    {"xmlcharrefreplace", "xmlcharrefreplace_errors", builtin_handler::xmlcharrefreplace},
    {"backslashreplace", "backslashreplace_errors", builtin_handler::backslashreplace},
    {"namereplace", "namereplace_errors", builtin_handler::namereplace},
    {"surrogateescape", "surrogateescape", builtin_handler::surrogateescape},
    {"surrogatepass", "surrogatepass", builtin_handler::surrogatepass},
}};

// The interpreter's handler objects, looked up once (under the interpreter
// lock) and kept. An object counts only when it is a function written in
// C under the interpreter's own name for it, so that a handler registered
// again before the first look-up is not taken for the built-in one.
std::array<PyObject *, known.size()> &builtins() {
    static std::array<PyObject *, known.size()> objects = [] {
        std::array<PyObject *, known.size()> found{};
        for (std::size_t i = 0; i < known.size(); ++i) {
            PyObject *h = PyCodec_LookupError(known[i].name);
            if (h == nullptr) {
                PyErr_Clear();
                continue;
            }
            if (PyCFunction_Check(h) && PyCFunction_GET_SELF(h) == nullptr &&
                std::strcmp(reinterpret_cast<PyCFunctionObject *>(h)->m_ml->ml_name,
                            known[i].function) == 0) {
                found[i] = h;  // kept for the life of the process
            } else {
                Py_DECREF(h);
            }
        }
        return found;
    }();
    return objects;
}

constexpr char hex_digits[] = "0123456789abcdef";

// Room for the longest replacement of one code point: "\\U0010ffff" or
// "&#1114111;".
constexpr std::size_t longest_form = 10;

// h's replacement for the code point c, written to form; returns its length.
// backslashreplace: a backslash, then x and two hex digits, u and four, or
// U and eight (lower-case digits); xmlcharrefreplace: "&#", the decimal
// digits and ";".
std::size_t form_of(builtin_handler h, Py_UCS4 c, char *form) {
    if (h == builtin_handler::backslashreplace) {
        const int digits = c < 0x100 ? 2 : c < 0x10000 ? 4 : 8;
        form[0] = '\\';
        form[1] = digits == 2 ? 'x' : digits == 4 ? 'u' : 'U';
        for (int i = 0; i < digits; ++i) {
            form[2 + i] = hex_digits[(c >> (4 * (digits - 1 - i))) & 0xF];
        }
        return static_cast<std::size_t>(2 + digits);
    }
    char digits[longest_form];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + c % 10);
        c /= 10;
    } while (c > 0);
    form[0] = '&';
    form[1] = '#';
    for (std::size_t i = 0; i < count; ++i) {
        form[2 + i] = digits[count - 1 - i];
    }
    form[2 + count] = ';';
    return count + 3;
}

// The byte of the hex text at text[0, 6), or -1 when it is none.
int hex_form_byte(const char *text, const char *end) {
    if (end - text < 6 || std::memcmp(text, "NI--", 4) != 0) {
        return -1;
    }
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    const int high = digit(text[4]);
    const int low = digit(text[5]);
    return high < 0 || low < 0 ? -1 : 16 * high + low;
}

// Reads the code point whose hex texts begin at *at, moving *at past them;
// false when they do not spell one whole, valid character.
bool read_hex_character(const char *&at, const char *end, bool utf16_input, Py_UCS4 &c) {
    const auto next = [&](int &byte) {
        byte = hex_form_byte(at, end);
        at += 6;
        return byte >= 0;
    };
    int b0 = 0;
    int b1 = 0;
    if (utf16_input) {
        if (!next(b0) || !next(b1)) {
            return false;
        }
        c = static_cast<Py_UCS4>(b0 | b1 << 8);
        if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (!next(b0) || !next(b1)) {
                return false;
            }
            const auto low = static_cast<Py_UCS4>(b0 | b1 << 8);
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
        return true;
    }
    if (!next(b0)) {
        return false;
    }
    const int length = b0 < 0x80                 ? 1
                       : b0 >= 0xC2 && b0 < 0xE0 ? 2
                       : b0 >= 0xE0 && b0 < 0xF0 ? 3
                       : b0 >= 0xF0 && b0 < 0xF5 ? 4
                                                 : 0;
    if (length == 0) {
        return false;
    }
    c = length == 1 ? b0 : static_cast<Py_UCS4>(b0 & (0x7F >> length));
    for (int i = 1; i < length; ++i) {
        if (!next(b1) || (b1 & 0xC0) != 0x80) {
            return false;
        }
        c = c << 6 | static_cast<Py_UCS4>(b1 & 0x3F);
    }
    // No overlong form, surrogate or code point past U+10FFFF.
    constexpr Py_UCS4 least[5] = {0, 0, 0x80, 0x800, 0x10000};
    return c >= least[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

}  // namespace

builtin_handler identify_handler(PyObject *handler) {
    const auto &objects = builtins();
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (objects[i] != nullptr && objects[i] == handler) {
            return known[i].which;
        }
    }
    return builtin_handler::none;
}

applied decode_span(builtin_handler h, const unsigned char *bytes, std::size_t start,
                    std::size_t end, output_buffer &units, std::size_t &next) {
    // Room for `count` more units, written from the returned place.
    const auto room = [&units](std::size_t count) {
        const std::size_t at = units.size();
        units.resize(at + 2 * count);
        return reinterpret_cast<unsigned char *>(units.data() + at);
    };
    const auto put = [](unsigned char *&to, unsigned unit) {
        to[0] = static_cast<unsigned char>(unit & 0xFF);
        to[1] = static_cast<unsigned char>(unit >> 8);
        to += 2;
    };
    switch (h) {
        case builtin_handler::strict:
        case builtin_handler::surrogatepass:  // for UTF-8, -16 and -32 only
            return applied::raise;
        case builtin_handler::ignore:
            next = end;
            return applied::replaced;
        case builtin_handler::replace: {
            unsigned char *to = room(1);
            put(to, 0xFFFD);
            next = end;
            return applied::replaced;
        }
        case builtin_handler::backslashreplace: {
            unsigned char *to = room(4 * (end - start));
            for (std::size_t i = start; i < end; ++i) {
                put(to, '\\');
                put(to, 'x');
                put(to, static_cast<unsigned char>(hex_digits[bytes[i] >> 4]));
                put(to, static_cast<unsigned char>(hex_digits[bytes[i] & 0xF]));
            }
            next = end;
            return applied::replaced;
        }
        case builtin_handler::surrogateescape: {
            // Up to four bytes at a time, and never an ASCII byte.
            std::size_t consumed = 0;
            while (consumed < 4 && start + consumed < end && bytes[start + consumed] >= 0x80) {
                ++consumed;
            }
            if (consumed == 0) {
                return applied::raise;
            }
            unsigned char *to = room(consumed);
            for (std::size_t i = 0; i < consumed; ++i) {
                put(to, 0xDC00u + bytes[start + i]);
            }
            next = start + consumed;
            return applied::replaced;
        }
        default:
            // xmlcharrefreplace and namereplace refuse a decoding error
            // with their own TypeError.
            return applied::protocol;
    }
}

applied encode_span(builtin_handler h, PyObject *text, std::size_t start, std::size_t end,
                    std::string &replacement, bool &ascii, std::size_t &next) {
    const int kind = PyUnicode_KIND(text);
    const void *data = PyUnicode_DATA(text);
    const auto at_code = [&](std::size_t i) {
        return PyUnicode_READ(kind, data, static_cast<Py_ssize_t>(i));
    };
    ascii = true;
    next = end;
    switch (h) {
        case builtin_handler::strict:
        case builtin_handler::surrogatepass:  // for UTF-8, -16 and -32 only
            return applied::raise;
        case builtin_handler::ignore:
            return applied::replaced;
        case builtin_handler::replace:
            replacement.append(end - start, '?');
            return applied::replaced;
        case builtin_handler::xmlcharrefreplace:
        case builtin_handler::backslashreplace:
            for (std::size_t i = start; i < end; ++i) {
                char form[longest_form];
                replacement.append(form, form_of(h, at_code(i), form));
            }
            return applied::replaced;
        case builtin_handler::surrogateescape:
            // Every code point of the span must be an escaped byte.
            for (std::size_t i = start; i < end; ++i) {
                const Py_UCS4 c = at_code(i);
                if (c < 0xDC80 || c > 0xDCFF) {
                    replacement.clear();
                    return applied::raise;
                }
                replacement.push_back(static_cast<char>(c - 0xDC00));
            }
            ascii = false;
            return applied::replaced;
        default:
            // namereplace needs the character database: its own call.
            return applied::protocol;
    }
}

bool replaces_each_byte(builtin_handler h) {
    return h == builtin_handler::surrogateescape || h == builtin_handler::backslashreplace;
}

bool replace_hex_units(builtin_handler h, char *units, std::size_t *size) {
    // A unit of the output, and whether units[i, i + 12) is one hex text.
    const auto unit = [units](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(units[i]) |
                                     static_cast<unsigned char>(units[i + 1]) << 8);
    };
    const auto digit = [](unsigned u) {
        return u >= '0' && u <= '9'   ? static_cast<int>(u - '0')
               : u >= 'A' && u <= 'F' ? static_cast<int>(u - 'A' + 10)
                                      : -1;
    };
    const std::size_t end = *size & ~std::size_t{1};
    std::size_t to = 0;
    std::size_t at = 0;
    // Each text is six units, its replacement one (surrogateescape) or
    // four: writing stays behind reading.
    for (;;) {
        // The next "--" at a unit boundary, found by its first '-' byte.
        std::size_t dash = at + 4;
        for (;;) {
            const void *found = dash < end ? std::memchr(units + dash, '-', end - dash) : nullptr;
            if (found == nullptr) {
                dash = end;
                break;
            }
            dash = static_cast<std::size_t>(static_cast<const char *>(found) - units);
            if ((dash & 1) == 0 && dash + 4 <= end && unit(dash) == '-' && unit(dash + 2) == '-' &&
                ((unit(dash - 4) == 'I' && unit(dash - 2) == 'L') ||
                 (unit(dash - 4) == 'N' && unit(dash - 2) == 'I'))) {
                break;
            }
            ++dash;
        }
        const std::size_t form = dash < end ? dash - 4 : end;
        std::memmove(units + to, units + at, form - at);
        to += form - at;
        if (form == end) {
            break;
        }
        if (form + 12 > end) {
            return false;
        }
        const int high = digit(unit(form + 8));
        const int low = digit(unit(form + 10));
        if (high < 0 || low < 0) {
            return false;
        }
        const auto byte = static_cast<unsigned>(16 * high + low);
        at = form + 12;
        const auto put = [&](unsigned u) {
            units[to] = static_cast<char>(u & 0xFF);
            units[to + 1] = static_cast<char>(u >> 8);
            to += 2;
        };
        if (h == builtin_handler::surrogateescape) {
            if (byte < 0x80) {
                return false;
            }
            put(0xDC00u + byte);
        } else {
            put('\\');
            put('x');
            put(static_cast<unsigned char>(hex_digits[byte >> 4]));
            put(static_cast<unsigned char>(hex_digits[byte & 0xF]));
        }
    }
    *size = to;
    return true;
}

bool replaces_each_character(builtin_handler h) {
    return h == builtin_handler::backslashreplace || h == builtin_handler::xmlcharrefreplace;
}

bool replace_hex_forms(builtin_handler h, char *bytes, std::size_t from, std::size_t *size,
                       bool utf16_input, std::size_t expected) {
    // Written from the front: a replacement is never longer than the hex
    // texts it stands for (at least six bytes of them a byte of input, two
    // bytes of input a code point below U+0800), so writing stays behind
    // reading.
    char *to = bytes + from;
    const char *at = bytes + from;
    const char *const end = bytes + *size;
    std::size_t found = 0;
    for (;;) {
        // The next "NI--": 'N' is rare in the output, and memchr fast.
        const char *form = at;
        while ((form = static_cast<const char *>(
                    std::memchr(form, 'N', static_cast<std::size_t>(end - form)))) != nullptr &&
               (end - form < 4 || std::memcmp(form + 1, "I--", 3) != 0)) {
            ++form;
        }
        const char *const plain_end = form != nullptr ? form : end;
        std::memmove(to, at, static_cast<std::size_t>(plain_end - at));
        to += plain_end - at;
        if (form == nullptr) {
            break;
        }
        at = form;
        Py_UCS4 c = 0;
        // A character with a substitute is written as it, not failed, where
        // the module stops at a fault: its hex text here is no span.
        if (!read_hex_character(at, end, utf16_input, c) || ++found > expected ||
            x0213_rev_substitute_code(c) != 0) {
            return false;
        }
        char text[longest_form];
        const std::size_t length = form_of(h, c, text);
        std::memcpy(to, text, length);
        to += length;
    }
    *size = static_cast<std::size_t>(to - bytes);
    return found == expected;
}

}  // namespace qorpy
