// Decoding input that converts without a failure (the common case) in one
// call, into output room kept from call to call.
#ifndef QOR_PYTHON_FAST_DECODE_HPP
#define QOR_PYTHON_FAST_DECODE_HPP

#include <Python.h>

#include <cstddef>

#include "builtin_handlers.hpp"
#include "qor/qoriconv.h"

namespace qorpy {

// Converts input[0, size) on cd (reset, UTF-16 output with a mark) into a
// new str. Without final, a character cut by the end is left and
// *consumed says where it starts. Returns nullptr, without a Python
// exception, when anything else happens: a failure, output that does not
// fit one unit per input byte, or (with identical_only) a conversion that
// is not identical; the caller then takes the general way. Call with the
// interpreter lock held; the conversion itself runs without it.
PyObject *decode_directly(qor_iconv_t cd, const unsigned char *input, std::size_t size, bool final,
                          bool identical_only, std::size_t *consumed);

// Decodes the whole of input[0, size) on cd (reset, its flags the hex texts
// of both kinds of bad span) under h, one of the handlers that
// replaces_each_byte: the module writes its hex text for each byte of a bad
// span, and h's replacement takes its place in the units. Returns the str,
// or nullptr, without a Python exception, when the module stops (a
// character cut by the end) or the units do not say what h would write;
// the caller then takes the general way. The input must hold no hex text
// of its own.
PyObject *decode_through_hex(qor_iconv_t cd, const unsigned char *input, std::size_t size,
                             builtin_handler h);

}  // namespace qorpy

#endif  // QOR_PYTHON_FAST_DECODE_HPP
