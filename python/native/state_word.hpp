// The carried state of a decoding conversion as one small int, the form in
// which io.TextIOWrapper keeps a decoder's state in its tell() cookie (a C
// int): 0 is the state of a reset.
#ifndef QOR_PYTHON_STATE_WORD_HPP
#define QOR_PYTHON_STATE_WORD_HPP

#include <optional>

#include "qor/qoriconv.h"

namespace qorpy {

// Bits 0-3: the set in force. Bits 4-6: n, the history bytes that count:
// those from the newest ESC on, when there are at most 4 and none after the
// ESC is above 7F (else 0). Bits 7-27: the n - 1 bytes after that ESC, 7
// bits each, the oldest lowest. Only that part of the history can still
// decide a hex text: every escape sequence the history looks for begins with
// its one ESC, holds no byte above 7F and is at most 4 bytes long (its longer
// entries end with one of those, which is found first), so a conversion
// given just those bytes writes what the original would. The word stays
// below 2^30, so that io.TextIOWrapper's newline decoder, which shifts it by
// one bit, still has a C int.
long state_word(const qor_iconv_state &state);

// The state a word stands for; none when the word is no such word, or
// one that no decoder gives: a set beyond those the input form designates
// (designates: a decoder of ISO-2022-JP-2004, which keeps a history of its
// input; the other forms have one set), or an ESC again among the bytes
// after the newest one.
std::optional<qor_iconv_state> state_of_word(long word, bool designates);

}  // namespace qorpy

#endif  // QOR_PYTHON_STATE_WORD_HPP
