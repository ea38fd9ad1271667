// The fast path of the EUC-JIS-2004 decoder: a plain kernel (utf16_kernel.h)
// for ASCII, halfwidth katakana and the pairs of a character, and the same
// loop writing UTF-8 as the UTF-8 writer's rounds. It stops at everything
// else, which the plain loop takes.
//
// No character gives more than its store step's MOST bytes per input byte,
// so the kernel takes only characters that end within room / MOST bytes of
// input, and checks the room once.
#include "euc_decoder.h"
#include "euc_iso2022jp_structure.h"
#include "kernel_steps.h"

namespace {

constexpr unsigned pair_index(unsigned b) {
    return b - qor_euc::PAIR_FIRST;  // 0-93 for a pair byte, above otherwise
}

template <bool RESTORE_HEX, class Store>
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
            if (Store::common(v)) [[likely]] {
                Store::common(out, v);
            } else if (!Store::position(out, v, static_cast<uint16_t>((in[0] << 8) | in[1]))) {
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
            Store::ascii(out, b);
            ++in;
            if (in < end && *in <= qor_euc::ASCII_LAST) {
                qor_kernel::ascii_run<RESTORE_HEX, Store>(in, end, out, 0);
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
            if (!Store::position(out, v, static_cast<uint16_t>((second << 8) | (in[2] - 0x80)))) {
                break;
            }
            in += 3;
        } else if (b == qor_euc::SS2 && second >= qor_euc::KANA_FIRST &&
                   second <= qor_euc::KANA_LAST) {
            Store::unit(out, _qor_tbl_jisx0201kana_to_ucs2[second - qor_euc::KANA_FIRST]);
            in += 2;
        } else {
            break;
        }
    }
    return {in, out};
}

template <class Store>
qor_kernel_progress run(const unsigned char *in, const unsigned char *in_end, unsigned char *out,
                        unsigned char *out_end, bool restore_hex) {
    const unsigned char *const end = qor_kernel::input_end<Store>(in, in_end, out, out_end);
    return restore_hex ? run<true, Store>(in, end, out) : run<false, Store>(in, end, out);
}

}  // namespace

qor_kernel_progress qor_euc_kernel(const unsigned char *in, const unsigned char *in_end,
                                   unsigned char *out, unsigned char *out_end, bool restore_hex) {
    return run<qor_kernel::utf16_store>(in, in_end, out, out_end, restore_hex);
}

qor_utf8_rounds_progress qor_euc_utf8_rounds(const unsigned char *in, const unsigned char *in_end,
                                             unsigned char *out, unsigned char *out_end,
                                             bool restore_hex) {
    const qor_kernel_progress p =
        run<qor_kernel::utf8_store>(in, in_end, out, out_end, restore_hex);
    // Where the room cut the input, what is left the writer's other steps
    // take; elsewhere the kernel stopped before a character it does not take.
    const bool cut =
        qor_kernel::input_end<qor_kernel::utf8_store>(in, in_end, out, out_end) != in_end;
    return {p.in, p.out, !cut};
}
