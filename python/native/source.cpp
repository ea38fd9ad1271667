#include "source.hpp"

#include <algorithm>

#include "x0213_reverse.h"

namespace qorpy {
namespace {

bool is_high_surrogate(std::uint16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(std::uint16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Whether u joins the code point before it into one character of the
// output encoding: a mark after a base letter that has a code with it (the
// reverse index's pairs), so that no piece starts there.
bool joins_previous(std::uint16_t before, std::uint16_t u) {
    if (before < 0x80) {
        return false;
    }
    const std::uint16_t entry = x0213_rev_bmp(before);
    return entry >= X0213_REV_BASE_FIRST && entry < X0213_REV_BASE_FIRST + X0213_REV_BASE_COUNT &&
           x0213_rev_pair_code(entry - X0213_REV_BASE_FIRST, u) != 0;
}

}  // namespace

source source::bytes(const unsigned char *data, std::size_t size) {
    source s;
    s.data_ = data;
    s.size_ = size;
    return s;
}

source source::text(std::string utf16le, std::vector<std::size_t> starts) {
    source s;
    s.utf16_ = std::move(utf16le);
    s.text_ = true;
    s.data_ = reinterpret_cast<const unsigned char *>(s.utf16_.data());
    s.size_ = s.utf16_.size();
    s.starts_ = std::move(starts);
    return s;
}

std::uint16_t source::unit(std::size_t offset) const {
    return static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
}

bool source::may_cut(std::size_t at) const {
    if (!text_ || at == 0 || at >= size_) {
        return at <= size_;
    }
    if (at % 2 != 0) {
        return false;
    }
    const std::uint16_t u = unit(at);
    if (is_low_surrogate(u) && is_high_surrogate(unit(at - 2))) {
        return false;  // inside a character above U+FFFF
    }
    return !joins_previous(unit(at - 2), u);
}

std::size_t source::cut_before(std::size_t at, std::size_t from) const {
    at = std::min(at, size_);
    for (std::size_t c = at; c > from; --c) {
        if (may_cut(c)) {
            return c;
        }
    }
    return cut_after(at);
}

std::size_t source::cut_after(std::size_t at) const {
    for (std::size_t c = at + 1; c < size_; ++c) {
        if (may_cut(c)) {
            return c;
        }
    }
    return size_;
}

std::size_t source::position(std::size_t offset) const {
    if (!text_) {
        return offset;
    }
    if (starts_.empty()) {
        return offset / 2;
    }
    return static_cast<std::size_t>(std::lower_bound(starts_.begin(), starts_.end(), offset) -
                                    starts_.begin());
}

std::size_t source::offset(std::size_t position) const {
    if (!text_) {
        return std::min(position, size_);
    }
    if (starts_.empty()) {
        return std::min(2 * position, size_);
    }
    return starts_[std::min(position, starts_.size() - 1)];
}

std::size_t source::positions() const {
    return position(size_);
}

}  // namespace qorpy
