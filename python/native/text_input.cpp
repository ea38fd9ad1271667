#include "text_input.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "utf16_text.hpp"

namespace qorpy {
namespace {

bool is_high(std::uint32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low(std::uint32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The lone surrogates of a text of one unit a code point that read as a pair.
template <class Unit>
std::vector<std::size_t> pairs_of_lone_surrogates(const Unit *units, std::size_t n) {
    std::vector<std::size_t> forced;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (is_high(units[i]) && is_low(units[i + 1])) {
            forced.push_back(2 * i);
        }
    }
    return forced;
}

// UCS-4 to UTF-16 units: returns the units written; astral gets the
// position of every code point above U+FFFF, and surrogates whether a lone
// surrogate is among them. Blocks of eight code points below U+10000 (most
// of them) narrow at once.
std::size_t narrow_ucs4(const Py_UCS4 *wide, std::size_t n, std::uint16_t *out,
                        std::vector<std::size_t> &astral, bool &surrogates) {
    std::size_t at = 0;
    std::uint32_t lone = 0;
    const auto plain = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const Py_UCS4 c = wide[i];
            if (c < 0x10000) {
                lone |= static_cast<std::uint32_t>((c & 0xF800) == 0xD800);
                out[at++] = static_cast<std::uint16_t>(c);
            } else {
                astral.push_back(i);
                out[at++] = static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10));
                out[at++] = static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        }
    };
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i high = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m128i surrogate_bits = _mm_set1_epi32(static_cast<int>(0xFFFFF800u));
    const __m128i surrogate = _mm_set1_epi32(0xD800);
    const __m128i bias = _mm_set1_epi32(0x8000);
    const __m128i unbias = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i found = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(wide + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(wide + i + 4));
        const __m128i above = _mm_and_si128(_mm_or_si128(a, b), high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(above, _mm_setzero_si128())) != 0xFFFF) {
            plain(i, i + 8);
            continue;
        }
        found = _mm_or_si128(
            found, _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(a, surrogate_bits), surrogate),
                                _mm_cmpeq_epi32(_mm_and_si128(b, surrogate_bits), surrogate)));
        // Signed saturation keeps every value once shifted into its range.
        const __m128i units =
            _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias)), unbias);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at), units);
        at += 8;
    }
    lone |= static_cast<std::uint32_t>(_mm_movemask_epi8(found) != 0);
#endif
    plain(i, n);
    surrogates = lone != 0;
    return at;
}

}  // namespace

text_input text_input_of(PyObject *text, bool utf8) {
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    const int kind = PyUnicode_KIND(text);
    const void *chars = PyUnicode_DATA(text);
    static_assert(std::endian::native == std::endian::little, "UTF-16LE is the storage's form");
    if (kind == PyUnicode_1BYTE_KIND && PyUnicode_IS_ASCII(text) && utf8) {
        return {"UTF-8",
                pair_form{false, false, true},
                source::bytes(static_cast<const unsigned char *>(chars), n),
                {}};
    }
    if (kind == PyUnicode_2BYTE_KIND) {
        const auto *units = static_cast<const Py_UCS2 *>(chars);
        std::vector<std::size_t> forced;
        if (scan_utf16le(static_cast<const char *>(chars), 2 * n).surrogates) {
            forced = pairs_of_lone_surrogates(units, n);
        }
        return {"UTF-16", pair_form{true, false, true},
                source::units(static_cast<const unsigned char *>(chars), 2 * n), std::move(forced)};
    }
    std::vector<std::size_t> astral;
    std::vector<std::size_t> forced;
    if (kind == PyUnicode_1BYTE_KIND) {
        unit_storage utf16 = take_units(2 * n + 2);
        const auto *narrow = static_cast<const unsigned char *>(chars);
        auto *out = reinterpret_cast<std::uint16_t *>(utf16.get());
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = narrow[i];
        }
        return {
            "UTF-16", pair_form{true, false, true}, source::text(std::move(utf16), 2 * n, {}), {}};
    }
    // Room for two units a code point; only what is written is touched.
    unit_storage utf16 = take_units(4 * n + 4);
    auto *out = reinterpret_cast<std::uint16_t *>(utf16.get());
    const auto *wide = static_cast<const Py_UCS4 *>(chars);
    bool surrogates = false;
    const std::size_t at = narrow_ucs4(wide, n, out, astral, surrogates);
    if (surrogates) {
        // Lone surrogates that read as a pair: offsets in the units made, where each character
        // above U+FFFF before takes a unit more.
        std::size_t k = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            while (k < astral.size() && astral[k] < i) {
                ++k;
            }
            if (is_high(wide[i]) && is_low(wide[i + 1])) {
                forced.push_back(2 * (i + k));
            }
        }
    }
    return {"UTF-16", pair_form{true, false, true},
            source::text(std::move(utf16), 2 * at, std::move(astral)), std::move(forced)};
}

}  // namespace qorpy
