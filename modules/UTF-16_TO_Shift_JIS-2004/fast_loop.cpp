// The scanner of UTF-16 input (little-endian, past the start), which the
// fast path of sjis_encoder_fast.h alternates with the plain loop:
// - ASCII, eight units at a time with SSE2 (narrowed with one pack), and BMP
//   characters with a code of their own, each through one read of the
//   reverse index;
// - it stops before everything else (surrogates, characters without a code,
//   a base letter whose next unit is not in the input, a unit that may begin
//   a hex form under a restore flag, a character that does not fit).
#include <cstring>

#include "sjis_module.h"
#include "utf16_ascii_block.h"
#include "utf16_reader.h"

namespace {

// One BMP character from U+0080 on at in: its code stored, and the bytes it
// took returned (4 for a base letter with its mark); 0 when it needs the
// plain loop. Surrogates have no index entry: they leave by the test for no
// code. The caller has made sure of 2 bytes of room.
inline unsigned put_bmp(const unsigned char *in, const unsigned char *in_end, unsigned char *&out) {
    const auto next = [&] {
        return in_end - in < 4 ? QOR_SJIS_NEXT_UNKNOWN : in[2] | (in[3] << 8);
    };
    return 2 * qor_sjis_put_fast(in[0] | (in[1] << 8), next, out);
}

template <bool Sse2>
void scan(qor_cursors *cursors, bool restoring) {
    qor_cursors &c = *cursors;
    const unsigned char *in = c.in;
    const unsigned char *const in_end = c.in + c.inleft;
    unsigned char *out = c.out;
    unsigned char *const out_end = qor_room_end(c.out, c.outleft, c.inleft);
#if defined(__SSE2__)
    if constexpr (Sse2) {
        // Blocks of eight units with room for all of them as double bytes:
        // the ASCII units at the front of a block are narrowed at once, the
        // rest go one by one through the reverse index.
        while (in_end - in >= 16 && out_end - out >= 16) {
            const unsigned rest = qor_utf16_narrow_ascii_block(in, in_end, out, out_end, restoring);
            if (rest == 0) {
                continue;
            }
            // Then the run of other units, up to the block's end: each through
            // the reverse index, until an ASCII unit begins the next block.
            // A base letter at the block's end may take the unit after it,
            // which lies in the input: 16 bytes were left.
            for (const unsigned char *block_end = in + 2 * rest; in < block_end;) {
                const uint32_t u = in[0] | (in[1] << 8);
                if (u < 0x80) {
                    if (restoring && (u == 'I' || u == 'N')) {
                        goto done;
                    }
                    break;
                }
                const unsigned taken = put_bmp(in, in_end, out);
                if (taken == 0) {
                    goto done;
                }
                in += taken;
            }
        }
    }
#endif
    // Unit by unit, with a room check each.
    while (in_end - in >= 2) {
        const uint32_t u = in[0] | (in[1] << 8);
        if (u < 0x80) {
            if (out == out_end || (restoring && (u == 'I' || u == 'N'))) {
                break;
            }
            *out++ = static_cast<unsigned char>(u);
            in += 2;
            continue;
        }
        const unsigned taken = out_end - out < 2 ? 0 : put_bmp(in, in_end, out);
        if (taken == 0) {
            break;
        }
        in += taken;
    }
#if defined(__SSE2__)
done:
    __attribute__((unused));
#endif
    c.inleft -= static_cast<size_t>(in - c.in);
    c.outleft -= static_cast<size_t>(out - c.out);
    c.in = in;
    c.out = out;
}

bool fast_ready(const icv_state *st) {
    return st->bom_written != 0 && st->byte_order == 1;
}

}  // namespace

const qor_sjis_input_form qor_sjis_module_input = {&qor_utf16_reader, fast_ready, scan<true>,
                                                   scan<false>};
