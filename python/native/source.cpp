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

std::size_t source::astral_position(std::size_t offset) const {
    // Character k above U+FFFF, at position astral_[k], starts at offset
    // 2 * (astral_[k] + k): those that start before offset take a unit more.
    const auto starts_before = [&](std::size_t k) { return 2 * (astral_[k] + k) < offset; };
    std::size_t k = hint_;
    if (k < astral_.size() && starts_before(k) &&
        (k + 1 == astral_.size() || !starts_before(k + 1))) {
        k += 1;  // the hint's character starts before, the next one not
    } else if (!(k == 0 || starts_before(k - 1)) || (k < astral_.size() && starts_before(k))) {
        // Elsewhere: the first that does not start before, by halving.
        k = 0;
        std::size_t n = astral_.size();
        while (n > 0) {
            const std::size_t half = n / 2;
            if (starts_before(k + half)) {
                k += half + 1;
                n -= half + 1;
            } else {
                n = half;
            }
        }
    }
    hint_ = k;
    return offset / 2 - k;
}

std::size_t source::astral_offset(std::size_t position) const {
    // The characters above U+FFFF before position: from the hint when it is
    // the answer or the one after it, else by halving.
    std::size_t k = hint_;
    const auto before = [&](std::size_t i) { return astral_[i] < position; };
    if (k < astral_.size() && before(k) && (k + 1 == astral_.size() || !before(k + 1))) {
        k += 1;
    } else if (!(k == 0 || before(k - 1)) || (k < astral_.size() && before(k))) {
        k = static_cast<std::size_t>(std::lower_bound(astral_.begin(), astral_.end(), position) -
                                     astral_.begin());
    }
    hint_ = k;
    return std::min(2 * (position + k), size_);
}

}  // namespace qorpy
