#include "qoriconv_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "qoriconv_boundary.hpp"

namespace qoriconv {
namespace {

constexpr std::size_t failed = static_cast<std::size_t>(-1);

void report_system_error(const std::string &name, const char *what, int error) {
    std::fprintf(stderr, "qoriconv: %s: %s: %s\n", name.c_str(), what, std::strerror(error));
}

// An input file and the position of the first byte not yet converted.
class input {
  public:
    explicit input(const std::string &path)
        : name_(path == "-" ? "(standard input)" : path),
          fd_(path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
          open_error_(fd_ < 0 ? errno : 0),
          owned_(path != "-") {}
    input(const input &) = delete;
    input &operator=(const input &) = delete;
    ~input() {
        if (owned_ && fd_ >= 0) {
            ::close(fd_);
        }
    }

    bool is_open() const { return fd_ >= 0; }
    int open_error() const { return open_error_; }
    const std::string &name() const { return name_; }

    // Reads up to size bytes; 0 at the end of the input, -1 on error.
    long read(unsigned char *into, std::size_t size) {
        for (;;) {
            const ssize_t n = ::read(fd_, into, size);
            if (n >= 0 || errno != EINTR) {
                return n;
            }
        }
    }

  private:
    std::string name_;
    int fd_;
    int open_error_;
    bool owned_;
};

// The form of the whole text: for UTF-16 its byte order, which a mark at
// its start sets.
struct text_form {
    bool utf16 = false;
    bool utf8 = false;
    bool module_delimits = false;  // see stream_settings
    bool big_endian = false;
    bool started = false;  // UTF-16: the first unit has been seen

    // Takes the byte order from the text's first unit.
    void learn(std::span<const unsigned char> data) {
        if (utf16 && !started && data.size() >= 2) {
            started = true;
            big_endian = data[0] == 0xFE && data[1] == 0xFF;
        }
    }
};

// Where a failure lies in one input: the byte offset from its start and the
// number of line feeds before it.
struct position {
    std::uint64_t offset = 0;
    std::uint64_t line_feeds = 0;

    // bytes start at a character boundary.
    void advance(std::span<const unsigned char> bytes, const text_form &form) {
        offset += bytes.size();
        if (!form.utf16) {
            line_feeds += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
            return;
        }
        const std::size_t lf = form.big_endian ? 1 : 0;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            line_feeds += bytes[i + lf] == '\n' && bytes[i + 1 - lf] == 0 ? 1 : 0;
        }
    }
};

void report_conversion_error(const std::string &name, int error, const position &at,
                             std::span<const unsigned char> rest, const text_form &form) {
    const char *what = "conversion failed";
    std::size_t shown = 0;
    if (error == EILSEQ) {
        what = "illegal input";
        if (form.utf16) {
            shown = 2;  // the unit
        } else if (form.utf8) {
            shown = rest.empty() ? 0 : utf8_unit_length(rest);  // the maximal subpart
        } else {
            // A lead byte fails together with the trail byte it cannot take.
            shown =
                !form.module_delimits && !rest.empty() && is_lead_byte(rest[0]) && rest.size() > 1
                    ? 2
                    : 1;
        }
    } else if (error == EINVAL) {
        what = "incomplete character at end of input";
        shown = form.utf16 || form.utf8 ? rest.size() : 1;
    }
    std::string bytes;
    for (std::size_t i = 0; i < std::min(shown, rest.size()); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%s%02X", i == 0 ? "" : " ", rest[i]);
        bytes += hex;
    }
    if (shown == 0) {
        bytes = std::strerror(error);
    }
    std::fprintf(stderr, "qoriconv: %s: %s at byte %llu (line %llu): %s\n", name.c_str(), what,
                 static_cast<unsigned long long>(at.offset),
                 static_cast<unsigned long long>(at.line_feeds + 1), bytes.c_str());
}

// Converts all of chunk, flushing the output whenever it is full. Returns 0,
// or the errno of the failure with *consumed set to the bytes converted
// before it; -1 when the output could not be written.
int convert_chunk(qor_iconv_t cd, std::span<unsigned char> chunk, output &out,
                  std::size_t *consumed, std::size_t *non_identical) {
    char *in = reinterpret_cast<char *>(chunk.data());
    std::size_t inleft = chunk.size();
    while (inleft > 0) {
        char *to = out.space();
        std::size_t outleft = out.space_left();
        const std::size_t room = outleft;
        const std::size_t result = qor_iconv(cd, &in, &inleft, &to, &outleft);
        const int error = errno;
        out.commit(room - outleft);
        if (result != failed) {
            *non_identical = qor_iconv_non_identical_total(cd);
            break;
        }
        if (error != E2BIG) {
            *consumed = chunk.size() - inleft;
            return error;
        }
        if (out.empty()) {
            out.grow();  // one character needs more than the whole buffer
        } else if (!out.flush()) {
            return -1;
        }
    }
    return 0;
}

int convert_input(qor_iconv_t cd, input &in, const stream_settings &settings, text_form &form,
                  output &out, std::size_t *non_identical) {
    std::vector<unsigned char> buffer;
    std::size_t held = 0;  // bytes carried over from the previous read
    position at;
    for (;;) {
        buffer.resize(held + settings.buffer_size);
        const long n = in.read(buffer.data() + held, settings.buffer_size);
        if (n < 0) {
            report_system_error(in.name(), "read error", errno);
            return exit_failure;
        }
        const bool end = n == 0;
        const std::size_t size = held + static_cast<std::size_t>(n);
        const std::span<unsigned char> data(buffer.data(), size);
        // Only at the end of the input may the converter see a lead byte
        // without its trail byte, half a unit or pair, a UTF-8 sequence or a
        // hex form cut short.
        form.learn(data);
        std::size_t ready = size;
        if (!end) {
            ready = form.utf8 ? convertible_prefix_utf8(data, settings.flags)
                    : form.utf16
                        ? form.started
                              ? convertible_prefix_utf16(data, form.big_endian, settings.flags)
                              : 0
                    : !form.module_delimits ? convertible_prefix(data, settings.flags)
                    // A cut character would be replaced rather than wait: the
                    // converter sees the input up to a line end or another
                    // control byte, and a read without one waits for more.
                    : (settings.flags & QOR_ICONV_FLAG_REPLACE_INVALID) != 0
                        ? prefix_to_last_control(data)
                        : convertible_prefix_hex(data, settings.flags);
        }
        if (ready > 0) {
            std::size_t consumed = 0;
            const int error = convert_chunk(cd, data.first(ready), out, &consumed, non_identical);
            if (error == -1) {
                return exit_failure;
            }
            if (error == EINVAL && !end && form.module_delimits) {
                ready = consumed;  // the cut character waits for the next read
            } else if (error != 0) {
                if (!out.flush()) {
                    return exit_failure;
                }
                at.advance(data.first(consumed), form);
                report_conversion_error(in.name(), error, at, data.subspan(consumed), form);
                return exit_conversion_error;
            }
            at.advance(data.first(ready), form);
        }
        if (end) {
            return exit_ok;
        }
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(ready), data.end(), buffer.begin());
        held = size - ready;
    }
}

}  // namespace

output::output(int fd, std::string name, std::size_t capacity)
    : fd_(fd), name_(std::move(name)), buffer_(capacity) {}

bool output::flush() {
    if (failed_) {
        return false;
    }
    std::size_t done = 0;
    while (done < used_) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            report_system_error(name_, "write error", errno);
            failed_ = true;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    used_ = 0;
    return true;
}

bool output::finish(bool close_fd) {
    bool ok = flush();
    if (close_fd && ::close(fd_) != 0 && ok) {
        report_system_error(name_, "write error", errno);
        ok = false;
    }
    return ok;
}

namespace {

// The reset request with output room, retried with more room after E2BIG.
bool finish_conversion(qor_iconv_t cd, output &out) {
    for (;;) {
        char *to = out.space();
        std::size_t left = out.space_left();
        const std::size_t room = left;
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
        if (out.empty()) {
            out.grow();
        } else if (!out.flush()) {
            return false;
        }
    }
}

int convert_all(qor_iconv_t cd, const std::vector<std::string> &inputs,
                const stream_settings &settings, output &out, std::size_t *non_identical) {
    static const std::vector<std::string> standard_input{"-"};
    text_form form;
    form.utf16 = settings.utf16_input;
    form.utf8 = settings.utf8_input;
    form.module_delimits = settings.module_delimits;
    for (const std::string &path : inputs.empty() ? standard_input : inputs) {
        input in(path);
        if (!in.is_open()) {
            report_system_error(in.name(), "cannot open", in.open_error());
            return exit_failure;
        }
        if (const int status = convert_input(cd, in, settings, form, out, non_identical);
            status != exit_ok) {
            return status;
        }
    }
    return exit_ok;
}

}  // namespace

int convert_inputs(qor_iconv_t cd, const std::vector<std::string> &inputs,
                   const stream_settings &settings, output &out, std::size_t *non_identical) {
    const int status = convert_all(cd, inputs, settings, out, non_identical);
    if ((status == exit_ok || status == exit_conversion_error) && !finish_conversion(cd, out)) {
        return exit_failure;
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
        while (out.space_left() < 2) {
            if (out.empty()) {
                out.grow();
            } else if (!out.flush()) {
                return false;
            }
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
