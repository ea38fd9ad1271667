#include "qoriconv_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "qoriconv_messages.hpp"

namespace qoriconv {
namespace {

constexpr std::size_t failed = static_cast<std::size_t>(-1);

// Output room given with every call: enough for the most that any module
// writes for n input bytes (an illegal byte as IL--XX in UTF-16 is 12 bytes;
// a character without a code as NI--XX forms with an escape sequence before
// them less than that a byte), with room for a letter held from the call
// before, a byte-order mark and an escape sequence. With this room no call
// ends for want of output room: a character that waited for room would be
// handled, and counted, twice.
constexpr std::size_t room_per_byte = 16;
constexpr std::size_t room_slack = 256;
// The most one call converts: keeps the output buffer of a large
// --buffer-size bounded.
constexpr std::size_t max_piece = std::size_t{1} << 20;
// The least a call converts after an illegal span.
constexpr std::size_t min_piece = 64;
// The most output room one replacement of an illegal unit takes (with a
// held letter before it and the escape sequences around it).
constexpr std::size_t max_replacement_room = 64;

constexpr int restore_flags =
    QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX | QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX;

int illegal_flag(policy p) {
    switch (p) {
        case policy::discard:
            return QOR_ICONV_FLAG_ILLEGAL_DISCARD;
        case policy::replace:
            return QOR_ICONV_FLAG_REPLACE_INVALID;
        case policy::hex:
            return QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX;
        case policy::fail:
            break;
    }
    return 0;
}

int unmapped_flag(policy p) {
    switch (p) {
        case policy::discard:
            return QOR_ICONV_FLAG_NON_IDENTICAL_DISCARD;
        case policy::hex:
            return QOR_ICONV_FLAG_NON_IDENTICAL_REPLACE_HEX;
        case policy::fail:
            return QOR_ICONV_FLAG_NON_IDENTICAL_FAIL;
        case policy::replace:
            break;
    }
    return 0;
}

void report_system_error(const std::string &name, const char *what, int error) {
    std::fprintf(messages(), "qoriconv: %s: %s: %s\n", name.c_str(), what, std::strerror(error));
}

std::string hex_bytes(const unsigned char *p, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%s%02X", i == 0 ? "" : " ", p[i]);
        text += hex;
    }
    return text;
}

// The line feeds in n bytes, in UTF-16 the units 0x000A in the given byte
// order (p at a unit boundary), eight bytes at a time: lanes that equal the
// line feed become 1 in a lane-wide counter, summed every 255 words.
std::uint64_t count_line_feeds(const unsigned char *p, std::size_t n, bool utf16, bool big_endian) {
    const std::uint64_t ones = utf16 ? 0x0001000100010001u : 0x0101010101010101u;
    const std::uint64_t low = utf16 ? 0x7FFF7FFF7FFF7FFFu : 0x7F7F7F7F7F7F7F7Fu;
    const std::uint64_t lf = utf16 && big_endian ? 0x0A000A000A000A00u : 0x0Au * ones;
    const unsigned lane_bits = utf16 ? 16 : 8;
    std::uint64_t total = 0;
    std::size_t i = 0;
    while (n - i >= 8) {
        std::uint64_t lanes = 0;  // per lane, the line feeds of up to 255 words
        for (int k = 0; k < 255 && n - i >= 8; ++k, i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (utf16 && big_endian) {
                w = ((w & 0x00FF00FF00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FF00FF00FFu);
                w ^= 0x000A000A000A000Au;
            } else {
                w ^= lf;
            }
            // A lane is zero exactly where it held the line feed.
            const std::uint64_t nonzero = (((w & low) + low) | w) & ~low;
            lanes += (~nonzero & ~low) >> (lane_bits - 1);
        }
        // Sum of the lanes: each is at most 255.
        for (; lanes != 0; lanes >>= lane_bits) {
            total += lanes & (utf16 ? 0xFFFFu : 0xFFu);
        }
    }
    const std::size_t step = utf16 ? 2 : 1;
    const std::size_t at = big_endian ? 1 : 0;
    for (; i + step <= n; i += step) {
        total += p[i + (utf16 ? at : 0)] == '\n' && (!utf16 || p[i + 1 - at] == 0) ? 1 : 0;
    }
    return total;
}

// Where a failure lies in one input: the byte offset from its start and,
// for an input that cannot be read again (a pipe), the number of line feeds
// before it. A regular file is read again for its line feeds when a message
// needs them.
struct position {
    std::uint64_t offset = 0;
    std::uint64_t line_feeds = 0;
    bool counting = true;

    // bytes start at a character boundary.
    void advance(const unsigned char *bytes, std::size_t n, bool utf16, bool big_endian) {
        offset += n;
        if (counting) {
            line_feeds += count_line_feeds(bytes, n, utf16, big_endian);
        }
    }

    // The line of the offset: 1 and the line feeds before it.
    std::uint64_t line(int fd, bool utf16, bool big_endian) const {
        if (counting) {
            return line_feeds + 1;
        }
        std::uint64_t feeds = 0;
        std::vector<unsigned char> block(64 * 1024);
        for (std::uint64_t at = 0; at < offset;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), offset - at));
            const ssize_t n = ::pread(fd, block.data(), want, static_cast<off_t>(at));
            if (n <= 0) {
                break;
            }
            feeds += count_line_feeds(block.data(), static_cast<std::size_t>(n), utf16, big_endian);
            at += static_cast<std::uint64_t>(n);
        }
        return feeds + 1;
    }
};

struct call_result {
    std::size_t consumed = 0;
    int error = 0;  // 0 on success, -1 when the output could not be written
};

class driver {
  public:
    driver(qor_iconv_t cd, const stream_settings &settings, output &out, tally &counts)
        : cd_(cd),
          settings_(settings),
          out_(out),
          counts_(counts),
          base_flags_(settings.other_flags | unmapped_flag(settings.unmapped) |
                      (settings.illegal == policy::replace ? 0 : illegal_flag(settings.illegal))) {
        int flags = 0;
        qor_iconvctl(cd_, QOR_ICONV_CTL_GET_FLAGS, &flags);
        flags_ = flags;
        if (settings.utf16_order != 0) {
            text_started_ = true;
            big_endian_ = settings.utf16_order == 2;
        }
    }

    int convert(const input_file &in);

  private:
    call_result call(const unsigned char *p, std::size_t n, int flags,
                     std::size_t room = std::numeric_limits<std::size_t>::max());
    void set_flags(int flags);
    // Where the bytes read so far may be cut while more can follow: a hex
    // form is restored only when it lies in one call, so under hex restore
    // the start of a form that the bytes read so far cut waits for the next
    // read.
    std::size_t form_boundary(const unsigned char *data, std::size_t size) const;
    bool form_start_at(const unsigned char *data, std::size_t size, std::size_t at) const;
    bool restoring() const { return (settings_.other_flags & restore_flags) != 0; }

    int available(const unsigned char *data, std::size_t size, bool end, std::size_t &pos,
                  position &at);
    int illegal(const unsigned char *data, std::size_t size, bool end, std::size_t &pos,
                position &at, bool &wait);
    int cut_at_end(const unsigned char *data, std::size_t n, position &at);
    bool write_hex_text(const unsigned char *bytes, std::size_t n);
    void learn_byte_order(const unsigned char *data, std::size_t size);
    void advance(position &at, const unsigned char *p, std::size_t n) {
        at.advance(p, n, settings_.utf16_input, big_endian_);
    }
    void report(const char *what, const position &at, const std::string &bytes) const {
        if (settings_.meter != nullptr) {
            settings_.meter->clear();
        }
        const std::uint64_t line = at.line(fd_, settings_.utf16_input, big_endian_);
        std::fprintf(messages(), "qoriconv: %s: %s at byte %llu (line %llu): %s\n", name_.c_str(),
                     what, static_cast<unsigned long long>(at.offset),
                     static_cast<unsigned long long>(line), bytes.c_str());
    }

    qor_iconv_t cd_;
    const stream_settings &settings_;
    output &out_;
    tally &counts_;
    const int base_flags_;       // flags of every call but those that apply the illegal policy
    int flags_ = 0;              // the flag word the conversion has now
    qor_iconv_report last_{};    // what the last call met
    std::size_t stop_span_ = 1;  // the illegal span at which the last call stopped
    std::size_t piece_limit_ = max_piece;  // the most the next call converts
    bool text_started_ = false;            // the text's first bytes have been seen
    bool big_endian_ = false;              // UTF-16 input: its byte order
    std::string name_;                     // of the input being read
    int fd_ = -1;                          // the input being read
};

// Whether data[at, size) is the start of a hex form that the conversion
// restores: "IL--XX" or "NI--XX" (upper-case hex digits), in UTF-16 input one
// unit a character.
bool driver::form_start_at(const unsigned char *data, std::size_t size, std::size_t at) const {
    const std::size_t width = settings_.utf16_input ? 2 : 1;
    const auto character = [&](std::size_t i) -> int {
        const unsigned char *p = data + at + i * width;
        if (width == 1) {
            return *p;
        }
        const unsigned unit = big_endian_ ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
        return unit < 0x80 ? static_cast<int>(unit) : -1;
    };
    const std::size_t have = (size - at) / width;
    if (have == 0) {
        return false;  // half a unit: the module leaves it for the next call
    }
    const int first = character(0);
    const bool il = first == 'I' && (settings_.other_flags & QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX);
    const bool ni =
        first == 'N' && (settings_.other_flags & QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX);
    if (!il && !ni) {
        return false;
    }
    for (std::size_t i = 1; i < std::min<std::size_t>(have, 6); ++i) {
        const int c = character(i);
        const bool fits = i == 1  ? c == (il ? 'L' : 'I')
                          : i < 4 ? c == '-'
                                  : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (!fits) {
            return false;
        }
    }
    return true;
}

std::size_t driver::form_boundary(const unsigned char *data, std::size_t size) const {
    if (!restoring()) {
        return size;
    }
    const std::size_t form = settings_.utf16_input ? 12 : 6;
    for (std::size_t at = size < form ? 0 : size - form + 1; at < size; ++at) {
        if (form_start_at(data, size, at)) {
            return at;
        }
    }
    return size;
}

void driver::set_flags(int flags) {
    if (flags != flags_ && qor_iconvctl(cd_, QOR_ICONV_CTL_SET_FLAGS, &flags) != -1) {
        flags_ = flags;
    }
}

call_result driver::call(const unsigned char *p, std::size_t n, int flags, std::size_t room) {
    set_flags(flags);
    const bool limited = room != std::numeric_limits<std::size_t>::max();
    if (!limited) {
        room = n * room_per_byte + room_slack;
    }
    call_result result;
    char *in = reinterpret_cast<char *>(const_cast<unsigned char *>(p));
    std::size_t left = n;
    for (;;) {
        if (!out_.reserve(room)) {
            result.error = -1;
            return result;
        }
        char *to = reinterpret_cast<char *>(out_.space());
        std::size_t outleft = room;
        const std::size_t r = qor_iconv(cd_, &in, &left, &to, &outleft);
        const int error = errno;
        out_.commit(room - outleft);
        result.consumed = n - left;
        result.error = r == failed ? error : 0;
        // What the call got past goes into the counts, whatever its flags:
        // the unmapped characters by the policy for them.
        if (qor_iconv_get_report(cd_, &last_) != 0) {
            last_ = qor_iconv_report{};
        }
        const std::uint64_t unmapped = last_.unmapped;
        (settings_.unmapped == policy::discard ? counts_.unmapped_dropped
         : settings_.unmapped == policy::hex   ? counts_.unmapped_hex
                                               : counts_.unmapped_replaced) += unmapped;
        counts_.substituted += last_.substituted;
        (settings_.illegal == policy::discard ? counts_.illegal_dropped
         : settings_.illegal == policy::hex   ? counts_.illegal_hex
                                              : counts_.illegal_replaced) +=
            last_.illegal + last_.truncated;
        // Only an estimate of the room that was too small makes this
        // happen: more room, and on from where the call stopped.
        if (result.error != E2BIG || limited) {
            break;
        }
        room *= 2;
    }
    return result;
}

void driver::learn_byte_order(const unsigned char *data, std::size_t size) {
    if (!text_started_ && size >= 2) {
        text_started_ = true;
        big_endian_ = data[0] == 0xFE && data[1] == 0xFF;
    }
}

int driver::convert(const input_file &in) {
    name_ = in.name;
    fd_ = in.fd;
    const std::size_t block = settings_.buffer_size;
    std::size_t capacity = block + 256;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[capacity]);
    std::size_t held = 0;  // bytes carried over from the previous read
    position at;
    struct stat file;
    at.counting = !in.part && (::fstat(in.fd, &file) != 0 || !S_ISREG(file.st_mode) ||
                               ::lseek(in.fd, 0, SEEK_CUR) != 0);
    at.offset = in.part ? in.begin : 0;
    if (settings_.meter != nullptr) {
        settings_.meter->start(in.name, at.counting ? 0 : static_cast<std::uint64_t>(file.st_size));
    }
    for (;;) {
        if (held + block > capacity) {
            capacity = held + block;
            std::unique_ptr<unsigned char[]> larger(new unsigned char[capacity]);
            std::memcpy(larger.get(), buffer.get(), held);
            buffer = std::move(larger);
        }
        ssize_t n = 0;
        do {
            if (in.part) {
                const std::uint64_t done = at.offset + held - in.begin;
                n = ::pread(
                    in.fd, buffer.get() + held,
                    static_cast<std::size_t>(std::min<std::uint64_t>(block, in.length - done)),
                    static_cast<off_t>(in.begin + done));
            } else {
                n = ::read(in.fd, buffer.get() + held, block);
            }
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            const int error = errno;
            if (settings_.meter != nullptr) {
                settings_.meter->clear();
            }
            report_system_error(in.name, "read error", error);
            return exit_failure;
        }
        if (settings_.meter != nullptr) {
            settings_.meter->advance(static_cast<std::uint64_t>(n));
        }
        const bool end = n == 0;
        const std::size_t size = held + static_cast<std::size_t>(n);
        if (settings_.utf16_input) {
            learn_byte_order(buffer.get(), size);
        }
        std::size_t pos = 0;
        if (const int status = available(buffer.get(), size, end, pos, at);
            status != exit_ok || end) {
            return status;
        }
        held = size - pos;
        std::memmove(buffer.get(), buffer.get() + pos, held);
    }
}

// Converts data[pos, size) as far as it can be converted now, moving pos.
int driver::available(const unsigned char *data, std::size_t size, bool end, std::size_t &pos,
                      position &at) {
    while (pos < size) {
        const std::size_t stop = end ? size : form_boundary(data, size);
        if (stop <= pos) {
            return exit_ok;
        }
        const std::size_t piece = std::min(stop - pos, piece_limit_);
        const std::size_t piece_end = pos + piece;
        // The room first, so that what the call writes stays in the buffer.
        if (!out_.reserve(piece * room_per_byte + room_slack)) {
            return exit_failure;
        }
        const call_result r = call(data + pos, piece, base_flags_);
        if (r.error == -1) {
            return exit_failure;
        }
        advance(at, data + pos, r.consumed);
        pos += r.consumed;
        if (!out_.flush_if_full()) {
            return exit_failure;
        }
        // A call may look at all of its input before it converts any: after a
        // fault the pieces start small and double, so that input with a
        // fault every few bytes costs no more a byte than clean input.
        piece_limit_ = std::min(piece_limit_ * 2, max_piece);
        switch (r.error) {
            case 0:
                continue;
            case EINVAL:
                // The module stopped at a character cut by the end of the
                // call: more input completes it, or the input ends inside it.
                if (piece_end < stop) {
                    continue;  // the call's piece ended before the bytes read
                }
                if (!end) {
                    return exit_ok;
                }
                {
                    const std::size_t cut = pos;
                    pos = size;
                    return cut_at_end(data + cut, size - cut, at);
                }
            case EILSEQ: {
                // The report may name a fault that the call got past
                // before it stopped: only one at the stop counts here.
                if (const qor_iconv_fault &u = last_.first_unmapped;
                    settings_.unmapped == policy::fail && u.kind == QOR_ICONV_FAULT_UNMAPPED &&
                    u.offset == r.consumed) {
                    report(settings_.decoding ? "code without a character"
                                              : "character without a code",
                           at,
                           hex_bytes(data + pos, std::clamp<std::size_t>(u.length, 1, size - pos)));
                    return exit_conversion_error;
                }
                stop_span_ =
                    last_.first.kind == QOR_ICONV_FAULT_ILLEGAL && last_.first.offset == r.consumed
                        ? last_.first.length
                        : 1;
                piece_limit_ = min_piece;
                bool wait = false;
                if (const int status = illegal(data, size, end, pos, at, wait);
                    status != exit_ok || wait) {
                    return status;  // a failure, or the bytes that decide are still to come
                }
                continue;
            }
            default:
                report("conversion failed", at, std::strerror(r.error));
                return exit_failure;
        }
    }
    return exit_ok;
}

// A call failed with EILSEQ at data[pos], at an illegal span: the policy is
// fail or replace (the module drops an illegal span or writes it as hex
// text itself, and leaves a character cut by the end of a call under either).
int driver::illegal(const unsigned char *data, std::size_t size, bool end, std::size_t &pos,
                    position &at, bool &wait) {
    const policy p = settings_.illegal;
    if (p == policy::fail) {
        const std::size_t span = std::clamp<std::size_t>(stop_span_, 1, size - pos);
        report("illegal input", at, hex_bytes(data + pos, span));
        return exit_conversion_error;
    }
    // The bytes that decide: the shortest run from pos that a strict call
    // finds illegal (shorter runs may still be a character cut short). The
    // replacement is applied to that run alone, so that it never sees a
    // character that the end of the bytes read so far cuts.
    std::size_t decide = 0;
    for (std::size_t j = 1; pos + j <= size; ++j) {
        const call_result r = call(data + pos, j, base_flags_);
        if (r.error == -1) {
            return exit_failure;
        }
        if (r.consumed > 0) {
            advance(at, data + pos, r.consumed);
            pos += r.consumed;
            return exit_ok;
        }
        if (r.error == EILSEQ) {
            decide = j;
            break;
        }
    }
    if (decide == 0) {
        if (end) {
            const std::size_t cut = pos;
            pos = size;
            return cut_at_end(data + cut, size - cut, at);
        }
        wait = true;
        return exit_ok;
    }
    // A replacement with more room after it would go on to a character cut
    // by the end of the run and replace it too: the output room is the least
    // that takes one replacement.
    const int flags = base_flags_ | QOR_ICONV_FLAG_REPLACE_INVALID;
    call_result r;
    for (std::size_t room = 1; room <= max_replacement_room && r.consumed == 0; ++room) {
        r = call(data + pos, decide, flags, room);
        if (r.error == -1) {
            return exit_failure;
        }
    }
    if (r.consumed == 0) {
        report("conversion failed", at, hex_bytes(data + pos, decide));
        return exit_failure;
    }
    advance(at, data + pos, r.consumed);
    pos += r.consumed;
    return exit_ok;
}

// The input ends inside a character: data[0, n).
int driver::cut_at_end(const unsigned char *data, std::size_t n, position &at) {
    switch (settings_.illegal) {
        case policy::fail:
            report("incomplete character at end of input", at, hex_bytes(data, n));
            return exit_conversion_error;
        case policy::discard:
            ++counts_.illegal_dropped;
            return exit_ok;
        case policy::replace: {
            // The call's report counts the replacement.
            const call_result r = call(data, n, base_flags_ | QOR_ICONV_FLAG_REPLACE_INVALID);
            return r.error == -1 ? exit_failure : exit_ok;
        }
        case policy::hex:
            ++counts_.illegal_hex;
            return write_hex_text(data, n) ? exit_ok : exit_failure;
    }
    return exit_ok;
}

// Writes IL--XX for each byte: the text goes through the conversion as
// input, so that it comes out in the output's encoding (after the escape
// sequence that ISO-2022-JP-2004 output needs), never restored itself.
bool driver::write_hex_text(const unsigned char *bytes, std::size_t n) {
    std::string text = settings_.iso2022jp_input ? "\x1b(B" : "";
    for (std::size_t i = 0; i < n; ++i) {
        char form[8];
        std::snprintf(form, sizeof form, "IL--%02X", bytes[i]);
        text += form;
    }
    if (settings_.utf16_input) {
        std::string units;
        for (const char c : text) {
            units += big_endian_ ? std::string{'\0', c} : std::string{c, '\0'};
        }
        text = units;
    }
    qor_iconv_state before{};
    qor_iconv_get_state(cd_, &before);
    const call_result r = call(reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                               base_flags_ & ~restore_flags);
    if (settings_.iso2022jp_input) {
        qor_iconv_set_state(cd_, &before);  // the set in force before the text
    }
    return r.error != -1;
}

// The reset request with output room, retried with more room after E2BIG.
bool finish_conversion(qor_iconv_t cd, output &out) {
    for (std::size_t room = 256;; room *= 2) {
        if (!out.reserve(room)) {
            return false;
        }
        char *to = reinterpret_cast<char *>(out.space());
        std::size_t left = room;
        const std::size_t result = qor_iconv(cd, nullptr, nullptr, &to, &left);
        const int error = errno;
        out.commit(room - left);
        if (result != failed) {
            return true;
        }
        if (error != E2BIG) {
            report_system_error("(conversion)", "cannot finish", error);
            return false;
        }
    }
}

}  // namespace

int convert_inputs(qor_iconv_t cd, const std::vector<input_file> &inputs,
                   const stream_settings &settings, output &out, tally &counts) {
    driver d(cd, settings, out, counts);
    int status = exit_ok;
    for (const input_file &in : inputs) {
        status = d.convert(in);
        if (status != exit_ok) {
            break;
        }
    }
    if ((status == exit_ok || status == exit_conversion_error) && !finish_conversion(cd, out)) {
        status = exit_failure;
    }
    if (!out.finish()) {
        status = exit_failure;
    }
    return status;
}

bool start_with_byte_order_mark(qor_iconv_t cd, output &out) {
    char space = ' ';
    char *in = &space;
    std::size_t inleft = 1;
    char written[8];
    char *to = written;
    std::size_t left = sizeof written;
    const bool converted = qor_iconv(cd, &in, &inleft, &to, &left) != failed;
    const std::string_view got(written, sizeof written - left);
    if (converted &&
        (got == std::string_view("\xFF\xFE \0", 4) || got == std::string_view("\xFE\xFF\0 ", 4))) {
        if (!out.reserve(2)) {
            return false;
        }
        std::memcpy(out.space(), written, 2);
        out.commit(2);
        return true;
    }
    // Not the expected shape: start afresh, as if nothing had been tried.
    qor_iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return true;
}

}  // namespace qoriconv
