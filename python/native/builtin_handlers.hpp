// The interpreter's own error handlers, applied without calling them: the
// same replacement and the same position to go on from as the handler
// would return for the span, for the handlers whose answer depends on the
// span's bytes or code points alone.
#ifndef QOR_PYTHON_BUILTIN_HANDLERS_HPP
#define QOR_PYTHON_BUILTIN_HANDLERS_HPP

#include <Python.h>

#include <cstddef>
#include <string>

#include "segment.hpp"

namespace qorpy {

enum class builtin_handler {
    none,  // not one of the interpreter's: called through the protocol
    strict,
    ignore,
    replace,
    xmlcharrefreplace,
    backslashreplace,
    namereplace,
    surrogateescape,
    surrogatepass,
};

// Which of the interpreter's handlers `handler` (a registered handler
// object) is, or none. A name registered again by the user is none.
builtin_handler identify_handler(PyObject *handler);

// What applying a handler to a span gives.
enum class applied {
    replaced,  // the replacement is made, and next is where to go on
    raise,     // the handler would raise the span's exception as it is
    protocol,  // not applied here: call the handler
};

// Decoding bytes[start, end) of the input: appends the replacement to
// units (UTF-16LE) and sets next (a byte offset). The replacement is ASCII
// or lone low surrogates, which never pair with a unit before them.
applied decode_span(builtin_handler h, const unsigned char *bytes, std::size_t start,
                    std::size_t end, output_buffer &units, std::size_t &next);

// Encoding text[start, end) (code points): sets the replacement (ascii
// true: ASCII text, to be written through the encoder; false: bytes as
// they are) and next (a code point position).
applied encode_span(builtin_handler h, PyObject *text, std::size_t start, std::size_t end,
                    std::string &replacement, bool &ascii, std::size_t &next);

// Whether h's replacement for a character without a code is a text of that
// character alone, never longer than the module's hex text for it
// (backslashreplace and xmlcharrefreplace): see replace_hex_forms.
bool replaces_each_character(builtin_handler h);

// For such a handler: bytes[from, *size) is a module's output in which each
// character without a code is its hex text (a "NI--" and two upper-case hex
// digits for each byte of its input, the input UTF-16LE or, without
// utf16_input, UTF-8). Writes h's replacement for each in its place, in
// place, and sets *size. Returns false, with the bytes in no defined state,
// when what is there is not `expected` such characters: a text that only
// looks like a hex form (a byte sequence of the output), a count that
// does not match, or a character that the module, stopping at faults,
// writes as a substitute instead.
bool replace_hex_forms(builtin_handler h, char *bytes, std::size_t from, std::size_t *size,
                       bool utf16_input, std::size_t expected);

// Whether h's replacement for each byte of a bad span while decoding is a
// text of that byte alone (surrogateescape, backslashreplace): see
// replace_hex_units.
bool replaces_each_byte(builtin_handler h);

// For such a handler: units[0, *size) is a module's UTF-16LE output in
// which each byte of a bad span is its hex text ("IL--" or "NI--" and two
// upper-case hex digits). Writes h's replacement for each in its place, in
// place, and sets *size. Returns false, with the units in no defined state,
// when a form is cut or the handler would raise at its byte (an ASCII byte
// under surrogateescape).
bool replace_hex_units(builtin_handler h, char *units, std::size_t *size);

}  // namespace qorpy

#endif  // QOR_PYTHON_BUILTIN_HANDLERS_HPP
