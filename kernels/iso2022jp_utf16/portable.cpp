// The fast path of the ISO-2022-JP-2004 decoder: a plain kernel
// (decoder_kernel.h), entered in the set in force, for ASCII, the pairs of a
// character in the two-byte sets, CR and LF there, and the designations of
// those sets, which it takes without leaving its loop. It stops at
// everything else, a designation of JIS X 0201 Roman among it, which the
// plain loop takes. No character gives more units than it has bytes, so the
// kernel takes only characters that end within as many bytes as the output
// has units of room.
#include "iso2022jp_decoder.h"
#include "plain_kernel_steps.h"

namespace {

using namespace qor_iso2022jp;
using qor_kernel::put_unit;

// What a run in one set gives back: the set a designation at its end put in
// force, or STOP for a byte the kernel does not take.
constexpr uint32_t STOP = ~uint32_t{0};

// The designation at in (an ESC) that ends before end: the set it puts in
// force, its length in *length; STOP for one the kernel does not take (JIS
// X 0201 Roman) or none. The two of every line of Japanese text first.
inline uint32_t designated(const unsigned char *in, const unsigned char *end, unsigned *length) {
    if (end - in >= 3) {
        *length = 3;
        const unsigned after = in[1] | in[2] << 8;
        if (after == ('(' | 'B' << 8)) {
            return SET_ASCII;
        }
        if (after == ('$' | 'B' << 8)) {
            return SET_JISX0208;
        }
    }
    const designation *d = qor_iso2022jp_designation(in, static_cast<size_t>(end - in));
    if (d == nullptr || d->set == SET_ROMAN) {
        return STOP;
    }
    *length = 1u + d->length;
    return d->set;
}

// Takes the designation at in when it is one the kernel takes; the set, or
// STOP.
[[gnu::always_inline]] inline uint32_t take_designation(const unsigned char *&in,
                                                        const unsigned char *end) {
    unsigned length = 0;
    const uint32_t set = designated(in, end, &length);
    if (set != STOP) {
        in += length;
    }
    return set;
}

// Whether the set has the pair at row and cell (0-93).
template <uint32_t SET>
constexpr bool set_has(unsigned row, unsigned cell) {
    if (SET == SET_PLANE2) {
        return qor_jis::plane2_has_row(row + 1);
    }
    if (SET == SET_JISX0208) {
        return qor_jis::jisx0208_has(row + 1, cell + 1);
    }
    return true;
}

// By the first byte of a pair: the cells 0 to n - 1 of its row, which the
// set has without a gap, so that one test takes most pairs (n is 0 for a
// byte that begins no pair).
struct quick_cells {
    uint8_t n[256];
};

template <uint32_t SET>
constexpr quick_cells make_quick_cells() {
    quick_cells q{};
    for (unsigned b = PAIR_FIRST; b < PAIR_FIRST + X0213_ROWS; ++b) {
        unsigned n = 0;
        while (n < X0213_CELLS && set_has<SET>(b - PAIR_FIRST, n)) {
            ++n;
        }
        q.n[b] = static_cast<uint8_t>(n);
    }
    return q;
}

template <uint32_t SET>
inline constexpr quick_cells k_quick_cells = make_quick_cells<SET>();

// The pairs from in while they are characters of SET (and CR, LF), up to a
// designation; a pair must end before end, that is start before last.
template <uint32_t SET>
[[gnu::always_inline]] inline uint32_t pairs(const unsigned char *&in, const unsigned char *end,
                                             const unsigned char *last, unsigned char *&out) {
    for (;;) {
        if (in < last) {
            const unsigned row = in[0] - PAIR_FIRST;  // 0-93 for a pair byte
            const unsigned cell = in[1] - PAIR_FIRST;
            if (cell < k_quick_cells<SET>.n[in[0]] ||
                (row < X0213_ROWS && cell < X0213_CELLS && set_has<SET>(row, cell))) {
                const uint16_t v = SET == SET_PLANE2
                                       ? _qor_tbl_jisx0213p2_to_ucs2[row * X0213_CELLS + cell]
                                       : _qor_tbl_jisx0208_to_ucs2[row * X0213_CELLS + cell];
                if (qor_kernel::is_plain_unit(v)) [[likely]] {
                    put_unit(out, v);
                } else {
                    const unsigned second = SET == SET_PLANE2 ? in[1] : in[1] + 0x80;
                    if (!qor_kernel::put_position(
                            out, v, static_cast<uint16_t>(((in[0] + 0x80) << 8) | second))) {
                        return STOP;
                    }
                }
                in += 2;
                continue;
            }
        }
        if (in >= end) {
            return STOP;
        }
        const unsigned b = *in;
        if (b == ESC) {  // a line of text may change the set every few pairs
            const uint32_t set = take_designation(in, end);
            if (set != SET) {
                return set;
            }
            continue;
        }
        if (b != CR && b != LF) {
            return STOP;
        }
        put_unit(out, b);
        ++in;
    }
}

// The ASCII bytes from in, up to a designation: the first byte by itself, a
// run after it in words (the space or slash between words of another set
// costs no run).
template <bool RESTORE_HEX>
[[gnu::always_inline]] inline uint32_t ascii(const unsigned char *&in, const unsigned char *end,
                                             unsigned char *&out) {
    for (;;) {
        if (in < end) {
            const unsigned b = *in;
            if (b <= 0x7F && b != ESC && !qor_kernel::may_begin_hex(b, RESTORE_HEX)) {
                put_unit(out, b);
                ++in;
                if (in < end && *in != ESC) {
                    qor_kernel::ascii_run<RESTORE_HEX>(in, end, out, ESC);
                }
            }
        }
        if (in >= end || *in != ESC) {
            return STOP;
        }
        const uint32_t set = take_designation(in, end);
        if (set != SET_ASCII) {
            return set;
        }
    }
}

template <uint32_t START, bool RESTORE_HEX>
qor_kernel_progress run(const unsigned char *in, const unsigned char *end, unsigned char *out) {
    if (in == end) {
        return {in, out};
    }
    const unsigned char *const last = end - 1;
    // Only a designation that ends within end is taken: a call that changes
    // the set then leaves at least three units of its room unused, so a
    // writer that calls a kernel again where the last call used up its room
    // (the UTF-8 writer does) calls it again only in the set it started in.
    uint32_t set = START;
    while (set != STOP) {
        switch (set) {
            case SET_ASCII:
                set = ascii<RESTORE_HEX>(in, end, out);
                break;
            case SET_JISX0208:
                set = pairs<SET_JISX0208>(in, end, last, out);
                break;
            case SET_PLANE1:
                set = pairs<SET_PLANE1>(in, end, last, out);
                break;
            default:
                set = pairs<SET_PLANE2>(in, end, last, out);
                break;
        }
    }
    return {in, out};
}

template <uint32_t START>
qor_kernel_progress kernel(const unsigned char *in, const unsigned char *in_end, unsigned char *out,
                           unsigned char *out_end, bool restore_hex) {
    const size_t room = static_cast<size_t>(out_end - out) / 2;
    const unsigned char *const end = static_cast<size_t>(in_end - in) <= room ? in_end : in + room;
    return restore_hex ? run<START, true>(in, end, out) : run<START, false>(in, end, out);
}

}  // namespace

qor_utf16_kernel qor_iso2022jp_kernel(uint32_t set) {
    switch (set) {
        case SET_ASCII:
            return kernel<SET_ASCII>;
        case SET_JISX0208:
            return kernel<SET_JISX0208>;
        case SET_PLANE1:
            return kernel<SET_PLANE1>;
        case SET_PLANE2:
            return kernel<SET_PLANE2>;
        default:  // JIS X 0201 Roman: the plain loop
            return nullptr;
    }
}
