// The side tables of the reverse index: characters above U+FFFF and the
// codes written for characters without one. Both are ascending by code
// point and searched alike.
#include "x0213_reverse.h"

namespace {

// The code of cp in a table of {cp, code} records ascending by cp, or 0.
template <typename Entry, int N>
uint16_t code_in(const Entry (&table)[N], uint32_t cp) {
    int lo = 0;
    int hi = N;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (table[mid].cp < cp) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < N && table[lo].cp == cp ? table[lo].code : 0;
}

}  // namespace

uint16_t x0213_rev_nonbmp_code(uint32_t cp) {
    return code_in(_qor_x0213_rev_nonbmp, cp);
}

uint16_t x0213_rev_substitute_code(uint32_t cp) {
    return code_in(_qor_x0213_rev_substitutes, cp);
}
