// Streaming files through one open conversion, with the policies for what
// cannot be converted as it is.
#ifndef QORICONV_STREAM_HPP
#define QORICONV_STREAM_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qor/qoriconv.h"
#include "qoriconv_output.hpp"
#include "qoriconv_progress.hpp"

namespace qoriconv {

// Exit statuses: 1 also when the conversion went through but dropped or
// replaced something without a way back.
enum : int { exit_ok = 0, exit_conversion_error = 1, exit_failure = 2 };

// What becomes of an illegal sequence (or a character cut by the end of an
// input), and of a character without a code in the output encoding (a code
// without a character, decoding).
enum class policy { fail, discard, replace, hex };

struct stream_settings {
    std::size_t buffer_size = 64 * 1024;  // bytes per read
    policy illegal = policy::fail;
    policy unmapped = policy::fail;
    int other_flags = 0;           // restore and other flags, given to every call as they are
    bool utf16_input = false;      // the input is UTF-16
    int utf16_order = 0;           // UTF-16 input: 0 from its mark, 1 little-endian, 2 big-endian
    bool iso2022jp_input = false;  // the input has designations (ISO-2022-JP-2004)
    bool decoding = false;         // the output is Unicode: an unmapped item is a code
    progress *meter = nullptr;     // the progress line, when one is shown
};

// What the policies did, over the whole text.
struct tally {
    std::uint64_t illegal_dropped = 0;   // illegal sequences and cut characters dropped
    std::uint64_t illegal_replaced = 0;  // ... replaced by U+FFFD (or '?')
    std::uint64_t illegal_hex = 0;       // ... written as IL--XX
    std::uint64_t unmapped_dropped = 0;
    std::uint64_t unmapped_replaced = 0;  // a substitute or U+FFFD / '?'
    std::uint64_t unmapped_hex = 0;       // written as NI--XX
    std::uint64_t substituted = 0;        // written as a code of the same meaning

    tally &operator+=(const tally &other) {
        illegal_dropped += other.illegal_dropped;
        illegal_replaced += other.illegal_replaced;
        illegal_hex += other.illegal_hex;
        unmapped_dropped += other.unmapped_dropped;
        unmapped_replaced += other.unmapped_replaced;
        unmapped_hex += other.unmapped_hex;
        substituted += other.substituted;
        return *this;
    }

    // Whether anything was dropped or replaced without a way back.
    bool lost() const {
        return illegal_dropped + illegal_replaced + unmapped_dropped + unmapped_replaced != 0;
    }
};

// An input: a name for messages and an open file descriptor (standard input
// for "-"), closed by its owner.
struct input_file {
    std::string name;
    int fd = -1;
    // A part of a regular file: `length` bytes from `begin`, read with
    // pread; positions in messages are those in the whole file.
    bool part = false;
    std::uint64_t begin = 0;
    std::uint64_t length = 0;
};

// Converts the inputs in order on cd as one text. At the first failure prints
// one line and stops, having written everything before the failing place. At
// the end, and after a conversion error, the reset request writes what the
// conversion still holds (a base letter that waited for a mark). Returns an
// exit status (exit_ok also when something was lost: see the tally).
int convert_inputs(qor_iconv_t cd, const std::vector<input_file> &inputs,
                   const stream_settings &settings, output &out, tally &counts);

// For UTF-16 output under hex restore: a restored byte bypasses the writer
// of the byte-order mark, so a text that begins with a hex form would put the
// mark after it. This writes the mark first, by converting one space and
// keeping only the mark that comes with it. Returns false when the output
// could not be written.
bool start_with_byte_order_mark(qor_iconv_t cd, output &out);

}  // namespace qoriconv

#endif  // QORICONV_STREAM_HPP
