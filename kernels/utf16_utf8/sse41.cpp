// The SSE4.1 transcoder (with SSSE3 and POPCNT): 8 units a round. A round of
// only ASCII units packs them to bytes. A round without surrogates widens
// each half of 4 units into 32-bit lanes whose last one to three bytes are
// their UTF-8, marked by lane kind as in the AVX-512 transcoder, and packs
// the bytes with one shuffle chosen by the kinds of the 4 lanes. A round
// with a surrogate goes to the portable steps. A round stores 16 bytes of
// which it keeps fewer; it runs only while the units after it will write
// over the rest, and the last units take the portable steps.
#include "transcoder.h"

#if QOR_UTF8_KERNELS_X86
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "unit_steps.h"

#define QOR_UTF8_SSE41_TARGET __attribute__((target("sse4.1,ssse3,popcnt")))

using qor_utf8_kernels::steps;

namespace {

// By the kinds of 4 lanes (bit i: lane i is not ASCII; bit 4 + i: lane i
// takes three bytes): the shuffle that packs their bytes, and their count.
struct pack_table {
    uint8_t shuffle[256][16];
    uint8_t length[256];
};

constexpr pack_table make_pack_table() {
    pack_table t{};
    for (unsigned kinds = 0; kinds < 256; ++kinds) {
        unsigned n = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const unsigned bytes = 1 + ((kinds >> lane) & 1) + ((kinds >> (4 + lane)) & 1);
            for (unsigned b = 4 - bytes; b < 4 && n < 16; ++b) {
                t.shuffle[kinds][n++] = static_cast<uint8_t>(4 * lane + b);
            }
        }
        t.length[kinds] = static_cast<uint8_t>(n);
        while (n < 16) {
            t.shuffle[kinds][n++] = 0x80;
        }
    }
    return t;
}

constexpr pack_table k_pack = make_pack_table();

// The UTF-8 of 4 units (zero-extended in u), none a surrogate, stored from
// out in 16 bytes; returns the end of those kept.
QOR_UTF8_SSE41_TARGET inline unsigned char *quarter(__m128i u, unsigned char *out) {
    const __m128i ge80 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7F));
    const __m128i ge800 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7FF));
    const __m128i low = _mm_and_si128(
        _mm_slli_epi32(u, 24),
        _mm_blendv_epi8(_mm_set1_epi32(0x7F000000), _mm_set1_epi32(0x3F000000), ge80));
    const __m128i mid = _mm_and_si128(_mm_slli_epi32(u, 10), _mm_set1_epi32(0x003F0000));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(u, 4), _mm_set1_epi32(0x00000F00));
    const __m128i marks =
        _mm_blendv_epi8(_mm_and_si128(ge80, _mm_set1_epi32(static_cast<int>(0x80C00000))),
                        _mm_set1_epi32(static_cast<int>(0x8080E000)), ge800);
    const __m128i lanes = _mm_or_si128(_mm_or_si128(low, mid), _mm_or_si128(high, marks));
    const unsigned kinds = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(ge80))) |
                           static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(ge800))) << 4;
    const __m128i shuffle =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(k_pack.shuffle[kinds]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(lanes, shuffle));
    return out + k_pack.length[kinds];
}

}  // namespace

QOR_UTF8_SSE41_TARGET unsigned char *qor_utf16_utf8_sse41(const unsigned char *units,
                                                          const unsigned char *units_end,
                                                          unsigned char *out) {
    // A round writes 16 bytes from out; the 16 units after it write at
    // least 16 bytes over what it does not keep.
    while (units_end - units >= 2 * (8 + 16)) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units));
        if (_mm_testz_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)))) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(v, v));
            out += 8;
            units += 16;
            continue;
        }
        const __m128i kind = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(kind, _mm_set1_epi16(static_cast<short>(0xD800)))) !=
            0) {
            out = steps(units, units + 16, out);
            continue;
        }
        out = quarter(_mm_cvtepu16_epi32(v), out);
        out = quarter(_mm_cvtepu16_epi32(_mm_srli_si128(v, 8)), out);
        units += 16;
    }
    return steps(units, units_end, out);
}
#endif
