// The one-shot conversion of a module that reads UTF-16 ends its input at the
// first NUL character: a unit of two zero bytes, not the zero byte that half
// the ASCII units hold.
#include <cstddef>

extern "C" size_t icv_input_text_length(const unsigned char *in, size_t n) {
    for (size_t i = 0; i + 1 < n; i += 2) {
        if (in[i] == 0 && in[i + 1] == 0) {
            return i;
        }
    }
    return n;
}
