#include "fast_decode.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "segment.hpp"
#include "utf16_text.hpp"

namespace qorpy {
namespace {

constexpr std::size_t failed = static_cast<std::size_t>(-1);
// Output room kept from call to call, per thread: memory already touched
// takes the module's output at full speed, where fresh pages cost the
// kernel's first touch of each.
constexpr std::size_t kept_room = (std::size_t{32} << 20) + 64;  // 16 MiB of input

std::size_t count_of(qor_iconv_t cd) {
    return qor_iconv_non_identical_total(cd);
}

}  // namespace

PyObject *decode_directly(qor_iconv_t cd, const unsigned char *input, std::size_t size, bool final,
                          bool identical_only, std::size_t *consumed) {
    thread_local output_buffer kept;
    output_buffer fresh;
    // One unit per input byte, and the mark: enough unless a character
    // gives more units than bytes, which takes the general way.
    const std::size_t room = 2 * size + 2;
    output_buffer &out = room <= kept_room ? kept : fresh;
    out.clear();  // nothing to keep when it grows
    out.resize(room);
    const std::size_t before = count_of(cd);
    char *from = const_cast<char *>(reinterpret_cast<const char *>(input));
    std::size_t left = size;
    char *to = out.data();
    std::size_t outleft = room;
    std::size_t result = 0;
    int error = 0;
    Py_BEGIN_ALLOW_THREADS result = qor_iconv(cd, &from, &left, &to, &outleft);
    error = errno;
    Py_END_ALLOW_THREADS const bool cut_at_end = result == failed && error == EINVAL && !final;
    if ((result == failed && !cut_at_end) || (identical_only && count_of(cd) != before)) {
        return nullptr;
    }
    *consumed = size - left;
    std::size_t written = room - outleft;
    const char *units = out.data();
    if (written >= 2 && std::memcmp(units, "\xFF\xFE", 2) == 0) {
        units += 2;
        written -= 2;
    }
    PyObject *text = utf16le_text(units, written);
    if (text == nullptr) {
        PyErr_Clear();
    }
    return text;
}

PyObject *decode_through_hex(qor_iconv_t cd, const unsigned char *input, std::size_t size,
                             builtin_handler h) {
    thread_local output_buffer kept;
    output_buffer fresh;
    output_buffer &out = 2 * size + 2 <= kept_room ? kept : fresh;
    out.clear();
    out.resize(2 * size + 64);
    char *from = const_cast<char *>(reinterpret_cast<const char *>(input));
    std::size_t left = size;
    std::size_t written = 0;
    for (;;) {
        char *to = out.data() + written;
        std::size_t outleft = out.size() - written;
        std::size_t result = 0;
        int error = 0;
        Py_BEGIN_ALLOW_THREADS result = qor_iconv(cd, &from, &left, &to, &outleft);
        error = errno;
        Py_END_ALLOW_THREADS written = out.size() - outleft;
        if (result != failed) {
            break;
        }
        if (error != E2BIG) {
            return nullptr;
        }
        out.resize(2 * out.size());
    }
    char *units = out.data();
    if (written >= 2 && std::memcmp(units, "\xFF\xFE", 2) == 0) {
        units += 2;
        written -= 2;
    }
    PyObject *text = replace_hex_units(h, units, &written) ? utf16le_text(units, written) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
    }
    // Hex texts take up to twelve bytes a byte of input: the room kept for
    // the thread stays what the direct way keeps.
    if (kept.capacity() > kept_room) {
        kept = output_buffer{};
    }
    return text;
}

}  // namespace qorpy
