// The codec calls behind bytes.decode and str.encode: a module's output
// with Python's error handling around it.
#ifndef QOR_PYTHON_CODEC_HPP
#define QOR_PYTHON_CODEC_HPP

#include <pybind11/pybind11.h>

#include <string>

namespace qorpy {

// Decodes data (a bytes-like object) from the encoding `from` through the
// pair from -> UTF-16. Returns (str, bytes consumed); without final, a
// character cut at the end is left unconsumed.
pybind11::tuple decode(const std::string &codec, const std::string &from, pybind11::handle data,
                       const std::string &errors, bool final);

// As decode, going on from a decoder state word (state_word.hpp) and
// returning (str, bytes consumed, the state word where decoding stopped).
// Raises ValueError for a number that is no state word, or for a state the
// module cannot carry.
pybind11::tuple decode_stateful(const std::string &codec, const std::string &from,
                                pybind11::handle data, const std::string &errors, bool final,
                                long state);

// Raises ValueError unless state is a decoder state word that the module
// from -> UTF-16 can carry.
void check_state(const std::string &codec, const std::string &from, long state);

// Encodes the whole text through the pair UTF-16 -> to. Returns (bytes,
// code points consumed).
pybind11::tuple encode(const std::string &codec, const std::string &to, pybind11::handle text,
                       const std::string &errors);

}  // namespace qorpy

#endif  // QOR_PYTHON_CODEC_HPP
