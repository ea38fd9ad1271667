// Streaming files through one open conversion.
#ifndef QORICONV_STREAM_HPP
#define QORICONV_STREAM_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "qor/qoriconv.h"

namespace qoriconv {

// Exit statuses.
enum : int { exit_ok = 0, exit_conversion_error = 1, exit_failure = 2 };

// Where converted bytes go: a file descriptor behind a buffer.
class output {
  public:
    output(int fd, std::string name, std::size_t capacity);

    // The free part of the buffer, and taking n bytes of it as written.
    char *space() { return buffer_.data() + used_; }
    std::size_t space_left() const { return buffer_.size() - used_; }
    void commit(std::size_t n) { used_ += n; }

    bool empty() const { return used_ == 0; }
    // Makes room for a unit larger than the whole buffer.
    void grow() { buffer_.resize(2 * buffer_.size()); }

    // Writes the buffer out; on the first failure prints one line. Returns
    // false once writing has failed.
    bool flush();
    // Flushes and, for a file opened by qoriconv, closes it.
    bool finish(bool close_fd);

  private:
    int fd_;
    std::string name_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    bool failed_ = false;  // a write error has been reported; nothing more is written
};

// How the inputs are read and converted.
struct stream_settings {
    std::size_t buffer_size;   // bytes per read
    int flags;                 // the conversion's flag word, which decides where input may be split
    bool utf16_input = false;  // the input is UTF-16 (else a byte form with single-byte ASCII)
    bool utf8_input = false;   // the input is UTF-8
    // A byte form whose character boundaries the module finds (EUC-JIS-2004,
    // ISO-2022-JP-2004): a character or an escape sequence cut by the end of
    // a read fails with EINVAL having consumed none of it, and waits for the
    // next read.
    bool module_delimits = false;
};

// Converts the inputs in order on cd ("-" is standard input), reading blocks
// of settings.buffer_size bytes. At the first failure prints one line and
// stops. At the end, and after a conversion error, the reset request writes
// what the conversion still holds (a base letter that waited for a mark).
// Stores the conversion's count of non-identical conversions after its last
// successful call in *non_identical. Returns an exit status.
int convert_inputs(qor_iconv_t cd, const std::vector<std::string> &inputs,
                   const stream_settings &settings, output &out, std::size_t *non_identical);

// For UTF-16 output under hex restore: a restored byte bypasses the writer
// of the byte-order mark, so a text that begins with a hex form would put the
// mark after it. This writes the mark first, by converting one space and
// keeping only the mark that comes with it. Returns false when the output
// could not be written.
bool start_with_byte_order_mark(qor_iconv_t cd, output &out);

}  // namespace qoriconv

#endif  // QORICONV_STREAM_HPP
