#include "builtin_handlers.hpp"

#include <array>
#include <cstring>
#include <mutex>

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

// backslashreplace's form of a code point: a backslash, then x and two hex
// digits, u and four, or U and eight (lower-case digits).
void append_escape(std::string &text, Py_UCS4 c) {
    const int digits = c < 0x100 ? 2 : c < 0x10000 ? 4 : 8;
    char form[10] = {'\\', digits == 2 ? 'x' : digits == 4 ? 'u' : 'U'};
    for (int i = 0; i < digits; ++i) {
        form[2 + i] = hex_digits[(c >> (4 * (digits - 1 - i))) & 0xF];
    }
    text.append(form, static_cast<std::size_t>(2 + digits));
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
            for (std::size_t i = start; i < end; ++i) {
                // "&#" and the decimal digits, written from the end.
                char form[16];
                char *at = form + sizeof form;
                *--at = ';';
                Py_UCS4 c = at_code(i);
                do {
                    *--at = static_cast<char>('0' + c % 10);
                    c /= 10;
                } while (c > 0);
                *--at = '#';
                *--at = '&';
                replacement.append(at, static_cast<std::size_t>(form + sizeof form - at));
            }
            return applied::replaced;
        case builtin_handler::backslashreplace:
            for (std::size_t i = start; i < end; ++i) {
                append_escape(replacement, at_code(i));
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

}  // namespace qorpy
