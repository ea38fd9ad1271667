#include "source.hpp"

#include <algorithm>

namespace qorpy {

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
