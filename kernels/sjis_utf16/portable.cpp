// The portable kernel: plain C++ for every machine. 16 bytes a round while at
// least 17 bytes of input and 32 bytes of room are left: the characters are
// decoded without branches but one per character (stop or go), their
// boundaries following a bit mask of the lead bytes.
#include "kernels.h"
#include "scalar_step.h"

namespace qor_sjis_kernels {
namespace {

// Stops at the first character that needs more than one table read, or that
// may start hex text under a restore flag. In a round at most 16 characters
// of one unit each are written: 32 bytes.
void portable_blocks(const unsigned char *&in_ref, const unsigned char *in_end,
                     unsigned char *&out_ref, unsigned char *out_end, bool restore) {
    const unsigned char *in = in_ref;
    unsigned char *out = out_ref;
    const uint16_t *const singles = k_single.v[restore ? 1 : 0];
    while (in_end - in >= 17 && out_end - out >= 32) {
        unsigned leads = 0;
        for (unsigned i = 0; i < 16; ++i) {
            leads |= ((k_byte.v[in[i]] & BYTE_LEAD) != 0 ? 1u : 0u) << i;
        }
        unsigned pos = 0;
        do {
            const unsigned b0 = in[pos];
            const unsigned lead = (leads >> pos) & 1;
            const unsigned v2 = double_byte_value(b0, in[pos + 1]);
            const unsigned single = singles[b0];
            const unsigned unit = single ^ ((single ^ v2) & (0u - lead));
            if (needs_more(unit) != 0) {
                in_ref = in + pos;
                out_ref = out;
                return;
            }
            put16(out, unit);
            out += 2;
            pos += 1 + lead;
        } while (pos < 16);
        in += pos;
    }
    in_ref = in;
    out_ref = out;
}

}  // namespace
}  // namespace qor_sjis_kernels

qor_kernel_progress qor_sjis_utf16_portable(const unsigned char *in, const unsigned char *in_end,
                                            unsigned char *out, unsigned char *out_end,
                                            bool restore_hex) {
    return qor_sjis_kernels::run_kernel(in, in_end, out, out_end, restore_hex,
                                        qor_sjis_kernels::portable_blocks);
}
