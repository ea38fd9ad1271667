#include "fast_encode.hpp"

#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qorpy {
namespace {

constexpr std::size_t failed = static_cast<std::size_t>(-1);
// Calls this long are made without the interpreter lock.
constexpr std::size_t unlocked_size = std::size_t{1} << 16;

// The bytes object being written, grown as the module asks.
class growing_bytes {
  public:
    explicit growing_bytes(std::size_t room)
        : bytes_(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room))) {
        if (bytes_ == nullptr) {
            throw pybind11::error_already_set();
        }
    }
    growing_bytes(const growing_bytes &) = delete;
    growing_bytes &operator=(const growing_bytes &) = delete;
    ~growing_bytes() { Py_XDECREF(bytes_); }

    char *at(std::size_t offset) { return PyBytes_AS_STRING(bytes_) + offset; }
    std::size_t room() const { return static_cast<std::size_t>(PyBytes_GET_SIZE(bytes_)); }
    void resize(std::size_t size) {
        if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(size)) != 0) {
            throw pybind11::error_already_set();
        }
    }
    PyObject *release() {
        PyObject *done = bytes_;
        bytes_ = nullptr;
        return done;
    }

  private:
    PyObject *bytes_;
};

// One call of the module on `in` (a reset request when null), the bytes
// growing on E2BIG. Returns the result and leaves errno as the call set it.
// With unmapped, the unmapped characters each converting call got past are
// added to it (summed over the calls, the count does not depend on where
// E2BIG cut the input).
std::size_t call(qor_iconv_t cd, const unsigned char **in, std::size_t *left, growing_bytes &out,
                 std::size_t &written, std::size_t *unmapped = nullptr) {
    for (;;) {
        char *to = out.at(written);
        std::size_t outleft = out.room() - written;
        char *from =
            in != nullptr ? const_cast<char *>(reinterpret_cast<const char *>(*in)) : nullptr;
        std::size_t result = 0;
        int error = 0;
        if (left != nullptr && *left >= unlocked_size) {
            Py_BEGIN_ALLOW_THREADS errno = 0;
            result = qor_iconv(cd, in != nullptr ? &from : nullptr, left, &to, &outleft);
            error = errno;
            Py_END_ALLOW_THREADS
        } else {
            errno = 0;
            result = qor_iconv(cd, in != nullptr ? &from : nullptr, left, &to, &outleft);
            error = errno;
        }
        written = static_cast<std::size_t>(to - out.at(0));
        if (in != nullptr) {
            *in = reinterpret_cast<const unsigned char *>(from);
        }
        if (unmapped != nullptr) {
            qor_iconv_report report;
            if (qor_iconv_get_report(cd, &report) != 0) {
                throw std::system_error(errno, std::generic_category(),
                                        "the module cannot report what it replaced");
            }
            *unmapped += report.unmapped;
        }
        if (result == failed && error == E2BIG) {
            out.resize(2 * out.room() + 64);
            continue;
        }
        errno = error;
        return result;
    }
}

}  // namespace

PyObject *encode_directly(qor_iconv_t cd, const unsigned char *input, std::size_t size,
                          bool utf16_input, output_buffer &before, std::size_t *consumed,
                          std::string_view prefix, std::size_t *unmapped) {
    // Room for the common case in one go: two bytes a UTF-16 unit, three
    // for the few codes of EUC-JIS-2004's second plane.
    growing_bytes out(prefix.size() + size + size / 2 + 64);
    if (!prefix.empty()) {
        std::memcpy(out.at(0), prefix.data(), prefix.size());
    }
    std::size_t written = prefix.size();
    if (unmapped != nullptr) {
        *unmapped = 0;
    }
    if (utf16_input && size >= 2 &&
        ((input[0] == 0xFF && input[1] == 0xFE) || (input[0] == 0xFE && input[1] == 0xFF))) {
        static const unsigned char mark[2] = {0xFF, 0xFE};
        const unsigned char *in = mark;
        std::size_t left = sizeof mark;
        call(cd, &in, &left, out, written);
    }
    const unsigned char *in = input;
    std::size_t left = size;
    const bool stopped = size > 0 && call(cd, &in, &left, out, written, unmapped) == failed;
    const int error = errno;
    if (stopped && error != EILSEQ && error != EINVAL) {
        throw std::system_error(error, std::generic_category(), "conversion failed");
    }
    call(cd, nullptr, nullptr, out, written);
    if (stopped) {
        before.append(std::string_view(out.at(0), written));
        *consumed = size - left;
        return nullptr;
    }
    out.resize(written);
    *consumed = size;
    return out.release();
}

}  // namespace qorpy
