// The escape-sequence history of a module with ISO-2022-JP input: the last
// 8 input bytes, and the escape sequence that ends just before the newest.
#include <qor/icv.h>

#include <cstring>

namespace {

struct esc_sequence {
    unsigned char bytes[7];
    size_t length;
};

// Searched in this order; the first match wins, so a shorter sequence with
// the same ending (ESC $ B, ESC $ ( B) is found before its longer form.
constexpr esc_sequence esc_sequences[] = {
    {{0x1B, 0x28, 0x42}, 3},                          // ESC ( B      ASCII
    {{0x1B, 0x28, 0x49}, 3},                          // ESC ( I      JIS X 0201 katakana
    {{0x1B, 0x28, 0x4A}, 3},                          // ESC ( J      JIS X 0201 Roman
    {{0x1B, 0x24, 0x40}, 3},                          // ESC $ @      JIS C 6226-1978
    {{0x1B, 0x24, 0x42}, 3},                          // ESC $ B      JIS X 0208-1983
    {{0x1B, 0x24, 0x28, 0x42}, 4},                    // ESC $ ( B
    {{0x1B, 0x24, 0x28, 0x44}, 4},                    // ESC $ ( D    JIS X 0212-1990
    {{0x1B, 0x26, 0x40, 0x1B, 0x24, 0x42}, 6},        // ESC & @ ESC $ B
    {{0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42}, 7},  // ESC & @ ESC $ ( B
    {{0x1B, 0x24, 0x28, 0x4F}, 4},                    // ESC $ ( O    JIS X 0213 plane 1 (2000)
    {{0x1B, 0x24, 0x28, 0x50}, 4},                    // ESC $ ( P    JIS X 0213 plane 2
    {{0x1B, 0x24, 0x28, 0x51}, 4},                    // ESC $ ( Q    JIS X 0213 plane 1 (2004)
};

constexpr int history_size = static_cast<int>(sizeof(esc_buffer{}.history));

}  // namespace

extern "C" QOR_ICV_EXPORT void __clearbuf(esc_buffer *buf) {
    std::memset(buf->history, 0, sizeof buf->history);
    buf->fill = 0;
}

extern "C" QOR_ICV_EXPORT void __putbuf(esc_buffer *buf, int byte) {
    if (buf->fill < history_size) {
        buf->history[buf->fill++] = static_cast<uint8_t>(byte);
        return;
    }
    std::memmove(buf->history, buf->history + 1, history_size - 1);
    buf->history[history_size - 1] = static_cast<uint8_t>(byte);
}

// 0 when seq equals the history bytes that end just before the newest;
// negative when the history holds fewer than len + 1 bytes.
extern "C" QOR_ICV_EXPORT int __cmpbuf(const esc_buffer *buf, const unsigned char *seq,
                                       size_t len) {
    const long start = buf->fill < history_size ? buf->fill - static_cast<long>(len) - 1
                                                : history_size - 1 - static_cast<long>(len);
    if (start < 0) {
        return static_cast<int>(start);
    }
    return std::memcmp(buf->history + start, seq, len);
}

// Writes the hex text of the escape sequence in force through the module's
// hex writer, each byte as a continuation of the caller's kind. The cursors
// it was given advance with every byte written, also before a failure.
extern "C" QOR_ICV_EXPORT long __next_of_esc_seq(const unsigned char **in, unsigned char **out,
                                                 size_t *outleft, icv_state *st, int kind) {
    for (const esc_sequence &seq : esc_sequences) {
        if (__cmpbuf(st->esc_history, seq.bytes, seq.length) != 0) {
            continue;
        }
        long result = 0;
        for (size_t i = 0; i < seq.length; ++i) {
            result = __replace_hex(seq.bytes[i], in, out, outleft, st, kind | ICV_HEX_CONTINUATION);
            if (result == -1) {
                return -1;
            }
        }
        return result;
    }
    return 0;
}
