// The kernels of the encoders' fast path (codecs/encoding/x0213_fast_encode.h)
// and the choice among them: the frame's own loops, one character at a time
// (portable) and with SSE2 blocks (sse2), and the vector rounds that run in
// front of them (avx2). The rounds take 16 UTF-16 units, or up to 16
// characters of UTF-8, read each code point's entry in a form's
// flat table (x0213_flat.h) with gathers, and store the entries' bytes packed
// with byte shuffles. Each stops before the first unit it does not take
// (see x0213_encode_avx2.cpp); the frame's step takes that one.
#ifndef QOR_KERNELS_X0213_ENCODE_KERNELS_H
#define QOR_KERNELS_X0213_ENCODE_KERNELS_H

#include <cstddef>
#include <cstdint>

enum qor_x0213_encode_kernel : int {
    QOR_X0213_ENCODE_PORTABLE = 0,
    QOR_X0213_ENCODE_SSE2 = 1,
    QOR_X0213_ENCODE_AVX2 = 2,  // with BMI1 and POPCNT
    QOR_X0213_ENCODE_KERNEL_COUNT = 3,
};

// Whether this build and CPU run kernel id; its name ("portable", "sse2",
// "avx2"), or null; the widest that they run, which the modules take. The
// answers are fixed on first use.
bool qor_x0213_encode_kernel_runs(int id);
const char *qor_x0213_encode_kernel_name(int id);
int qor_x0213_encode_kernel_chosen();

// What the rounds need to run: input and room (the rounds and the frame's
// step after a stop, which reads 16 bytes ahead and writes 3 bytes).
constexpr ptrdiff_t QOR_X0213_ROUND_INPUT = 64;
constexpr ptrdiff_t QOR_X0213_ROUND_ROOM = 48;

// Rounds over little-endian UTF-16 (past the start of the input) at in,
// with the entries of flat, while QOR_X0213_ROUND_INPUT bytes of input and
// QOR_X0213_ROUND_ROOM bytes of room are left: moves in and out past what
// it writes, and returns there, or before the first unit it does not take
// (a special entry, the unit before one, 'I' or 'N' under restoring) while
// enough is left. Needs AVX2, BMI1 and POPCNT.
void qor_x0213_utf16_rounds_avx2(const unsigned char *&in, const unsigned char *in_end,
                                 unsigned char *&out, const unsigned char *out_end,
                                 const uint16_t *flat, bool restoring);

// The same over UTF-8 (past the start of the input), read in registers
// (see x0213_encode_avx2.cpp): the characters of one to three bytes, with
// the same stops, and also before a character the rounds' check turns away
// (ill-formed, longer, overlong) and before a kana base letter whose mark
// follows the round. Needs AVX2, BMI1 and POPCNT.
void qor_x0213_utf8_rounds_avx2(const unsigned char *&in, const unsigned char *in_end,
                                unsigned char *&out, const unsigned char *out_end,
                                const uint16_t *flat, bool restoring);

#endif
