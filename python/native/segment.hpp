// Converting one self-contained piece of input through a module: from a
// reset, to the end of the piece or to the first failure.
#ifndef QOR_PYTHON_SEGMENT_HPP
#define QOR_PYTHON_SEGMENT_HPP

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "qor/qoriconv.h"

namespace qorpy {

// Bytes of output: a string whose growth leaves the new bytes as they are
// (the module writes them), since clearing large outputs costs as much as
// converting them.
class output_buffer {
  public:
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    char *data() noexcept { return data_.get(); }
    const char *data() const noexcept { return data_.get(); }
    void clear() noexcept { size_ = 0; }
    void resize(std::size_t size) {
        if (size > capacity_) {
            const std::size_t capacity = std::max(size, 2 * capacity_);
            std::unique_ptr<char[]> grown(new char[capacity]);
            if (size_ > 0) {
                std::memcpy(grown.get(), data_.get(), size_);
            }
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        size_ = size;
    }
    void erase(std::size_t at, std::size_t count) {
        std::memmove(data() + at, data() + at + count, size_ - at - count);
        size_ -= count;
    }
    void append(std::string_view bytes) {
        const std::size_t at = size_;
        resize(size_ + bytes.size());
        if (!bytes.empty()) {
            std::memcpy(data() + at, bytes.data(), bytes.size());
        }
    }
    std::string_view view() const noexcept { return {data(), size_}; }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// What a pair reads and writes, as far as the package must know it.
struct pair_form {
    bool utf16_input = false;   // a byte-order mark goes before every piece
    bool utf16_output = false;  // the mark the module writes is dropped
    bool encoder = false;       // text to bytes: a piece starts from a reset and ends with one
};

struct segment_result {
    std::size_t consumed = 0;  // input bytes converted
    int error = 0;             // 0, EILSEQ or EINVAL (at input + consumed)
    // With EILSEQ or EINVAL, what the module stopped at (QOR_ICONV_FAULT_*)
    // and its input bytes: the span an error handler replaces.
    int fault = QOR_ICONV_FAULT_NONE;
    std::size_t fault_length = 0;
    std::size_t mark = 0;     // bytes of a kept byte-order mark at the piece's start
    qor_iconv_state state{};  // the carried state after the input consumed
};

// How a piece starts: from a reset request, on a conversion known to stand
// at a reset already (the last piece ended with one), or where the last
// call on the conversion left it (its state is the piece's).
enum class piece_start { reset, at_reset, go_on };

struct segment_options {
    piece_start start = piece_start::reset;
    // The carried state the piece starts in (none: the state of a reset);
    // not used when going on.
    const qor_iconv_state *from = nullptr;
    // The mark a UTF-16 output begins with is removed, or with keep_mark
    // left in place and counted in the result (which saves moving a large
    // output). Going on, the output begins with a mark only when
    // mark_may_lead (nothing was written since the reset).
    bool keep_mark = false;
    bool mark_may_lead = true;
    bool read_state = true;  // the result's state is read (else left reset)
};

// Starts a piece as options say, converts input[0, size) and appends the
// output to out. With flush, the conversion is reset once more at the end,
// so that a character the module holds back waiting for more input is
// written. Throws std::system_error on a failure other than EILSEQ and
// EINVAL, and when the module cannot say what it stopped at.
segment_result convert_segment(qor_iconv_t cd, const pair_form &form, const unsigned char *input,
                               std::size_t size, bool flush, output_buffer &out,
                               const segment_options &options = {});

// Gives cd the carried state `from`, or leaves it as it is for none. Throws
// std::invalid_argument when the conversion refuses it.
void set_state(qor_iconv_t cd, const qor_iconv_state *from);
// The carried state of cd.
qor_iconv_state state_of(qor_iconv_t cd);

}  // namespace qorpy

#endif  // QOR_PYTHON_SEGMENT_HPP
