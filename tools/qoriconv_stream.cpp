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

// Where a failure lies in one input: the byte offset from its start and the
// number of line feeds before it.
struct position {
    std::uint64_t offset = 0;
    std::uint64_t line_feeds = 0;

    void advance(std::span<const unsigned char> bytes) {
        offset += bytes.size();
        line_feeds += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    }
};

void report_conversion_error(const std::string &name, int error, const position &at,
                             std::span<const unsigned char> rest) {
    const char *what = "conversion failed";
    std::size_t shown = 0;
    if (error == EILSEQ) {
        what = "illegal input";
        // A lead byte fails together with the trail byte it cannot take.
        shown = !rest.empty() && is_lead_byte(rest[0]) && rest.size() > 1 ? 2 : 1;
    } else if (error == EINVAL) {
        what = "incomplete character at end of input";
        shown = 1;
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
            *non_identical = result;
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

int convert_input(qor_iconv_t cd, input &in, const stream_settings &settings, output &out,
                  std::size_t *non_identical) {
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
        // without its trail byte, or a hex form cut short.
        const std::size_t ready = end ? size : convertible_prefix(data, settings.flags);
        if (ready > 0) {
            std::size_t consumed = 0;
            const int error = convert_chunk(cd, data.first(ready), out, &consumed, non_identical);
            if (error == -1) {
                return exit_failure;
            }
            if (error != 0) {
                if (!out.flush()) {
                    return exit_failure;
                }
                at.advance(data.first(consumed));
                report_conversion_error(in.name(), error, at, data.subspan(consumed));
                return exit_conversion_error;
            }
            at.advance(data.first(ready));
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

int convert_inputs(qor_iconv_t cd, const std::vector<std::string> &inputs,
                   const stream_settings &settings, output &out, std::size_t *non_identical) {
    static const std::vector<std::string> standard_input{"-"};
    for (const std::string &path : inputs.empty() ? standard_input : inputs) {
        input in(path);
        if (!in.is_open()) {
            report_system_error(in.name(), "cannot open", in.open_error());
            return exit_failure;
        }
        if (const int status = convert_input(cd, in, settings, out, non_identical);
            status != exit_ok) {
            return status;
        }
    }
    return exit_ok;
}

}  // namespace qoriconv
