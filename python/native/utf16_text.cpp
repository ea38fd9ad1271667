#include "utf16_text.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qorpy {
namespace {

std::uint16_t unit_at(const unsigned char *p, std::size_t i) {
    return static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

}  // namespace

utf16_scan scan_utf16le(const char *data, std::size_t size) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    const std::size_t units = size / 2;
    std::uint16_t any = 0;
    std::uint16_t surrogates = 0;
    std::size_t i = 0;
#ifdef __SSE2__
    __m128i all = _mm_setzero_si128();
    __m128i found = _mm_setzero_si128();
    const __m128i high_bits = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    for (; i + 8 <= units; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 2 * i));
        all = _mm_or_si128(all, v);
        found = _mm_or_si128(found, _mm_cmpeq_epi16(_mm_and_si128(v, high_bits), surrogate));
    }
    alignas(16) std::uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), all);
    for (std::uint16_t lane : lanes) {
        any |= lane;
    }
    surrogates = _mm_movemask_epi8(found) != 0;
#endif
    for (; i < units; ++i) {
        const std::uint16_t u = unit_at(bytes, i);
        any |= u;
        surrogates |= static_cast<std::uint16_t>((u & 0xF800) == 0xD800);
    }
    utf16_scan scan;
    scan.widest_bits = any;
    scan.surrogates = surrogates != 0;
    return scan;
}

PyObject *utf16le_text(const char *data, std::size_t size) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    const std::size_t units = size / 2;
    if (size % 2 != 0) {
        int order = -1;  // an odd byte is a decoding error, as the codec reports it
        return PyUnicode_DecodeUTF16(data, static_cast<Py_ssize_t>(size), "surrogatepass", &order);
    }
    const utf16_scan scan = scan_utf16le(data, size);
    const std::uint16_t any = scan.widest_bits;
    const bool surrogates = scan.surrogates;
    if (!surrogates) {
        const Py_UCS4 widest = any < 0x80 ? 0x7F : any < 0x100 ? 0xFF : 0xFFFF;
        PyObject *text = PyUnicode_New(static_cast<Py_ssize_t>(units), widest);
        if (text == nullptr) {
            return nullptr;
        }
        if (widest == 0xFFFF && PyUnicode_KIND(text) == PyUnicode_2BYTE_KIND &&
            std::endian::native == std::endian::little) {
            std::memcpy(PyUnicode_DATA(text), data, size);
        } else {
            auto *out = static_cast<unsigned char *>(PyUnicode_DATA(text));
            if (widest == 0xFFFF) {
                auto *wide = static_cast<Py_UCS2 *>(PyUnicode_DATA(text));
                for (std::size_t i = 0; i < units; ++i) {
                    wide[i] = unit_at(bytes, i);
                }
            } else {
                std::size_t i = 0;
#ifdef __SSE2__
                for (; i + 16 <= units; i += 16) {
                    const auto *from = reinterpret_cast<const __m128i *>(bytes + 2 * i);
                    _mm_storeu_si128(
                        reinterpret_cast<__m128i *>(out + i),
                        _mm_packus_epi16(_mm_loadu_si128(from), _mm_loadu_si128(from + 1)));
                }
#endif
                for (; i < units; ++i) {
                    out[i] = bytes[2 * i];
                }
            }
        }
        return text;
    }
    // Characters above U+FFFF: four bytes each; a surrogate without its
    // partner stays as it is.
    const auto pair_at = [bytes, units](std::size_t i) {
        const std::uint16_t u = unit_at(bytes, i);
        return u >= 0xD800 && u <= 0xDBFF && i + 1 < units &&
               (unit_at(bytes, i + 1) & 0xFC00) == 0xDC00;
    };
    std::size_t pairs = 0;
    std::size_t i = 0;
#ifdef __SSE2__
    // Blocks of eight units without a surrogate hold no pair (a pair that a
    // block's last unit starts moves the next block on by one).
    const __m128i high_bits = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    while (i + 8 <= units) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 2 * i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high_bits), surrogate)) == 0) {
            i += 8;
            continue;
        }
        const std::size_t block_end = i + 8;
        while (i < block_end) {
            if (pair_at(i)) {
                ++pairs;
                i += 2;
            } else {
                ++i;
            }
        }
    }
#endif
    for (; i < units; ++i) {
        if (pair_at(i)) {
            ++pairs;
            ++i;
        }
    }
    if (pairs == 0) {
        PyObject *text = PyUnicode_New(static_cast<Py_ssize_t>(units), 0xFFFF);
        if (text != nullptr) {
            auto *wide = static_cast<Py_UCS2 *>(PyUnicode_DATA(text));
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(wide, data, size);
            } else {
                for (std::size_t k = 0; k < units; ++k) {
                    wide[k] = unit_at(bytes, k);
                }
            }
        }
        return text;
    }
    PyObject *text = PyUnicode_New(static_cast<Py_ssize_t>(units - pairs), 0x10FFFF);
    if (text == nullptr) {
        return nullptr;
    }
    auto *out = static_cast<Py_UCS4 *>(PyUnicode_DATA(text));
    for (std::size_t i = 0; i < units; ++i) {
        Py_UCS4 c = unit_at(bytes, i);
        if (pair_at(i)) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit_at(bytes, i + 1) - 0xDC00u);
            ++i;
        }
        *out++ = c;
    }
    return text;
}

}  // namespace qorpy
