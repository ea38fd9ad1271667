// Fuzz target: the common library's escape-sequence history and its writers
// for byte output, linked as a module with byte output would link them: its
// __replace_hex and __replace_invalid lead to the single-byte writers.
//
// Input: operations until it ends, each a code byte and its operands. A
// model of the history (the last 8 bytes put) and of every writer's output
// judges each call; the writers get output blocks of exactly the room
// chosen, so AddressSanitizer catches a store past it.
#include <qor/icv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "fuzz_check.h"

// ---- the converter unit of a byte-output module ---------------------------

extern "C" icv_state *_icv_open_attr(int flags, void *) {
    icv_state *st = __icv_open_attr(flags);
    if (st != ICV_OPEN_FAILED) {
        st->replacement_char = '?';
    }
    return st;
}
extern "C" size_t _icv_iconv(icv_state *, const unsigned char **, size_t *, unsigned char **,
                             size_t *) {
    return 0;
}
extern "C" long __replace_hex(int byte, const unsigned char **in, unsigned char **out,
                              size_t *outleft, icv_state *st, int kind) {
    return __replace_hex_ascii(byte, in, out, outleft, st, kind);
}
extern "C" long __replace_invalid(const unsigned char **, unsigned char **out, size_t *outleft,
                                  icv_state *st) {
    return __replace_invalid_ascii(out, outleft, st);
}

namespace {

using qor_fuzz::block;
using qor_fuzz::reader;
using bytes = std::vector<unsigned char>;

const bytes sequences[] = {
    {0x1B, 0x28, 0x42},
    {0x1B, 0x28, 0x49},
    {0x1B, 0x28, 0x4A},
    {0x1B, 0x24, 0x40},
    {0x1B, 0x24, 0x42},
    {0x1B, 0x24, 0x28, 0x42},
    {0x1B, 0x24, 0x28, 0x44},
    {0x1B, 0x26, 0x40, 0x1B, 0x24, 0x42},
    {0x1B, 0x26, 0x40, 0x1B, 0x24, 0x28, 0x42},
    {0x1B, 0x24, 0x28, 0x4F},
    {0x1B, 0x24, 0x28, 0x50},
    {0x1B, 0x24, 0x28, 0x51},
};

// The history as a plain list of the last 8 bytes put.
struct history_model {
    std::deque<unsigned char> last;

    void put(int byte) {
        last.push_back(static_cast<unsigned char>(byte));
        if (last.size() > 8) {
            last.pop_front();
        }
    }
    // Where a sequence of len bytes ending just before the newest starts.
    long start(size_t len) const {
        return static_cast<long>(last.size()) - 1 - static_cast<long>(len);
    }
    bool ends_with(const bytes &seq) const {
        const long s = start(seq.size());
        if (s < 0) {
            return false;
        }
        for (size_t i = 0; i < seq.size(); ++i) {
            if (last[static_cast<size_t>(s) + i] != seq[i]) {
                return false;
            }
        }
        return true;
    }
    const bytes *in_force() const {
        for (const bytes &seq : sequences) {
            if (ends_with(seq)) {
                return &seq;
            }
        }
        return nullptr;
    }
};

bytes hex_text(int byte, int kind) {
    static const char digits[] = "0123456789ABCDEF";
    const unsigned b = static_cast<unsigned>(byte) & 0xFF;
    const bool ni = (kind & ~ICV_HEX_CONTINUATION) != 0;
    return {static_cast<unsigned char>(ni ? 'N' : 'I'),
            static_cast<unsigned char>(ni ? 'I' : 'L'),
            '-',
            '-',
            static_cast<unsigned char>(digits[b >> 4]),
            static_cast<unsigned char>(digits[b & 0xF])};
}

void append(bytes &to, const bytes &what) {
    to.insert(to.end(), what.begin(), what.end());
}

struct fixture {
    icv_state *st;
    esc_buffer history;
    history_model model;

    void check_history() const {
        FUZZ_CHECK(history.fill >= 0 && history.fill <= 8);
        FUZZ_CHECK(static_cast<size_t>(history.fill) == model.last.size());
        for (size_t i = 0; i < model.last.size(); ++i) {
            FUZZ_CHECK(history.history[i] == model.last[i]);
        }
    }
};

// Runs an all-or-nothing writer into exactly room bytes and checks it
// against the expected bytes.
template <class Call>
void check_writer(size_t room, const bytes &expected, Call call) {
    block out(room);
    unsigned char *op = out.bytes.get();
    size_t outleft = room;
    errno = 0;
    const long r = call(&op, &outleft);
    if (expected.size() <= room) {
        FUZZ_CHECK(r == 0);
        FUZZ_CHECK(op == out.bytes.get() + expected.size() && outleft == room - expected.size());
        FUZZ_CHECK(same_bytes(out.bytes.get(), expected.data(), expected.size()));
    } else {
        FUZZ_CHECK(r == -1 && errno == E2BIG);
        FUZZ_CHECK(op == out.bytes.get() && outleft == room);
    }
}

void step(fixture &f, reader &rd) {
    const unsigned char dummy_input[1] = {0};
    const unsigned char *ip = dummy_input + 1;
    const unsigned op = rd.byte() % 8;
    switch (op) {
        case 0:
            __clearbuf(&f.history);
            f.model.last.clear();
            for (unsigned char b : f.history.history) {
                FUZZ_CHECK(b == 0);
            }
            break;
        case 1: {
            const int b = static_cast<int>(rd.word(4));
            __putbuf(&f.history, b);
            f.model.put(b);
            break;
        }
        case 2: {
            const size_t len = rd.byte() % 16;
            block seq(len);
            for (size_t i = 0; i < len; ++i) {
                seq.bytes[i] = static_cast<unsigned char>(rd.byte());
            }
            const int r = __cmpbuf(&f.history, seq.bytes.get(), len);
            const long start = f.model.start(len);
            if (start < 0) {
                FUZZ_CHECK(r == start);
            } else {
                const int expected =
                    std::memcmp(bytes(f.model.last.begin(), f.model.last.end()).data() + start,
                                seq.bytes.get(), len);
                FUZZ_CHECK((r == 0) == (expected == 0) && (r < 0) == (expected < 0));
            }
            break;
        }
        case 3: {  // the prefix alone: its cursors stand after what was written
            const int kind = static_cast<int>(rd.byte() & 0x01);
            const size_t room = rd.byte() % 64;
            const bytes *seq = f.model.in_force();
            bytes expected;
            if (seq != nullptr) {
                for (unsigned char b : *seq) {
                    append(expected, hex_text(b, kind));
                }
            }
            f.st->esc_history = &f.history;
            block out(room);
            unsigned char *o = out.bytes.get();
            size_t outleft = room;
            errno = 0;
            const long r = __next_of_esc_seq(&ip, &o, &outleft, f.st, kind);
            const size_t written = static_cast<size_t>(o - out.bytes.get());
            FUZZ_CHECK(written + outleft == room && written <= expected.size());
            FUZZ_CHECK(std::equal(out.bytes.get(), o, expected.begin()));
            if (expected.size() <= room) {
                FUZZ_CHECK(r == 0 && written == expected.size());
            } else {
                FUZZ_CHECK(r == -1 && errno == E2BIG && written % 6 == 0 && written + 6 > room);
            }
            break;
        }
        case 4: {
            const int byte = static_cast<int>(rd.word(4));
            const int kind = static_cast<int>(rd.byte()) - 8;
            const size_t room = rd.byte() % 72;
            const bool with_history = (rd.byte() & 1) != 0;
            f.st->esc_history = with_history ? &f.history : nullptr;
            bytes expected;
            if (with_history && (kind & ICV_HEX_CONTINUATION) == 0) {
                if (const bytes *seq = f.model.in_force()) {
                    for (unsigned char b : *seq) {
                        append(expected, hex_text(b, kind | ICV_HEX_CONTINUATION));
                    }
                }
            }
            append(expected, hex_text(byte, kind));
            check_writer(room, expected, [&](unsigned char **o, size_t *left) {
                return __replace_hex_ascii(byte, &ip, o, left, f.st, kind);
            });
            break;
        }
        case 5: {
            const int byte = static_cast<int>(rd.word(4));
            const int kind = static_cast<int>(rd.byte()) - 8;
            f.st->shift_state = rd.byte() % 4;
            const size_t room = rd.byte() % 16;
            bytes expected;
            if (f.st->shift_state != 0) {
                expected = {0x1B, 0x28, 0x4A};
            }
            append(expected, hex_text(byte, kind));
            check_writer(room, expected, [&](unsigned char **o, size_t *left) {
                return __replace_hex_iso2022jp(byte, &ip, o, left, f.st, kind);
            });
            FUZZ_CHECK(ip == dummy_input + 1);
            break;
        }
        case 6: {
            const uint32_t c = rd.word(4) >> (rd.byte() % 32);
            f.st->replacement_char = c;
            const size_t room = rd.byte() % 5;
            bytes expected;
            if (c <= 0xFF) {
                expected = {static_cast<unsigned char>(c)};
            } else if (c <= 0xFFFF) {
                expected = {static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)};
            } else {
                expected = {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                            static_cast<unsigned char>(c)};
            }
            const uint64_t before = f.st->non_identical_count;
            check_writer(room, expected, [&](unsigned char **o, size_t *left) {
                return __replace_invalid_ascii(o, left, f.st);
            });
            FUZZ_CHECK(f.st->non_identical_count == before + 1);
            break;
        }
        case 7: {
            const uint32_t c = rd.word(4) >> (rd.byte() % 32);
            f.st->replacement_char = c;
            f.st->shift_state = rd.byte() % 4;
            const size_t room = rd.byte() % 7;
            bytes expected;
            if (c < 0x7F) {
                if (f.st->shift_state != 0) {
                    expected = {0x1B, 0x28, 0x4A};
                }
                expected.push_back(static_cast<unsigned char>(c));
            } else if (c >= 0x100) {
                if (f.st->shift_state != 1) {
                    expected = {0x1B, 0x24, 0x42};
                }
                expected.push_back(static_cast<unsigned char>(c >> 8));
                expected.push_back(static_cast<unsigned char>(c));
            }
            const uint64_t before = f.st->non_identical_count;
            const uint32_t shift = f.st->shift_state;
            check_writer(room, expected, [&](unsigned char **o, size_t *left) {
                return __replace_invalid_iso2022jp(o, left, f.st);
            });
            FUZZ_CHECK(f.st->non_identical_count == before + 1 && f.st->shift_state == shift);
            break;
        }
    }
    f.check_history();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fixture f{__icv_open_attr(0), {}, {}};
    FUZZ_CHECK(f.st != ICV_OPEN_FAILED);
    __clearbuf(&f.history);
    reader rd{data, size};
    while (rd.has(1)) {
        step(f, rd);
    }
    _icv_close(f.st);
    return 0;
}
