// A str as an encoder's input, from the string's own storage: ASCII as it
// is stored (through the module that reads UTF-8), two bytes a character as
// it is stored (UTF-16LE), and only Latin-1 and four bytes a character made
// into UTF-16LE.
#ifndef QOR_PYTHON_TEXT_INPUT_HPP
#define QOR_PYTHON_TEXT_INPUT_HPP

#include <Python.h>

#include <cstddef>
#include <string>
#include <vector>

#include "segment.hpp"
#include "source.hpp"

namespace qorpy {

struct text_input {
    const char *from;  // the module's input encoding
    pair_form form;
    source src;
    // The offsets of the lone high surrogates that a lone low one follows,
    // which the module would read as one pair: each is a span of its own.
    std::vector<std::size_t> forced;
};

// text must stay alive while the result is used. With utf8, ASCII text may
// go to the module from UTF-8.
text_input text_input_of(PyObject *text, bool utf8);

}  // namespace qorpy

#endif  // QOR_PYTHON_TEXT_INPUT_HPP
