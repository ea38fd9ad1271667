// The JIS X 0208 subset of plane 1, which may be written after ESC $ B, as
// a table of bits (see iso2022jp_encoder.h).
#include <cstdint>

#include "iso2022jp_encoder.h"

namespace {

// Cells of JIS X 0208 in a row that it fills only in part: runs of
// {row, first cell, last cell}. Rows 1, 16-46 and 48-83 are full; rows 9-15
// and 85-94 are not in JIS X 0208.
struct cell_run {
    uint8_t row, first, last;
};
constexpr cell_run partial_rows[] = {
    {2, 1, 14},  {2, 26, 33}, {2, 42, 48}, {2, 60, 74}, {2, 82, 89}, {2, 94, 94},
    {3, 16, 25}, {3, 33, 58}, {3, 65, 90}, {4, 1, 83},  {5, 1, 86},  {6, 1, 24},
    {6, 33, 56}, {7, 1, 33},  {7, 49, 81}, {8, 1, 32},  {47, 1, 51}, {84, 1, 6},
};

// The ten positions whose glyphs changed in 2004, in row order.
struct cell_at {
    uint8_t row, cell;
};
constexpr cell_at changed_glyphs[] = {
    {17, 19}, {22, 70}, {23, 50}, {28, 24}, {33, 73},
    {38, 61}, {39, 77}, {53, 11}, {54, 2},  {54, 85},
};

constexpr bool in_jisx0208(unsigned row, unsigned cell) {
    if (row == 1 || (row >= 16 && row <= 46) || (row >= 48 && row <= 83)) {
        return true;
    }
    for (const cell_run &r : partial_rows) {
        if (r.row == row && cell >= r.first && cell <= r.last) {
            return true;
        }
    }
    return false;
}

constexpr bool in_subset(unsigned row, unsigned cell) {
    for (const cell_at &c : changed_glyphs) {
        if (c.row == row && c.cell == cell) {
            return false;
        }
    }
    return in_jisx0208(row, cell);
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

// Made when the unit is compiled, from the runs above.
extern const qor_iso2022jp_bits _qor_iso2022jp_jisx0208_subset = make_table();
