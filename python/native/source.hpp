// The input of one codec call as the module sees it, with the positions the
// caller counts in (bytes for decoding, code points for encoding).
#ifndef QOR_PYTHON_SOURCE_HPP
#define QOR_PYTHON_SOURCE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qorpy {

// Storage of text made for a source. When the source ends it goes back to
// the thread for its next text (up to 64 MiB), since fresh pages cost the
// kernel's first touch of each, as much as making the text.
struct units_deleter {
    std::size_t capacity = 0;
    void operator()(char *units) const;
};
using unit_storage = std::unique_ptr<char[], units_deleter>;
// At least bytes of storage, not cleared.
unit_storage take_units(std::size_t bytes);

class source {
  public:
    // Bytes given to a decoder, or ASCII text given to an encoder as it is
    // stored: positions are offsets. Not owned.
    static source bytes(const unsigned char *data, std::size_t size);
    // Text given to an encoder as UTF-16LE whose code points are one unit
    // each, as it is stored (not owned).
    static source units(const unsigned char *utf16le, std::size_t size);
    // Text given to an encoder as UTF-16LE made for it; astral holds the
    // position of every code point above U+FFFF (two units), ascending.
    static source text(unit_storage utf16le, std::size_t size, std::vector<std::size_t> astral);

    const unsigned char *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

    // Input offset to the caller's position, and back.
    std::size_t position(std::size_t offset) const;
    std::size_t offset(std::size_t position) const;
    std::size_t positions() const;

  private:
    source() = default;
    unit_storage utf16_;  // the text, when it is made for the source
    const unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
    bool text_ = false;
    // For text with characters above U+FFFF: the position of each.
    std::vector<std::size_t> astral_;
};

}  // namespace qorpy

#endif  // QOR_PYTHON_SOURCE_HPP
