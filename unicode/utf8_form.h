// The UTF-8 form of one code point, for the UTF-8 writer and the transcoders
// of its fast path.
#ifndef QOR_UNICODE_UTF8_FORM_H
#define QOR_UNICODE_UTF8_FORM_H

#include <cstdint>

namespace qor_utf8 {

// Bytes of cp in UTF-8: 1 to 4.
constexpr unsigned length(uint32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Stores the length(cp) bytes of cp at p and returns the end.
inline unsigned char *put(uint32_t cp, unsigned char *p) {
    switch (length(cp)) {
        case 1:
            p[0] = static_cast<unsigned char>(cp);
            return p + 1;
        case 2:
            p[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
            p[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            return p + 2;
        case 3:
            p[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
            p[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            p[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            return p + 3;
        default:
            p[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
            p[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            p[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            p[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            return p + 4;
    }
}

}  // namespace qor_utf8

#endif
