// Converting one self-contained piece of input through a module: from a
// reset, to the end of the piece or to the first failure.
#ifndef QOR_PYTHON_SEGMENT_HPP
#define QOR_PYTHON_SEGMENT_HPP

#include <cstddef>
#include <string>

#include "qor/qoriconv.h"

namespace qorpy {

// What a pair reads and writes, as far as the package must know it.
struct pair_form {
    bool utf16_input = false;   // a byte-order mark goes before every piece
    bool utf16_output = false;  // the mark the module writes is dropped
};

struct segment_result {
    std::size_t consumed = 0;    // input bytes converted
    int error = 0;               // 0, EILSEQ or EINVAL (at input + consumed)
    bool non_identical = false;  // a conversion in the piece was not identical
    std::size_t mark = 0;        // bytes of a kept byte-order mark at the piece's start
};

// Resets cd, converts input[0, size) and appends the output to out. With
// flush, the conversion is reset once more at the end, so that a character
// the module holds back waiting for more input is written. Throws
// std::system_error on a failure other than EILSEQ and EINVAL. The mark a
// UTF-16 output begins with is removed, or with keep_mark left in place and
// counted in the result (which saves moving a large output).
segment_result convert_segment(qor_iconv_t cd, const pair_form &form, const unsigned char *input,
                               std::size_t size, bool flush, std::string &out,
                               bool keep_mark = false);

// The size of the unit of illegal input at the start of input[0, size), as
// the module sees it: the bytes it replaces by one hex text. cd must have
// the flag word QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX; 0 when nothing was
// replaced.
std::size_t illegal_unit_size(qor_iconv_t cd, const pair_form &form, const unsigned char *input,
                              std::size_t size);

}  // namespace qorpy

#endif  // QOR_PYTHON_SEGMENT_HPP
