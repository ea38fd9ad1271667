// Encoding a whole text in one module call, straight into the bytes object
// that str.encode returns: no output buffer between, no copy.
#ifndef QOR_PYTHON_FAST_ENCODE_HPP
#define QOR_PYTHON_FAST_ENCODE_HPP

#include <Python.h>

#include <cstddef>
#include <string_view>

#include "qor/qoriconv.h"
#include "segment.hpp"

namespace qorpy {

// Converts input[0, size) on cd (at a reset, its flags set) and resets it
// at the end, so that a letter held back for a mark is written; the bytes
// begin with prefix. With unmapped, *unmapped is the number of characters
// without an identical mapping that the module dropped or replaced. Returns the
// bytes, or null when the module stopped at a fault (EILSEQ or EINVAL):
// then the output up to the fault, and what the reset wrote, are appended
// to before, and *consumed is the input converted. utf16_input: the input
// is UTF-16LE, read after a mark of its own when it begins with what would
// read as one. Throws std::system_error on another failure; with a Python
// error set, py::error_already_set.
PyObject *encode_directly(qor_iconv_t cd, const unsigned char *input, std::size_t size,
                          bool utf16_input, output_buffer &before, std::size_t *consumed,
                          std::string_view prefix = {}, std::size_t *unmapped = nullptr);

}  // namespace qorpy

#endif  // QOR_PYTHON_FAST_ENCODE_HPP
