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

// The same for ISO-2022-JP-2004 (iso2022jp_encode_avx2.cpp), with in_force
// the set in force, kept up to date: ASCII, plane 1 and its positions of
// JIS X 0208, the latter only where their bit in subset_bits (one bit a
// position, (row - 1) * 94 + cell - 1, a whole number of 32-bit words) is
// set, each read in flat, the EUC-JIS-2004 flat table, and the designation
// of each lane's set stored before it where the set changes. It stops
// before the first unit of another set (plane 2, halfwidth katakana), a
// special entry, the unit before one, 'I' or 'N' under restoring; any value
// of in_force that is none of these three is a set no lane is in.
// The subset's shape by rows, which the rounds test in registers: the
// positions of row r (1-94) in the subset are its cells 1 to limit[r] but
// the positions in changed (EUC codes, first byte high); limit 0xFF, a row
// of another shape, whose positions are looked up in subset_bits.
struct qor_iso2022jp_subset_rows {
    uint8_t limit[96];
    uint16_t changed[10];
};
enum qor_iso2022jp_rounds_set : unsigned {
    QOR_ISO2022JP_ROUNDS_ASCII = 0,
    QOR_ISO2022JP_ROUNDS_JISX0208 = 1,
    QOR_ISO2022JP_ROUNDS_PLANE1 = 2,
};
void qor_iso2022jp_utf16_rounds_avx2(const unsigned char *&in, const unsigned char *in_end,
                                     unsigned char *&out, const unsigned char *out_end,
                                     const uint16_t *flat, const uint8_t *subset_bits,
                                     const qor_iso2022jp_subset_rows &subset_rows,
                                     unsigned &in_force, bool restoring);

#endif
