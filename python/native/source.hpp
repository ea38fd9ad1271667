// The input of one codec call as the module sees it, with the positions the
// caller counts in (bytes for decoding, code points for encoding).
#ifndef QOR_PYTHON_SOURCE_HPP
#define QOR_PYTHON_SOURCE_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qorpy {

class source {
  public:
    // Bytes given to a decoder: positions are offsets.
    static source bytes(const unsigned char *data, std::size_t size);
    // Text given to an encoder as UTF-16LE without lone surrogates. starts
    // holds the offset of every code point and the end, or nothing when
    // every code point is one unit.
    static source text(std::string utf16le, std::vector<std::size_t> starts);

    const unsigned char *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

    // Input offset to the caller's position, and back.
    std::size_t position(std::size_t offset) const;
    std::size_t offset(std::size_t position) const;
    std::size_t positions() const;

  private:
    source() = default;
    std::string utf16_;
    const unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
    bool text_ = false;
    // For text with characters above U+FFFF: the offset of every code point.
    std::vector<std::size_t> starts_;
};

}  // namespace qorpy

#endif  // QOR_PYTHON_SOURCE_HPP
