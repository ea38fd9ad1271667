// One large regular file converted in pieces by several workers, with the
// output, the messages and the counts of one run from start to end.
#ifndef QORICONV_PIECES_HPP
#define QORICONV_PIECES_HPP

#include <cstdint>
#include <string>

#include "qor/qoriconv.h"
#include "qoriconv_output.hpp"
#include "qoriconv_stream.hpp"

namespace qoriconv {

// The input of a piece that starts at a cut reads on as the whole file
// would from there: the byte form has places where no character, escape
// sequence or held letter goes across (a line end), and the set in force
// there is known. Shift_JIS-2004, EUC-JIS-2004 and UTF-8 are cut after a
// line feed; ISO-2022-JP-2004 after a line feed read with ASCII in force
// (its last designation before is ESC ( B, or none); UTF-16 input is not cut.
bool can_cut(const std::string &from);

// Worth cutting: a regular file of at least a few pieces.
bool worth_cutting(const input_file &in, std::uint64_t &size);

// Converts the regular file `in` of `size` bytes from `from` to `to` (the
// module names) with `jobs` workers, each with a conversion of its own
// opened with `flags`. Pieces are converted in memory and written to out in
// order; the first piece that fails is written up to its failure and its
// message printed, and nothing after it. Returns what convert_inputs returns.
int convert_in_pieces(const std::string &from, const std::string &to, int flags,
                      const input_file &in, std::uint64_t size, const stream_settings &settings,
                      unsigned jobs, output &out, tally &counts);

}  // namespace qoriconv

#endif  // QORICONV_PIECES_HPP
