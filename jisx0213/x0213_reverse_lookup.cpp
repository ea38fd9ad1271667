// The side tables of the reverse index: characters above U+FFFF and codes
// of the same meaning.
#include "x0213_reverse.h"

uint16_t x0213_rev_nonbmp_code(uint32_t cp) {
    // Ascending by code point: a binary search.
    int lo = 0;
    int hi = X0213_NONBMP_COUNT;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (_qor_x0213_rev_nonbmp[mid].cp < cp) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < X0213_NONBMP_COUNT && _qor_x0213_rev_nonbmp[lo].cp == cp
               ? _qor_x0213_rev_nonbmp[lo].code
               : 0;
}

uint16_t x0213_rev_substitute_code(uint32_t cp) {
    for (const x0213_rev_substitute &s : _qor_x0213_rev_substitutes) {
        if (s.cp == cp) {
            return s.code;
        }
    }
    return 0;
}
