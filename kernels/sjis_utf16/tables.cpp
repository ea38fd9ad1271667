// The kernels' constant tables, computed at compile time.
#include "tables.h"

#include <cstddef>

namespace qor_sjis_kernels {
namespace {

using namespace qor_sjis;

constexpr trail_table make_trail_table() {
    trail_table t{};
    for (unsigned b = 0; b < 256; ++b) {
        if (!is_trail(b)) {
            t.v[b] = TRAIL_INVALID;
        } else if (b >= TRAIL_EVEN_ROW_FIRST) {
            t.v[b] = static_cast<uint16_t>(TRAIL_EVEN_ROW | (cell_of(b) - 1));
        } else {
            t.v[b] = static_cast<uint16_t>(cell_of(b) - 1);
        }
    }
    return t;
}

constexpr uint16_t k_no_trail_row[1] = {0xFFFF};
constexpr uint16_t k_zero_row[X0213_CELLS] = {};

constexpr lead_rows make_lead_rows() {
    lead_rows t{};
    for (unsigned b = 0; b < 256; ++b) {
        t.row[2 * 256 + b] = is_lead(b) ? k_no_trail_row : k_zero_row;
        for (unsigned even = 0; even < 2; ++even) {
            const uint16_t *&row = t.row[even * 256 + b];
            row = k_zero_row;
            if (is_lead(b)) {
                const unsigned r = row_of(b, even ? TRAIL_EVEN_ROW_FIRST : TRAIL_LOW_FIRST);
                row = &(is_plane2_lead(b) ? _qor_tbl_jisx0213p2_to_ucs2
                                          : _qor_tbl_jisx0208_to_ucs2)[(r - 1) * X0213_CELLS];
            }
        }
    }
    return t;
}

constexpr byte_table make_byte_table() {
    byte_table t{};
    for (unsigned b = 0; b < 256; ++b) {
        if (in_range(b, ROMAN_FIRST, ROMAN_LAST)) {
            t.v[b] = b | (b == 'I' || b == 'N' ? BYTE_HEX_START : 0);
        } else if (in_range(b, KANA_FIRST, KANA_LAST)) {
            t.v[b] = b + KANA_OFFSET;
        } else if (is_plane1_lead(b)) {
            t.v[b] = BYTE_LEAD;
        } else if (is_plane2_lead(b)) {
            t.v[b] = BYTE_LEAD | BYTE_PLANE2;
        } else {
            t.v[b] = BYTE_ILLEGAL;
        }
    }
    return t;
}

constexpr single_table make_single_table(const byte_table &bytes) {
    single_table t{};
    for (unsigned b = 0; b < 256; ++b) {
        const uint32_t info = bytes.v[b];
        const bool own = (info & (BYTE_LEAD | BYTE_ILLEGAL)) == 0;
        t.v[0][b] = own ? static_cast<uint16_t>(info & 0xFFFF) : 0xFFFF;
        t.v[1][b] = own && (info & BYTE_HEX_START) == 0 ? t.v[0][b] : 0xFFFF;
    }
    return t;
}

constexpr add_table make_add_table(const single_table &singles) {
    add_table t{};
    for (unsigned b = 0; b < 256; ++b) {
        t.v[b] = singles.v[0][b] == 0xFFFF ? 0 : singles.v[0][b];
    }
    return t;
}

constexpr trail_split_table make_trail_split(const trail_table &trails) {
    trail_split_table t{};
    for (unsigned b = 0; b < 256; ++b) {
        t.row[b] = static_cast<uint16_t>((trails.v[b] >> 7) * 256);
        t.cell[b] = static_cast<uint8_t>(trails.v[b] & 0x7F);
    }
    return t;
}

constexpr shuffle_tables make_shuffle_tables() {
    shuffle_tables t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned k = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((m >> lane) & 1) {
                t.pack[m][2 * k] = static_cast<uint8_t>(2 * lane);
                t.pack[m][2 * k + 1] = static_cast<uint8_t>(2 * lane + 1);
                ++k;
            }
        }
        t.count[m] = static_cast<uint8_t>(k);
        for (unsigned i = 2 * k; i < 16; ++i) {
            t.pack[m][i] = 0x80;
        }
    }
    for (unsigned d = 0; d <= 8; ++d) {
        for (unsigned lane = 0; lane < 8; ++lane) {
            const bool up_in = lane >= d;
            const bool down_in = lane + d < 8;
            t.up[d][2 * lane] = up_in ? static_cast<uint8_t>(2 * (lane - d)) : 0x80;
            t.up[d][2 * lane + 1] = up_in ? static_cast<uint8_t>(2 * (lane - d) + 1) : 0x80;
            t.down[d][2 * lane] = down_in ? static_cast<uint8_t>(2 * (lane + d)) : 0x80;
            t.down[d][2 * lane + 1] = down_in ? static_cast<uint8_t>(2 * (lane + d) + 1) : 0x80;
        }
    }
    return t;
}

constexpr row_start_table make_row_starts() {
    row_start_table t{};
    for (unsigned b = 0; b < 256; ++b) {
        if (!is_lead(b)) {
            continue;
        }
        for (unsigned even = 0; even < 2; ++even) {
            const unsigned r = row_of(b, even ? TRAIL_EVEN_ROW_FIRST : TRAIL_LOW_FIRST);
            t.v[even][b & 0x3F] = static_cast<uint16_t>((r - 1) * X0213_CELLS);
        }
    }
    return t;
}

// The lead bytes' low six bits tell them apart, which the wide kernels rely on.
constexpr bool lead_low_bits_distinct() {
    bool seen[64] = {};
    for (unsigned b = 0; b < 256; ++b) {
        if (is_lead(b)) {
            if (seen[b & 0x3F]) {
                return false;
            }
            seen[b & 0x3F] = true;
        }
    }
    return true;
}
static_assert(lead_low_bits_distinct());

}  // namespace

constexpr trail_table k_trail = make_trail_table();
constexpr lead_rows k_lead = make_lead_rows();
constexpr byte_table k_byte = make_byte_table();
constexpr single_table k_single = make_single_table(k_byte);
constexpr add_table k_add = make_add_table(k_single);
constexpr trail_split_table k_trail_split = make_trail_split(k_trail);
constexpr shuffle_tables k_shuffle = make_shuffle_tables();
constexpr row_start_table k_row_start = make_row_starts();

uint32_t find_nonbmp(uint16_t e16, uint16_t marker) {
    size_t lo = 0;
    size_t hi = X0213_NONBMP_COUNT;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (_qor_x0213_nonbmp_tbl[mid].high_surrogate < marker) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    for (size_t i = lo; i < X0213_NONBMP_COUNT && _qor_x0213_nonbmp_tbl[i].high_surrogate == marker;
         ++i) {
        if (_qor_x0213_nonbmp_tbl[i].e16 == e16) {
            return _qor_x0213_nonbmp_tbl[i].ucs4;
        }
    }
    return 0;
}

}  // namespace qor_sjis_kernels
