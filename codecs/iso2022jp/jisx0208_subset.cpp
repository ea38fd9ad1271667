// The JIS X 0208 subset of plane 1, which may be written after ESC $ B, as
// a table of bits (see iso2022jp_encoder.h).
#include <cstddef>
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

constexpr bool changed_glyph(unsigned row, unsigned cell) {
    for (const cell_at &c : changed_glyphs) {
        if (c.row == row && c.cell == cell) {
            return true;
        }
    }
    return false;
}

// Each row whose subset, with its changed glyphs, is cells 1 to some limit
// gets that limit; any other row 0xFF.
constexpr qor_iso2022jp_subset_rows make_rows() {
    constexpr unsigned gr_offset = 0xA0;  // row or cell to its EUC byte
    qor_iso2022jp_subset_rows r{};
    for (unsigned row = 1; row <= 94; ++row) {
        unsigned limit = 0;
        bool prefix = true;
        for (unsigned cell = 1; cell <= 94; ++cell) {
            if (in_subset(row, cell) || changed_glyph(row, cell)) {
                prefix = prefix && cell == limit + 1;
                limit = cell;
            }
        }
        r.limit[row] = static_cast<uint8_t>(prefix ? limit : 0xFF);
    }
    static_assert(sizeof r.changed / sizeof r.changed[0] ==
                  sizeof changed_glyphs / sizeof changed_glyphs[0]);
    for (size_t i = 0; i < sizeof changed_glyphs / sizeof changed_glyphs[0]; ++i) {
        r.changed[i] = static_cast<uint16_t>((changed_glyphs[i].row + gr_offset) << 8 |
                                             (changed_glyphs[i].cell + gr_offset));
    }
    return r;
}

}  // namespace

// Made when the unit is compiled, from the generated JIS X 0208 positions.
extern const qor_iso2022jp_bits _qor_iso2022jp_jisx0208_subset = make_table();
extern const qor_iso2022jp_subset_rows _qor_iso2022jp_jisx0208_subset_rows = make_rows();
