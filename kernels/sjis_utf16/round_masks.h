// The bit-mask part of the 64-byte rounds of the wide kernels, the same for
// all of them: from masks of the lead bytes, the bytes that cannot start a
// character, the valid trail bytes and the possible starts of hex text in a
// window whose byte 0 starts a character, where the characters start and
// where the round must end. Internal to the kernels' files.
#ifndef QOR_KERNELS_SJIS_UTF16_ROUND_MASKS_H
#define QOR_KERNELS_SJIS_UTF16_ROUND_MASKS_H

#include <cstdint>

namespace qor_sjis_kernels {
namespace {

constexpr uint64_t EVEN_BYTES = 0x5555555555555555ull;
constexpr uint64_t ODD_BYTES = ~EVEN_BYTES;
constexpr uint64_t LAST_BYTE = 1ull << 63;

// Bit i set when byte i is the second byte of a character. A run of lead
// bytes after a byte that is none begins a character (that byte ends one, on
// its own or as a trail byte); in the run every second byte is a trail byte,
// and so is the byte after a run of odd length. Adding a run's first bit
// carries to the byte after the run, which separates the runs that begin at
// even bytes from those at odd ones.
inline uint64_t trail_positions(uint64_t leads) {
    const uint64_t firsts = leads & ~(leads << 1);
    const uint64_t even_carry = leads + (firsts & EVEN_BYTES);
    const uint64_t odd_carry = leads + (firsts & ODD_BYTES);
    const uint64_t even_runs = leads & ~even_carry;
    const uint64_t odd_runs = leads & ~even_runs;
    return ((even_runs | (even_carry & ~leads)) & ODD_BYTES) |
           ((odd_runs | (odd_carry & ~leads)) & EVEN_BYTES);
}

// Bits below bit n (n from 0 to 64).
inline uint64_t below(unsigned n) {
    return n >= 64 ? ~0ull : (1ull << n) - 1;
}

struct round_cut {
    uint64_t starts;   // characters that the round converts
    uint64_t doubles;  // those of them that are double-byte characters
    unsigned end;      // bytes the round consumes
    bool stopped;      // the character at end needs more than a round can do
};

// A double-byte character at byte 63 ends the round before it (its trail
// byte lies in the next window), without a stop.
inline round_cut cut_round(uint64_t leads, uint64_t illegal, uint64_t trails_valid, uint64_t hex) {
    const uint64_t starts = ~trail_positions(leads);
    const uint64_t doubles = starts & leads;
    const uint64_t boundary = doubles & LAST_BYTE;
    const uint64_t hard = (illegal | hex | (doubles & ~(trails_valid >> 1) & ~LAST_BYTE)) & starts;
    const uint64_t stop = hard | boundary;
    const unsigned end = stop == 0 ? 64 : static_cast<unsigned>(__builtin_ctzll(stop));
    const uint64_t kept = below(end);
    return {starts & kept, doubles & kept, end, (hard & (stop & (0 - stop))) != 0};
}

// Bit i set when byte i may begin hex text: "I" or "N", then "L" or "I",
// then "-"; the last two bytes of the window count when they are "I" or "N".
inline uint64_t hex_starts(uint64_t in_letters, uint64_t li_letters, uint64_t dashes) {
    return in_letters & ((li_letters >> 1) | LAST_BYTE) & ((dashes >> 2) | (3ull << 62));
}

}  // namespace
}  // namespace qor_sjis_kernels

#endif
