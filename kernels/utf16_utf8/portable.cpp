// The portable transcoder: one unit at a time, plain C++ for every machine,
// and the reference the others are tested against.
#include "transcoder.h"
#include "unit_steps.h"

unsigned char *qor_utf16_utf8_portable(const unsigned char *units, const unsigned char *units_end,
                                       unsigned char *out) {
    return qor_utf8_kernels::steps(units, units_end, out);
}
