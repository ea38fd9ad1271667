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

    // Input offset to the caller's position, and back: offsets of bytes and
    // of text of one unit a code point are worked out here, the others
    // looked up in the text's list (fastest for offsets that grow).
    std::size_t position(std::size_t offset) const {
        return !text_ ? offset : astral_.empty() ? offset / 2 : astral_position(offset);
    }
    std::size_t offset(std::size_t position) const {
        if (!text_) {
            return position < size_ ? position : size_;
        }
        return astral_.empty() ? (2 * position < size_ ? 2 * position : size_)
                               : astral_offset(position);
    }
    std::size_t positions() const {
        return !text_ ? size_ : size_ / 2 - astral_.size();  // each above U+FFFF is two units
    }

  private:
    source() = default;
    unit_storage utf16_;  // the text, when it is made for the source
    const unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
    bool text_ = false;
    std::size_t astral_position(std::size_t offset) const;
    std::size_t astral_offset(std::size_t position) const;
    // For text with characters above U+FFFF: the position of each.
    std::vector<std::size_t> astral_;
    // Characters above U+FFFF before the offset last asked, where the next
    // look-up starts.
    mutable std::size_t hint_ = 0;
};

}  // namespace qorpy

#endif  // QOR_PYTHON_SOURCE_HPP
