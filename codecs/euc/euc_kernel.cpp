// The fast path of the EUC-JIS-2004 decoder: a plain kernel (utf16_kernel.h)
// for ASCII, halfwidth katakana and the pairs of a character. It stops at
// everything else, which the plain loop takes.
//
// No character gives more units than it has bytes, so the kernel takes only
// characters that end within as many bytes as the output has units of room,
// and checks the room once.
#include "euc_decoder.h"
#include "euc_iso2022jp_structure.h"
#include "kernel_steps.h"

using qor_kernel::put_unit;

namespace {

constexpr unsigned pair_index(unsigned b) {
    return b - qor_euc::PAIR_FIRST;  // 0-93 for a pair byte, above otherwise
}

}  // namespace

qor_kernel_progress qor_euc_kernel(const unsigned char *in, const unsigned char *in_end,
                                   unsigned char *out, unsigned char *out_end, bool restore_hex) {
    const size_t room = static_cast<size_t>(out_end - out) / 2;
    const unsigned char *const end = static_cast<size_t>(in_end - in) <= room ? in_end : in + room;
    while (in < end) {
        const unsigned b = *in;
        if (b <= qor_euc::ASCII_LAST) {
            if (qor_kernel::may_begin_hex(b, restore_hex)) {
                break;
            }
            put_unit(out, b);
            ++in;
            qor_kernel::ascii_words(in, end, out, 0, restore_hex);
            continue;
        }
        if (end - in < 2) {  // a character ends before end: its units fit
            break;
        }
        const unsigned second = in[1];
        if (pair_index(b) < X0213_CELLS && pair_index(second) < X0213_CELLS) {
            const uint16_t v =
                _qor_tbl_jisx0208_to_ucs2[pair_index(b) * X0213_CELLS + pair_index(second)];
            if (!qor_kernel::put_position(out, v, static_cast<uint16_t>((b << 8) | second))) {
                break;
            }
        } else if (b == qor_euc::SS3 && end - in >= 3 && pair_index(second) < X0213_CELLS &&
                   pair_index(in[2]) < X0213_CELLS &&
                   qor_jis::plane2_has_row(second - (qor_euc::PAIR_FIRST - 1))) {
            const uint16_t v =
                _qor_tbl_jisx0213p2_to_ucs2[pair_index(second) * X0213_CELLS + pair_index(in[2])];
            if (!qor_kernel::put_position(out, v,
                                          static_cast<uint16_t>((second << 8) | (in[2] - 0x80)))) {
                break;
            }
            ++in;
        } else if (b == qor_euc::SS2 && second >= qor_euc::KANA_FIRST &&
                   second <= qor_euc::KANA_LAST) {
            put_unit(out, _qor_tbl_jisx0201kana_to_ucs2[second - qor_euc::KANA_FIRST]);
        } else {
            break;
        }
        in += 2;
    }
    return {in, out};
}
