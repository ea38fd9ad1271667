// The module's UTF-16LE output made a Python str in one pass.
#ifndef QOR_PYTHON_UTF16_TEXT_HPP
#define QOR_PYTHON_UTF16_TEXT_HPP

#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace qorpy {

// What one pass over UTF-16LE units finds: the bits of all units or-ed
// (below 0x80 for ASCII, below 0x100 for Latin-1) and whether any unit is a
// surrogate.
struct utf16_scan {
    std::uint16_t widest_bits = 0;
    bool surrogates = false;
};
utf16_scan scan_utf16le(const char *data, std::size_t size);

// A new reference to the text of the UTF-16LE units at data, size bytes;
// lone surrogates are kept as code points. nullptr with a Python exception
// on failure.
PyObject *utf16le_text(const char *data, std::size_t size);

}  // namespace qorpy

#endif  // QOR_PYTHON_UTF16_TEXT_HPP
