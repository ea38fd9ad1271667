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

}  // namespace qorpy

#endif  // QOR_PYTHON_BUILTIN_HANDLERS_HPP
