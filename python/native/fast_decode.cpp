#include "fast_decode.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "utf16_text.hpp"

namespace qorpy {
namespace {

constexpr std::size_t failed = static_cast<std::size_t>(-1);

std::size_t count_of(qor_iconv_t cd) {
    char none = 0;
    char *in = &none;
    std::size_t zero = 0;
    char *out = &none;
    std::size_t room = 0;
    return qor_iconv(cd, &in, &zero, &out, &room);
}

}  // namespace

PyObject *decode_directly(qor_iconv_t cd, const unsigned char *input, std::size_t size, bool final,
                          bool identical_only, std::size_t *consumed) {
    const std::size_t before = count_of(cd);
    std::size_t head_size = 0;
    // The first characters go through a small buffer, which takes the
    // byte-order mark written before them; the rest is written in place.
    char head[18];
    const char *in = reinterpret_cast<const char *>(input);
    std::size_t left = size;
    {
        char *from = const_cast<char *>(in);
        char *to = head;
        std::size_t room = sizeof head;
        const std::size_t r = qor_iconv(cd, &from, &left, &to, &room);
        const int error = errno;
        in = from;
        head_size = sizeof head - room;
        if (r == failed && (error == E2BIG ? head_size == 0 : error != EINVAL)) {
            return nullptr;  // (a first character too wide for head keeps its mark)
        }
    }
    std::size_t head_units = 0;
    const char *head_text = head;
    if (head_size >= 2 && std::memcmp(head, "\xFF\xFE", 2) == 0) {
        head_text += 2;
        head_size -= 2;
    }
    if (head_size % 2 != 0) {
        return nullptr;
    }
    head_units = head_size / 2;
    const std::size_t capacity = size + head_units + 1;
    PyObject *text = PyUnicode_New(static_cast<Py_ssize_t>(capacity), 0xFFFF);
    if (text == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    auto *units = static_cast<char *>(PyUnicode_DATA(text));
    std::memcpy(units, head_text, head_size);
    char *to = units + head_size;
    std::size_t room = 2 * capacity - head_size;
    std::size_t result = 0;
    int error = 0;
    if (left > 0) {
        char *from = const_cast<char *>(in);
        Py_BEGIN_ALLOW_THREADS result = qor_iconv(cd, &from, &left, &to, &room);
        error = errno;
        Py_END_ALLOW_THREADS
    } else {
        result = count_of(cd);
    }
    const bool cut_at_end = result == failed && error == EINVAL && !final;
    if ((result == failed && !cut_at_end) || (identical_only && count_of(cd) != before)) {
        Py_DECREF(text);
        return nullptr;
    }
    *consumed = size - left;
    const std::size_t written = static_cast<std::size_t>(to - units);
    // A str must have the narrowest kind that holds it: kept as it is
    // when that is two bytes a character, made anew otherwise.
    const utf16_scan scan = scan_utf16le(units, written);
    if (scan.widest_bits >= 0x100 && !scan.surrogates && written % 2 == 0) {
        if (PyUnicode_Resize(&text, static_cast<Py_ssize_t>(written / 2)) != 0) {
            PyErr_Clear();
            return nullptr;
        }
        return text;
    }
    PyObject *narrow = utf16le_text(units, written);
    Py_DECREF(text);
    if (narrow == nullptr) {
        PyErr_Clear();
    }
    return narrow;
}

}  // namespace qorpy
