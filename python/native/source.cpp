#include "source.hpp"

#include <algorithm>

namespace qorpy {
namespace {

constexpr std::size_t kept_capacity = std::size_t{64} << 20;

struct spare_units {
    char *units = nullptr;
    std::size_t capacity = 0;
    spare_units() = default;
    spare_units(const spare_units &) = delete;
    spare_units &operator=(const spare_units &) = delete;
    ~spare_units() { delete[] units; }
};
thread_local spare_units spare;

}  // namespace

void units_deleter::operator()(char *units) const {
    if (capacity <= kept_capacity && capacity > spare.capacity) {
        delete[] spare.units;
        spare.units = units;
        spare.capacity = capacity;
        return;
    }
    delete[] units;
}

unit_storage take_units(std::size_t bytes) {
    if (spare.units != nullptr && spare.capacity >= bytes) {
        unit_storage taken(spare.units, units_deleter{spare.capacity});
        spare.units = nullptr;
        spare.capacity = 0;
        return taken;
    }
    return unit_storage(new char[bytes], units_deleter{bytes});
}

source source::bytes(const unsigned char *data, std::size_t size) {
    source s;
    s.data_ = data;
    s.size_ = size;
    return s;
}

source source::units(const unsigned char *utf16le, std::size_t size) {
    source s;
    s.text_ = true;
    s.data_ = utf16le;
    s.size_ = size;
    return s;
}

source source::text(unit_storage utf16le, std::size_t size, std::vector<std::size_t> astral) {
    source s;
    s.utf16_ = std::move(utf16le);
    s.text_ = true;
    s.data_ = reinterpret_cast<const unsigned char *>(s.utf16_.get());
    s.size_ = size;
    s.astral_ = std::move(astral);
    return s;
}

std::size_t source::position(std::size_t offset) const {
    if (!text_) {
        return offset;
    }
    // Character k above U+FFFF, at position astral_[k], starts at offset
    // 2 * (astral_[k] + k): those that start before offset take a unit more.
    std::size_t k = 0;
    std::size_t n = astral_.size();
    while (n > 0) {
        const std::size_t half = n / 2;
        if (2 * (astral_[k + half] + k + half) < offset) {
            k += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return offset / 2 - k;
}

std::size_t source::offset(std::size_t position) const {
    if (!text_) {
        return std::min(position, size_);
    }
    const auto before = static_cast<std::size_t>(
        std::lower_bound(astral_.begin(), astral_.end(), position) - astral_.begin());
    return std::min(2 * (position + before), size_);
}

std::size_t source::positions() const {
    return position(size_);
}

}  // namespace qorpy
