// The UTF-16 writer: code points as 16-bit units in the state's byte order,
// surrogate pairs above U+FFFF, the byte-order mark before the first unit.
// Every code point of a module with UTF-16 output reaches it through
// write_unicode.
#include <cerrno>

#include "policy_points.h"
#include "unicode_writer.h"

namespace {

// Stores one 16-bit unit in the state's byte order; false when no room.
bool put_unit(uint16_t unit, unsigned char *&p, size_t &left, int32_t byte_order) {
    if (left < 2) {
        return false;
    }
    if (byte_order == 1) {
        p[0] = static_cast<unsigned char>(unit & 0xFF);
        p[1] = static_cast<unsigned char>(unit >> 8);
    } else {
        p[0] = static_cast<unsigned char>(unit >> 8);
        p[1] = static_cast<unsigned char>(unit & 0xFF);
    }
    p += 2;
    left -= 2;
    return true;
}

}  // namespace

long write_unicode(uint32_t cp, unsigned char **out, size_t *outleft, icv_state *st) {
    unsigned char *p = *out;
    size_t left = *outleft;
    bool ok = true;
    if (st->bom_written == 0) {
        ok = put_unit(0xFEFF, p, left, st->byte_order);
    }
    if (ok && cp > 0xFFFF) {
        uint32_t v = cp - 0x10000;
        ok = put_unit(static_cast<uint16_t>(0xD800 + (v >> 10)), p, left, st->byte_order) &&
             put_unit(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)), p, left, st->byte_order);
    } else if (ok) {
        ok = put_unit(static_cast<uint16_t>(cp), p, left, st->byte_order);
    }
    if (!ok) {
        // Units stored so far lie past the caller's cursor: not output.
        errno = E2BIG;
        return -1;
    }
    long count = static_cast<long>(*outleft - left);
    *out = p;
    *outleft = left;
    st->bom_written = 1;
    if (cp == QOR_REPLACEMENT_CHARACTER) {
        qor_policy::count_non_identical(st);
    }
    return count;
}

// The kernels write little-endian units and no mark.
bool qor_unicode_kernel_ready(const icv_state *st) {
    return st->bom_written != 0 && st->byte_order == 1;
}

qor_kernel_progress qor_unicode_run_kernel_rounds(qor_utf16_kernel kernel, qor_utf8_rounds rounds,
                                                  const unsigned char *in,
                                                  const unsigned char *in_end, unsigned char *out,
                                                  unsigned char *out_end, bool restore_hex) {
    (void)rounds;
    return kernel(in, in_end, out, out_end, restore_hex);
}

// The units are this form already: one way to run a kernel.
int qor_unicode_writer_kernel_count() {
    return 1;
}

const char *qor_unicode_writer_kernel_name(int id) {
    return id == 0 ? "utf16" : nullptr;
}

int qor_unicode_writer_kernel_chosen() {
    return 0;
}

qor_unicode_kernel_runner qor_unicode_kernel_runner_of(int id) {
    return id == 0 ? qor_unicode_run_kernel_rounds : nullptr;
}
