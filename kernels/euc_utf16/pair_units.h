// The table of plane-1 pairs that the EUC-JIS-2004 AVX2 kernel reads: by
// index, (row - 1) * 94 + cell - 1, the one unit of the pair, or
// PAIR_SENTINEL for a pair whose value is not one unit (two units, no
// character). Generated (pair_units.cpp); the generator also checks the
// kana that the kernel converts in registers.
#ifndef QOR_KERNELS_EUC_UTF16_PAIR_UNITS_H
#define QOR_KERNELS_EUC_UTF16_PAIR_UNITS_H

#include <cstdint>

#include "x0213_tables.h"

namespace qor_euc_kernels {

constexpr uint16_t PAIR_SENTINEL = 0xFFFF;
extern const uint16_t k_pair_units[X0213_PLANE_SIZE];

}  // namespace qor_euc_kernels

#endif
