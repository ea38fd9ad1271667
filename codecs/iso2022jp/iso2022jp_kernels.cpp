// The fast path of the ISO-2022-JP-2004 decoder: a plain kernel
// (utf16_kernel.h), entered in the set in force, for ASCII, the pairs of a
// character in the two-byte sets, CR and LF there, and the designations of
// those sets. It stops at everything else, a designation of JIS X 0201 Roman
// among it, which the plain loop takes. No character gives more units than
// it has bytes, so the kernel takes only characters that end within as many
// bytes as the output has units of room.
#include "iso2022jp_decoder.h"
#include "kernel_steps.h"

namespace {

using namespace qor_iso2022jp;
using qor_kernel::put_unit;

constexpr unsigned pair_index(unsigned b) {
    return b - PAIR_FIRST;  // 0-93 for a pair byte, above otherwise
}

// The pairs from in while they are characters of SET (and CR, LF); a pair
// must end before end.
template <uint32_t SET>
void pairs(const unsigned char *&in_ref, const unsigned char *end, unsigned char *&out_ref) {
    // Locals, which the stores through out cannot alias.
    const unsigned char *in = in_ref;
    unsigned char *out = out_ref;
    while (in < end) {
        const unsigned b = *in;
        if (b == CR || b == LF) {
            put_unit(out, b);
            ++in;
            continue;
        }
        if (end - in < 2) {
            break;
        }
        const unsigned row = pair_index(b);
        const unsigned cell = pair_index(in[1]);
        if (row >= X0213_ROWS || cell >= X0213_CELLS) {
            break;
        }
        uint16_t v;
        uint16_t e16;
        if constexpr (SET == SET_PLANE2) {
            if (!qor_jis::plane2_has_row(row + 1)) {
                break;
            }
            v = _qor_tbl_jisx0213p2_to_ucs2[row * X0213_CELLS + cell];
            e16 = static_cast<uint16_t>(((b + 0x80) << 8) | in[1]);
        } else {
            if (SET == SET_JISX0208 && !qor_jis::jisx0208_has(row + 1, cell + 1)) {
                break;
            }
            v = _qor_tbl_jisx0208_to_ucs2[row * X0213_CELLS + cell];
            e16 = static_cast<uint16_t>(((b + 0x80) << 8) | (in[1] + 0x80));
        }
        if (!qor_kernel::put_position(out, v, e16)) {
            break;
        }
        in += 2;
    }
    in_ref = in;
    out_ref = out;
}

// The ASCII bytes from in.
void ascii(const unsigned char *&in_ref, const unsigned char *end, unsigned char *&out_ref,
           bool restore_hex) {
    const unsigned char *in = in_ref;
    unsigned char *out = out_ref;
    while (in < end) {
        const unsigned b = *in;
        if (b > 0x7F || b == ESC || qor_kernel::may_begin_hex(b, restore_hex)) {
            break;
        }
        put_unit(out, b);
        ++in;
        qor_kernel::ascii_words(in, end, out, ESC, restore_hex);
    }
    in_ref = in;
    out_ref = out;
}

template <uint32_t START>
qor_kernel_progress kernel(const unsigned char *in, const unsigned char *in_end, unsigned char *out,
                           unsigned char *out_end, bool restore_hex) {
    const size_t room = static_cast<size_t>(out_end - out) / 2;
    const unsigned char *const end = static_cast<size_t>(in_end - in) <= room ? in_end : in + room;
    uint32_t set = START;
    while (in < end) {
        switch (set) {
            case SET_ASCII:
                ascii(in, end, out, restore_hex);
                break;
            case SET_JISX0208:
                pairs<SET_JISX0208>(in, end, out);
                break;
            case SET_PLANE1:
                pairs<SET_PLANE1>(in, end, out);
                break;
            default:
                pairs<SET_PLANE2>(in, end, out);
                break;
        }
        // Stopped: at a designation of another set but Roman, or done.
        if (in >= end || *in != ESC) {
            break;
        }
        // Only a designation that ends within end: a call that changes the
        // set then leaves at least three units of its room unused (each
        // character has at least as many bytes as units), so a writer that
        // calls a kernel again where the last call used up its room (the
        // UTF-8 writer does) calls it again only in the set it started in.
        const designation *d = qor_iso2022jp_designation(in, static_cast<size_t>(end - in));
        if (d == nullptr || d->set == SET_ROMAN) {
            break;
        }
        set = d->set;
        in += 1 + d->length;
    }
    return {in, out};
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
