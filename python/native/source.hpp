// The input of one codec call as the module sees it, with the positions the
// caller counts in (bytes for decoding, code points for encoding) and the
// places where the input may be cut into pieces converted apart.
#ifndef QOR_PYTHON_SOURCE_HPP
#define QOR_PYTHON_SOURCE_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qorpy {

class source {
  public:
    // Bytes given to a decoder: every position is a place to cut (the module
    // keeps nothing of a character cut short) and positions are offsets.
    static source bytes(const unsigned char *data, std::size_t size);
    // Text given to an encoder as UTF-16LE without lone surrogates. starts
    // holds the offset of every code point and the end, or nothing when
    // every code point is one unit.
    static source text(std::string utf16le, std::vector<std::size_t> starts);

    const unsigned char *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

    // The largest place to cut at or before at and after from, or failing
    // that the smallest after at (size() when there is none).
    std::size_t cut_before(std::size_t at, std::size_t from) const;
    // The smallest place to cut after at (size() when there is none).
    std::size_t cut_after(std::size_t at) const;
    bool may_cut(std::size_t at) const;

    // The offset of the caller's next position after at.
    std::size_t next_position(std::size_t at) const { return offset(position(at) + 1); }

    // Input offset to the caller's position, and back.
    std::size_t position(std::size_t offset) const;
    std::size_t offset(std::size_t position) const;
    std::size_t positions() const;

  private:
    source() = default;
    std::uint16_t unit(std::size_t offset) const;

    std::string utf16_;
    const unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
    bool text_ = false;
    // For text with characters above U+FFFF: the offset of every code point.
    std::vector<std::size_t> starts_;
};

}  // namespace qorpy

#endif  // QOR_PYTHON_SOURCE_HPP
