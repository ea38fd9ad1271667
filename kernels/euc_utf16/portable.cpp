// The fast path of the EUC-JIS-2004 decoder: a plain kernel (decoder_kernel.h)
// for ASCII, halfwidth katakana and the pairs of a character. It stops at
// everything else, which the plain loop takes.
//
// No character gives more units than it has bytes, so the kernel takes only
// characters that end within as many bytes as the output has units of room,
// and checks the room once.
#include "euc_iso2022jp_structure.h"
#include "kernel.h"
#include "plain_kernel_steps.h"

using qor_kernel::put_unit;

namespace {

constexpr unsigned pair_index(unsigned b) {
    return b - qor_euc::PAIR_FIRST;  // 0-93 for a pair byte, above otherwise
}

template <bool RESTORE_HEX>
qor_kernel_progress run(const unsigned char *in, const unsigned char *end, unsigned char *out) {
    if (in == end) {
        return {in, out};
    }
    // A pair that starts before last ends before end, and fits.
    const unsigned char *const last = end - 1;
    for (;;) {
        // The plane-1 pairs, the most of a Japanese text.
        while (in < last) {
            const unsigned row = pair_index(in[0]);
            const unsigned cell = pair_index(in[1]);
            if (row >= X0213_ROWS || cell >= X0213_CELLS) {
                break;
            }
            const uint16_t v = _qor_tbl_jisx0208_to_ucs2[row * X0213_CELLS + cell];
            if (qor_kernel::is_plain_unit(v)) [[likely]] {
                put_unit(out, v);
            } else if (!qor_kernel::put_position(out, v,
                                                 static_cast<uint16_t>((in[0] << 8) | in[1]))) {
                return {in, out};
            }
            in += 2;
        }
        if (in >= end) {
            break;
        }
        const unsigned b = *in;
        if (b <= qor_euc::ASCII_LAST) {
            // Short runs between the pairs (a space, a slash, a line end)
            // byte by byte, longer ones in words.
            if (qor_kernel::may_begin_hex(b, RESTORE_HEX)) {
                break;
            }
            put_unit(out, b);
            ++in;
            if (in < end && *in <= qor_euc::ASCII_LAST) {
                qor_kernel::ascii_run<RESTORE_HEX>(in, end, out, 0);
                if (in < end && *in <= qor_euc::ASCII_LAST) {
                    break;  // a byte that may begin hex text
                }
            }
            continue;
        }
        if (in == last) {
            break;
        }
        const unsigned second = in[1];
        if (b == qor_euc::SS3 && end - in >= 3 && pair_index(second) < X0213_CELLS &&
            pair_index(in[2]) < X0213_CELLS &&
            qor_jis::plane2_has_row(second - (qor_euc::PAIR_FIRST - 1))) {
            const uint16_t v =
                _qor_tbl_jisx0213p2_to_ucs2[pair_index(second) * X0213_CELLS + pair_index(in[2])];
            if (!qor_kernel::put_position(out, v,
                                          static_cast<uint16_t>((second << 8) | (in[2] - 0x80)))) {
                break;
            }
            in += 3;
        } else if (b == qor_euc::SS2 && second >= qor_euc::KANA_FIRST &&
                   second <= qor_euc::KANA_LAST) {
            put_unit(out, _qor_tbl_jisx0201kana_to_ucs2[second - qor_euc::KANA_FIRST]);
            in += 2;
        } else {
            break;
        }
    }
    return {in, out};
}

}  // namespace

qor_kernel_progress qor_euc_kernel(const unsigned char *in, const unsigned char *in_end,
                                   unsigned char *out, unsigned char *out_end, bool restore_hex) {
    const size_t room = static_cast<size_t>(out_end - out) / 2;
    const unsigned char *const end = static_cast<size_t>(in_end - in) <= room ? in_end : in + room;
    return restore_hex ? run<true>(in, end, out) : run<false>(in, end, out);
}
