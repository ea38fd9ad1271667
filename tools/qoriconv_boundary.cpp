#include "qoriconv_boundary.hpp"

namespace qoriconv {

std::size_t convertible_prefix(std::span<const unsigned char> data) {
    std::size_t at = 0;
    while (at < data.size()) {
        if (!is_lead_byte(data[at])) {
            at += 1;
        } else if (at + 1 == data.size()) {
            return at;  // the trail byte is still to come
        } else {
            // A lead byte with an invalid trail byte is a unit of its own;
            // that trail byte starts the next.
            at += is_trail_byte(data[at + 1]) ? 2 : 1;
        }
    }
    return at;
}

}  // namespace qoriconv
