// The JIS X 0208 subset of plane 1, which may be written after ESC $ B, as
// a table of bits (see iso2022jp_encoder.h).
#include <cstdint>

#include "euc_iso2022jp_structure.h"
#include "iso2022jp_encoder.h"

namespace {

// The ten positions whose glyphs changed in 2004, in row order.
struct cell_at {
    uint8_t row, cell;
};
constexpr cell_at changed_glyphs[] = {
    {17, 19}, {22, 70}, {23, 50}, {28, 24}, {33, 73},
    {38, 61}, {39, 77}, {53, 11}, {54, 2},  {54, 85},
};

constexpr bool in_subset(unsigned row, unsigned cell) {
    for (const cell_at &c : changed_glyphs) {
        if (c.row == row && c.cell == cell) {
            return false;
        }
    }
    return qor_jis::jisx0208_has(row, cell);
}

constexpr qor_iso2022jp_bits make_table() {
    qor_iso2022jp_bits t{};
    for (unsigned row = 1; row <= 94; ++row) {
        for (unsigned cell = 1; cell <= 94; ++cell) {
            if (in_subset(row, cell)) {
                const unsigned i = (row - 1) * 94 + (cell - 1);
                t.bits[i >> 3] = static_cast<uint8_t>(t.bits[i >> 3] | (1u << (i & 7)));
            }
        }
    }
    return t;
}

}  // namespace

// Made when the unit is compiled, from the generated JIS X 0208 positions.
extern const qor_iso2022jp_bits _qor_iso2022jp_jisx0208_subset = make_table();
