#include "qor/converter.hpp"

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace qor {
namespace {

const qor_iconv_t no_conversion = reinterpret_cast<qor_iconv_t>(static_cast<std::intptr_t>(-1));
constexpr std::size_t failed = static_cast<std::size_t>(-1);

// A std::system_error whose what() is the message alone, without the text
// of the error code after it.
class failure : public std::system_error {
  public:
    failure(int error, const std::string &message)
        : std::system_error(error, std::generic_category()), message_(message) {}
    const char *what() const noexcept override { return message_.what(); }

  private:
    std::runtime_error message_;
};

std::string describe(int error, std::size_t offset) {
    const std::string at = " at byte " + std::to_string(offset);
    if (error == EILSEQ) {
        return "illegal input" + at;
    }
    if (error == EINVAL) {
        return "incomplete character at end of input" + at;
    }
    return "conversion failed" + at;
}

// Names reach the loader as C strings: one with a NUL inside would be cut
// short there, so it is refused instead.
std::string c_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) {
        throw failure(EINVAL, "invalid encoding name");
    }
    return std::string(name);
}

// Converts the whole input on cd into output, growing it as needed.
template <class Output>
void run(qor_iconv_t cd, const char *input, std::size_t size, Output &output) {
    output.clear();
    if (size == 0) {
        return;  // an empty input is no reset request
    }
    // Enough for most text in one pass: a byte gives at most two output
    // bytes, apart from the byte-order mark and replacement texts.
    output.resize(2 * size + 16);
    std::size_t written = 0;
    char *in = const_cast<char *>(input);
    std::size_t inleft = size;
    for (;;) {
        char *const base = reinterpret_cast<char *>(output.data());
        char *out = base + written;
        std::size_t outleft = output.size() - written;
        const std::size_t result = qor_iconv(cd, &in, &inleft, &out, &outleft);
        const int error = errno;
        written = static_cast<std::size_t>(out - base);
        if (result != failed) {
            break;
        }
        if (error == E2BIG) {
            output.resize(2 * output.size());
            continue;
        }
        output.resize(written);
        if (error == EILSEQ || error == EINVAL) {
            throw conversion_error(error, static_cast<std::size_t>(in - input),
                                   std::string(output.begin(), output.end()));
        }
        throw failure(error, describe(error, static_cast<std::size_t>(in - input)) + ": " +
                                 std::generic_category().message(error));
    }
    // The input is a whole text: a base letter that an encoder holds back for
    // a mark of the next call goes out now (by a reset request, which also
    // ends ISO-2022-JP output in ASCII).
    qor_iconv_state carried{};
    if (qor_iconv_get_state(cd, &carried) == 0 && (carried.shift_state >> 8) != 0) {
        for (;;) {
            char *const base = reinterpret_cast<char *>(output.data());
            char *out = base + written;
            std::size_t outleft = output.size() - written;
            const std::size_t result = qor_iconv(cd, nullptr, nullptr, &out, &outleft);
            written = static_cast<std::size_t>(out - base);
            if (result != failed || errno != E2BIG) {
                break;
            }
            output.resize(2 * output.size());
        }
    }
    output.resize(written);
}

}  // namespace

conversion_error::conversion_error(int error, std::size_t offset, std::string converted)
    : std::system_error(error, std::generic_category()),
      message_(describe(error, offset)),
      offset_(offset),
      converted_(std::move(converted)) {}

const char *conversion_error::what() const noexcept {
    return message_.what();
}

converter::converter(std::string_view tocode, std::string_view fromcode, int flags)
    : cd_(qor_iconv_open_flags(c_name(tocode).c_str(), c_name(fromcode).c_str(), flags)) {
    if (cd_ == no_conversion) {
        const int error = errno;
        throw failure(error, qor_iconv_last_error());
    }
}

converter::converter(converter &&other) noexcept : cd_(std::exchange(other.cd_, no_conversion)) {}

converter &converter::operator=(converter &&other) noexcept {
    if (this != &other) {
        if (cd_ != no_conversion) {
            qor_iconv_close(cd_);
        }
        cd_ = std::exchange(other.cd_, no_conversion);
    }
    return *this;
}

converter::~converter() {
    if (cd_ != no_conversion) {
        qor_iconv_close(cd_);
    }
}

std::string converter::convert(std::string_view input) {
    std::string output;
    run(cd_, input.data(), input.size(), output);
    return output;
}

std::vector<unsigned char> converter::convert(std::span<const std::byte> input) {
    std::vector<unsigned char> output;
    run(cd_, reinterpret_cast<const char *>(input.data()), input.size(), output);
    return output;
}

void converter::reset() {
    if (qor_iconv(cd_, nullptr, nullptr, nullptr, nullptr) == failed) {
        const int error = errno;
        throw failure(error, std::string("cannot reset the conversion: ") +
                                 std::generic_category().message(error));
    }
}

std::uint64_t converter::non_identical_count() const {
    const std::size_t count = qor_iconv_non_identical_total(cd_);
    if (count == failed) {
        const int error = errno;
        throw failure(
            error, std::string("cannot read the count: ") + std::generic_category().message(error));
    }
    return count;
}

}  // namespace qor
