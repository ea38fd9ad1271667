// Guessing the encoding of a text: which of the family's byte forms, UTF-8,
// UTF-16 or CP932 it is, how sure the guess is, and why when it is not.
#ifndef QORICONV_GUESS_HPP
#define QORICONV_GUESS_HPP

#include <optional>
#include <string>
#include <string_view>

namespace qoriconv {

enum class certainty { sure, likely, uncertain };

struct guess {
    // A name the loader knows ("Shift_JIS-2004", "UTF-8", ...), or one it
    // does not convert ("CP932", "UTF-16BE"), or empty: nothing fits.
    std::string encoding;
    certainty how = certainty::uncertain;
    // Why the guess is not sure, or what else is worth knowing (a mark, an
    // ASCII-only text); empty when there is nothing to add.
    std::string why;
    // Whether `-f auto` may convert the text from `encoding`: a form qoriconv
    // converts, guessed at least likely.
    bool convertible = false;
};

// Guesses the encoding of a whole text.
guess guess_encoding(std::string_view text);

// "Shift_JIS-2004 (sure)", "EUC-JIS-2004 (likely: ...)": one line for the user.
std::string describe_guess(const guess &g);

// Guesses the encoding of the open file fd, called `name` in messages, and
// leaves fd at the file's start. Input that cannot be read twice (a pipe) is
// first copied to an anonymous file whose descriptor replaces fd, for the
// caller to close. Prints one line and returns nothing when it cannot read.
std::optional<guess> guess_file(int &fd, const std::string &name);

// Whether the guesser has the second opinion of the uchardet library.
bool guess_has_detector();

}  // namespace qoriconv

#endif  // QORICONV_GUESS_HPP
