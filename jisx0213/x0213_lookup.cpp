// The two side tables of JIS X 0213: characters outside the BMP and composed
// pairs.
#include <algorithm>

#include "x0213_tables.h"

uint32_t _qor_lookup_x0213_nonbmp(uint16_t e16, uint16_t marker) {
    // The table is in order of high surrogate: from the first with the
    // marker, stop at the first above it.
    const x0213_nonbmp_entry *const first = std::lower_bound(
        _qor_x0213_nonbmp_tbl, _qor_x0213_nonbmp_tbl + X0213_NONBMP_COUNT, marker,
        [](const x0213_nonbmp_entry &e, uint16_t m) { return e.high_surrogate < m; });
    for (const x0213_nonbmp_entry *e = first; e->e16 != 0; ++e) {
        if (e->high_surrogate > marker) {
            break;
        }
        if (e->high_surrogate == marker && e->e16 == e16) {
            return e->ucs4;
        }
    }
    return 0;
}

uint32_t _qor_lookup_x0213_compose(uint16_t e16, uint32_t *second) {
    for (const x0213_compose_entry *e = _qor_x0213_compose_tbl; e->e16 != 0; ++e) {
        if (e->e16 == e16) {
            *second = e->second;
            return e->first;
        }
    }
    return 0;
}
