// The UTF-8 writer: code points as one to four bytes. UTF-8 has no byte
// order and takes no byte-order mark, so none is ever written: bom_written
// stays as the settings leave it, and byte_order is not read. Every code
// point of a module with UTF-8 output reaches it through write_unicode.
//
// The fast path runs a decoder core's kernel, which writes UTF-16 units, into
// a buffer on the stack, and turns the units into UTF-8 with a transcoder of
// kernels/utf16_utf8/. A unit takes at most 3 bytes of UTF-8 (a surrogate
// pair 4 for its two units), so the kernel is given room for a third of the
// output room in units: everything it converts fits, and where even one
// character might not, the kernel stops and the plain loop takes over, which
// writes whole code points as far as the room goes.
//
// A kernel with UTF-8 rounds of its own (on AVX-512) writes UTF-8 in its
// rounds without the buffer; what they leave (the last bytes of the input or
// the room) takes the buffer and the AVX-512 transcoder. That pairing is a
// writer kernel of its own, "fused", after the transcoders.
#include <cerrno>

#include "policy_points.h"
#include "transcoder.h"
#include "unicode_writer.h"
#include "utf8_form.h"

long write_unicode(uint32_t cp, unsigned char **out, size_t *outleft, icv_state *st) {
    const unsigned n = qor_utf8::length(cp);
    if (*outleft < n) {
        errno = E2BIG;
        return -1;
    }
    *out = qor_utf8::put(cp, *out);
    *outleft -= n;
    if (cp == QOR_REPLACEMENT_CHARACTER) {
        qor_policy::count_non_identical(st);
    }
    return static_cast<long>(n);
}

// No mark, no byte order: a kernel may always run.
bool qor_unicode_kernel_ready(const icv_state *st) {
    (void)st;
    return true;
}

namespace {

// Units a kernel writes into the buffer at one time.
constexpr size_t BUFFER_UNITS = 4096;
// The most units of one character: a surrogate pair or a composed pair.
constexpr size_t CHARACTER_UNITS = 2;
// The most UTF-8 bytes of one unit.
constexpr size_t UNIT_BYTES = 3;

qor_kernel_progress run(qor_utf16_kernel kernel, qor_utf16_utf8_kernel transcoder,
                        const unsigned char *in, const unsigned char *in_end, unsigned char *out,
                        unsigned char *out_end, bool restore_hex) {
    unsigned char units[2 * BUFFER_UNITS];
    while (in != in_end) {
        size_t room = static_cast<size_t>(out_end - out) / UNIT_BYTES;
        room = room < BUFFER_UNITS ? room : BUFFER_UNITS;
        if (room == 0) {
            break;
        }
        unsigned char *const units_end = units + 2 * room;
        const qor_kernel_progress p = kernel(in, in_end, units, units_end, restore_hex);
        if (p.in == in) {
            break;
        }
        out = transcoder(units, p.out, out);
        in = p.in;
        if (static_cast<size_t>(units_end - p.out) >= 2 * CHARACTER_UNITS) {
            break;  // the kernel stopped at a character the plain loop must take
        }
    }
    return {in, out};
}

template <qor_utf16_utf8_kernel Transcoder>
qor_kernel_progress run_with(qor_utf16_kernel kernel, qor_utf8_rounds rounds,
                             const unsigned char *in, const unsigned char *in_end,
                             unsigned char *out, unsigned char *out_end, bool restore_hex) {
    (void)rounds;
    return run(kernel, Transcoder, in, in_end, out, out_end, restore_hex);
}

// The id of the kernel's own rounds, then the AVX-512 transcoder.
constexpr int FUSED = QOR_UTF8_KERNEL_COUNT;

#if QOR_UTF8_KERNELS_X86
qor_kernel_progress run_fused(qor_utf16_kernel kernel, qor_utf8_rounds rounds,
                              const unsigned char *in, const unsigned char *in_end,
                              unsigned char *out, unsigned char *out_end, bool restore_hex) {
    if (rounds != nullptr) {
        const qor_utf8_rounds_progress p = rounds(in, in_end, out, out_end, restore_hex);
        if (p.stopped) {
            return {p.in, p.out};  // the plain loop takes the next character
        }
        in = p.in;
        out = p.out;
    }
    return run(kernel, qor_utf16_utf8_avx512, in, in_end, out, out_end, restore_hex);
}
#endif

}  // namespace

int qor_unicode_writer_kernel_count() {
    return FUSED + 1;
}

const char *qor_unicode_writer_kernel_name(int id) {
    return id == FUSED ? "fused" : qor_utf16_utf8_kernel_name(id);
}

qor_unicode_kernel_runner qor_unicode_kernel_runner_of(int id) {
    if (qor_utf16_utf8_kernel_of(id == FUSED ? QOR_UTF8_KERNEL_AVX512 : id) == nullptr) {
        return nullptr;
    }
    switch (id) {
#if QOR_UTF8_KERNELS_X86
        case QOR_UTF8_KERNEL_SSE41:
            return run_with<qor_utf16_utf8_sse41>;
        case QOR_UTF8_KERNEL_AVX512:
            return run_with<qor_utf16_utf8_avx512>;
        case FUSED:
            return run_fused;
#endif
        case QOR_UTF8_KERNEL_PORTABLE:
            return run_with<qor_utf16_utf8_portable>;
        default:
            return nullptr;
    }
}

int qor_unicode_writer_kernel_chosen() {
    // The transcoder chosen, paired with the kernels' own rounds where that
    // is the AVX-512 one.
    static const int chosen = qor_utf16_utf8_kernel_chosen() == QOR_UTF8_KERNEL_AVX512
                                  ? FUSED
                                  : qor_utf16_utf8_kernel_chosen();
    return chosen;
}

qor_kernel_progress qor_unicode_run_kernel_rounds(qor_utf16_kernel kernel, qor_utf8_rounds rounds,
                                                  const unsigned char *in,
                                                  const unsigned char *in_end, unsigned char *out,
                                                  unsigned char *out_end, bool restore_hex) {
    static const qor_unicode_kernel_runner runner =
        qor_unicode_kernel_runner_of(qor_unicode_writer_kernel_chosen());
    return runner(kernel, rounds, in, in_end, out, out_end, restore_hex);
}
