// A second UTF-8 decoder, written apart from the module's reader: it walks
// the table of well-formed byte sequences (one row per lead byte range, with
// the range each following byte must fall in) and measures the maximal
// subpart of an ill-formed sequence by how far the row's ranges hold.
#ifndef QOR_FUZZ_REFERENCE_UTF8_H
#define QOR_FUZZ_REFERENCE_UTF8_H

#include <cstddef>
#include <cstdint>

namespace qor_fuzz {

struct utf8_item {
    enum kind_t { character, illegal, truncated } kind;
    uint32_t cp;    // character: the code point
    size_t length;  // character, illegal: the bytes it takes
};

inline utf8_item reference_utf8_item(const unsigned char *p, size_t left) {
    struct row {
        unsigned char lead_lo, lead_hi;
        unsigned char count;  // bytes after the lead
        unsigned char lo[3], hi[3];
    };
    static const row rows[] = {
        {0x00, 0x7F, 0, {0, 0, 0}, {0, 0, 0}},
        {0xC2, 0xDF, 1, {0x80, 0, 0}, {0xBF, 0, 0}},
        {0xE0, 0xE0, 2, {0xA0, 0x80, 0}, {0xBF, 0xBF, 0}},
        {0xE1, 0xEC, 2, {0x80, 0x80, 0}, {0xBF, 0xBF, 0}},
        {0xED, 0xED, 2, {0x80, 0x80, 0}, {0x9F, 0xBF, 0}},
        {0xEE, 0xEF, 2, {0x80, 0x80, 0}, {0xBF, 0xBF, 0}},
        {0xF0, 0xF0, 3, {0x90, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
        {0xF1, 0xF3, 3, {0x80, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
        {0xF4, 0xF4, 3, {0x80, 0x80, 0x80}, {0x8F, 0xBF, 0xBF}},
    };
    static const uint32_t lead_mask[] = {0x7F, 0x1F, 0x0F, 0x07};
    for (const row &r : rows) {
        if (p[0] < r.lead_lo || p[0] > r.lead_hi) {
            continue;
        }
        uint32_t cp = p[0] & lead_mask[r.count];
        for (size_t i = 1; i <= r.count; ++i) {
            if (i == left) {
                return {utf8_item::truncated, 0, 0};
            }
            if (p[i] < r.lo[i - 1] || p[i] > r.hi[i - 1]) {
                return {utf8_item::illegal, 0, i};
            }
            cp = cp * 64 + (p[i] & 0x3F);
        }
        return {utf8_item::character, cp, 1u + r.count};
    }
    return {utf8_item::illegal, 0, 1};
}

}  // namespace qor_fuzz

#endif
