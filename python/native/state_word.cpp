#include "state_word.hpp"

#include <algorithm>
#include <stdexcept>

#include "euc_iso2022jp_structure.h"

namespace qorpy {
namespace {

constexpr unsigned char esc = 0x1B;
constexpr int tail_max = 4;
constexpr int set_bits = 4;
constexpr int size_shift = 4;
constexpr int bytes_shift = 7;
constexpr int byte_bits = 7;

// The sets an ISO-2022-JP-2004 decoder may have in force: those its
// designations put in force.
constexpr unsigned iso2022jp_sets = [] {
    unsigned highest = 0;
    for (const auto &d : qor_iso2022jp::DESIGNATIONS) {
        highest = std::max<unsigned>(highest, d.set);
    }
    return highest + 1;
}();

}  // namespace

long state_word(const qor_iconv_state &state) {
    if (state.shift_state >= (1u << set_bits)) {
        throw std::runtime_error("conversion state beyond the decoder state word");
    }
    long word = static_cast<long>(state.shift_state);
    const int size = state.history_size;
    for (int i = size - 1; i >= 0 && i >= size - tail_max; --i) {
        if (state.history[i] != esc) {
            continue;
        }
        const int n = size - i;
        long tail = static_cast<long>(n) << size_shift;
        for (int k = 1; k < n; ++k) {
            if (state.history[i + k] >= 0x80) {
                return word;  // begins no escape sequence
            }
            tail |= static_cast<long>(state.history[i + k]) << (bytes_shift + byte_bits * (k - 1));
        }
        return word | tail;
    }
    return word;
}

std::optional<qor_iconv_state> state_of_word(long word, bool designates) {
    if (word < 0 || word >= (1L << (bytes_shift + byte_bits * (tail_max - 1)))) {
        return std::nullopt;
    }
    qor_iconv_state state{};
    state.shift_state = static_cast<unsigned>(word & ((1 << set_bits) - 1));
    if (state.shift_state >= (designates ? iso2022jp_sets : 1)) {
        return std::nullopt;
    }
    const int n = static_cast<int>((word >> size_shift) & 7);
    const long bytes = word >> bytes_shift;
    if (n > tail_max || (bytes >> (byte_bits * (n > 0 ? n - 1 : 0))) != 0) {
        return std::nullopt;
    }
    if (n > 0) {
        state.history[0] = esc;
        for (int k = 1; k < n; ++k) {
            state.history[k] = static_cast<unsigned char>((bytes >> (byte_bits * (k - 1))) & 0x7F);
            if (state.history[k] == esc) {
                return std::nullopt;
            }
        }
    }
    state.history_size = n;
    return state;
}

}  // namespace qorpy
