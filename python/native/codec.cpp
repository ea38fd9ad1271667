#include "codec.hpp"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "builtin_handlers.hpp"
#include "fast_decode.hpp"
#include "fast_encode.hpp"
#include "handle_pool.hpp"
#include "segment.hpp"
#include "source.hpp"
#include "state_word.hpp"
#include "text_input.hpp"
#include "utf16_text.hpp"

namespace py = pybind11;

namespace qorpy {
namespace {

// Pieces at least this long are converted without the interpreter lock.
constexpr std::size_t unlocked_size = std::size_t{1} << 16;
// Signals are looked at every this many pieces: a long run of bad spans
// under a handler written in C never returns to the interpreter's loop.
constexpr unsigned signal_period = 256;
// Replacements up to this long join the output's units.
constexpr std::size_t inline_replacement = 256;

enum class policy { strict, ignore, replace, hex, handler };

enum class fault { illegal, truncated, unmapped };

const char *reason(fault f) {
    switch (f) {
        case fault::illegal:
            return "illegal input";
        case fault::truncated:
            return "incomplete character at end of input";
        case fault::unmapped:
            return "character without an identical mapping";
    }
    return "conversion failed";
}

policy policy_of(const std::string &errors) {
    if (errors == "strict") {
        return policy::strict;
    }
    if (errors == "ignore") {
        return policy::ignore;
    }
    if (errors == "replace") {
        return policy::replace;
    }
    if (errors == "qor-hex") {
        return policy::hex;
    }
    return policy::handler;
}

int flags_of(policy p, bool encoding) {
    switch (p) {
        case policy::ignore:
            return QOR_ICONV_FLAG_ILLEGAL_DISCARD | QOR_ICONV_FLAG_NON_IDENTICAL_DISCARD;
        case policy::replace:
            return QOR_ICONV_FLAG_REPLACE_INVALID;
        case policy::hex:
            // Encoding restores the forms that decoding wrote, so that the
            // bytes come back.
            return QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX | QOR_ICONV_FLAG_NON_IDENTICAL_REPLACE_HEX |
                   (encoding ? QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX |
                                   QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX
                             : 0);
        default:
            return 0;
    }
}

[[noreturn]] void raise_os_error(const std::system_error &e) {
    if (e.code().value() == EINVAL || e.code().value() == ENOENT) {
        PyErr_SetString(PyExc_LookupError, e.what());
    } else {
        PyErr_SetString(PyExc_OSError, e.what());
    }
    throw py::error_already_set();
}

// The hex text for each byte: "IL--" and two upper-case hex digits.
std::string hex_forms(const unsigned char *bytes, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        char form[7];
        std::snprintf(form, sizeof form, "IL--%02X", bytes[i]);
        text += form;
    }
    return text;
}

// An output buffer kept per thread from call to call, whose memory the
// kernel has touched already; a nested call (from a handler) takes another.
class kept_buffer {
  public:
    kept_buffer() {
        auto &list = spares();
        if (!list.empty()) {
            buffer_ = std::move(list.back());
            list.pop_back();
        }
        buffer_.clear();
    }
    kept_buffer(const kept_buffer &) = delete;
    kept_buffer &operator=(const kept_buffer &) = delete;
    ~kept_buffer() {
        auto &list = spares();
        if (buffer_.capacity() <= kept_capacity && list.size() < 2) {
            list.push_back(std::move(buffer_));
        }
    }
    output_buffer &get() noexcept { return buffer_; }

  private:
    // 16 MiB of input, with the room a call asks beyond twice its input.
    static constexpr std::size_t kept_capacity = (std::size_t{32} << 20) + 4096;
    static std::vector<output_buffer> &spares() {
        thread_local std::vector<output_buffer> list;
        return list;
    }
    output_buffer buffer_;
};

// What decoding and encoding do differently: the output, the exceptions,
// and how a handler's replacement joins the output.
struct decode_side {
    std::string codec;
    py::object input;      // the object decoded
    py::object exception;  // made at the first bad span
    int last_fault = -1;   // the reason it holds, unless a handler saw it
    const unsigned char *data;
    std::size_t size;
    kept_buffer held;
    output_buffer &out = held.get();  // UTF-16LE not yet made text
    std::size_t skip = 0;             // a mark at the start of out
    py::list pieces;

    void flush_piece() {
        if (out.size() > skip) {
            PyObject *text = utf16le_text(out.data() + skip, out.size() - skip);
            if (text == nullptr) {
                throw py::error_already_set();
            }
            pieces.append(py::reinterpret_steal<py::object>(text));
        }
        out.clear();
        skip = 0;
    }
    void replacement(py::handle rep) {
        if (!PyUnicode_Check(rep.ptr())) {
            throw py::type_error("decoding error handler must return (str, int) tuple");
        }
        const PyObject *text = rep.ptr();
        const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
        if (PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND && length <= inline_replacement) {
            // A short replacement of Latin-1 (backslashreplace's, replace's)
            // joins the units; others are pieces of their own, so that a
            // surrogate in them never meets one of the text.
            const auto *chars = static_cast<const unsigned char *>(PyUnicode_DATA(text));
            const std::size_t at = out.size();
            out.resize(at + 2 * length);
            for (std::size_t i = 0; i < length; ++i) {
                out.data()[at + 2 * i] = static_cast<char>(chars[i]);
                out.data()[at + 2 * i + 1] = 0;
            }
            return;
        }
        flush_piece();
        pieces.append(rep);
    }
    void hex(const unsigned char *bytes, std::size_t size) {
        for (char c : hex_forms(bytes, size)) {
            const char unit[2] = {c, '\0'};
            out.append(std::string_view(unit, 2));
        }
    }
    py::object error(std::size_t start, std::size_t end, fault f) {
        if (!exception) {
            // One exception for the call, moved from span to span, over the
            // input object itself: no copy of the input per span.
            py::object bytes =
                PyBytes_CheckExact(input.ptr())
                    ? input
                    : py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(
                          reinterpret_cast<const char *>(data), static_cast<Py_ssize_t>(size)));
            if (!bytes) {
                throw py::error_already_set();
            }
            exception = py::reinterpret_borrow<py::object>(PyExc_UnicodeDecodeError)(
                codec, bytes, start, end, reason(f));
            last_fault = static_cast<int>(f);
            return exception;
        }
        if (PyUnicodeDecodeError_SetStart(exception.ptr(), static_cast<Py_ssize_t>(start)) != 0 ||
            PyUnicodeDecodeError_SetEnd(exception.ptr(), static_cast<Py_ssize_t>(end)) != 0 ||
            (static_cast<int>(f) != last_fault &&
             PyUnicodeDecodeError_SetReason(exception.ptr(), reason(f)) != 0)) {
            throw py::error_already_set();
        }
        last_fault = static_cast<int>(f);
        return exception;
    }
    // Applies a built-in handler to the span [start, end) of positions.
    applied apply(builtin_handler h, std::size_t start, std::size_t end, std::size_t &next) {
        return decode_span(h, data, start, end, out, next);
    }
    py::object result() {
        if (pieces.empty()) {
            flush_piece();
            return pieces.empty() ? py::str("") : py::object(pieces[0]);
        }
        flush_piece();
        return py::str("").attr("join")(pieces);
    }
};

struct encode_side {
    std::string codec;
    std::string to;
    py::object text;  // str
    kept_buffer held;
    output_buffer &out = held.get();
    std::size_t skip = 0;

    void replacement(py::handle rep);
    int last_fault = -1;
    int ascii_itself = -1;  // whether the pair writes ASCII as itself, once known
    // A replacement of ASCII text, or of bytes as they are.
    void replacement_text(const std::string &text, bool ascii);
    void hex(const unsigned char *bytes, std::size_t size) { out.append(hex_forms(bytes, size)); }
    py::object exception;

    py::object error(std::size_t start, std::size_t end, fault f) {
        if (!exception) {
            exception = py::reinterpret_borrow<py::object>(PyExc_UnicodeEncodeError)(
                codec, text, start, end, reason(f));
            last_fault = static_cast<int>(f);
            return exception;
        }
        if (PyUnicodeEncodeError_SetStart(exception.ptr(), static_cast<Py_ssize_t>(start)) != 0 ||
            PyUnicodeEncodeError_SetEnd(exception.ptr(), static_cast<Py_ssize_t>(end)) != 0 ||
            (static_cast<int>(f) != last_fault &&
             PyUnicodeEncodeError_SetReason(exception.ptr(), reason(f)) != 0)) {
            throw py::error_already_set();
        }
        last_fault = static_cast<int>(f);
        return exception;
    }
    applied apply(builtin_handler h, std::size_t start, std::size_t end, std::size_t &next) {
        scratch.clear();
        bool ascii = true;
        const applied a = encode_span(h, text.ptr(), start, end, scratch, ascii, next);
        if (a == applied::replaced) {
            replacement_text(scratch, ascii);
        }
        return a;
    }
    std::string scratch;
    py::object result() const { return py::bytes(out.data(), out.size()); }
};

// Whether the encoder to `to` writes every ASCII character as the same byte
// from its reset (asked once per pair): then an ASCII replacement joins
// the output without a conversion of its own.
bool ascii_is_itself(const std::string &to) {
    static std::mutex known_mutex;
    static auto *known = new std::map<std::string, bool>;
    {
        const std::lock_guard lock(known_mutex);
        if (const auto it = known->find(to); it != known->end()) {
            return it->second;
        }
    }
    std::string ascii;
    std::string units;
    for (int c = 0; c < 0x80; ++c) {
        ascii.push_back(static_cast<char>(c));
        units.push_back(static_cast<char>(c));
        units.push_back('\0');
    }
    bool same = false;
    try {
        lease conversion(to, "UTF-16", 0);
        output_buffer out;
        const segment_result r = convert_segment(
            conversion.get(), pair_form{true, false, true},
            reinterpret_cast<const unsigned char *>(units.data()), units.size(), true, out);
        same = r.error == 0 && out.view() == ascii;
    } catch (const std::system_error &) {
        same = false;
    }
    const std::lock_guard lock(known_mutex);
    (*known)[to] = same;
    return same;
}

// Whether the encoder to `to` writes its hex text for a character without
// a code as the reset after the text before it would leave things, followed
// by the text alone (asked once per pair): not so where the output has sets
// in force, whose hex text goes in a set of its own.
bool hex_text_stands_alone(const std::string &to) {
    static std::mutex known_mutex;
    static auto *known = new std::map<std::string, bool>;
    {
        const std::lock_guard lock(known_mutex);
        if (const auto it = known->find(to); it != known->end()) {
            return it->second;
        }
    }
    // A kanji, then U+AC00, which no form here has a code for.
    static const unsigned char units[] = {0x22, 0x6F, 0x00, 0xAC};
    bool alone = false;
    try {
        output_buffer kanji;
        output_buffer hex;
        lease plain(to, "UTF-16", 0);
        lease with_hex(to, "UTF-16", QOR_ICONV_FLAG_NON_IDENTICAL_REPLACE_HEX);
        const pair_form form{true, false, true};
        const segment_result a = convert_segment(plain.get(), form, units, 2, true, kanji);
        const segment_result b =
            convert_segment(with_hex.get(), form, units, sizeof units, true, hex);
        alone = a.error == 0 && b.error == 0 &&
                hex.view() == std::string(kanji.view()) + "NI--00NI--AC";
    } catch (const std::system_error &) {
        alone = false;
    }
    const std::lock_guard lock(known_mutex);
    (*known)[to] = alone;
    return alone;
}

void encode_side::replacement_text(const std::string &text, bool ascii) {
    if (ascii_itself < 0) {
        ascii_itself = ascii_is_itself(to) ? 1 : 0;
    }
    if (!ascii || ascii_itself == 1) {
        out.append(text);
        return;
    }
    replacement(py::str(text));
}

void encode_side::replacement(py::handle rep) {
    if (PyBytes_Check(rep.ptr())) {
        out.append(std::string_view(PyBytes_AS_STRING(rep.ptr()),
                                    static_cast<std::size_t>(PyBytes_GET_SIZE(rep.ptr()))));
        return;
    }
    if (!PyUnicode_Check(rep.ptr())) {
        throw py::type_error("encoding error handler must return (str/bytes, int) tuple");
    }
    if (ascii_itself < 0) {
        ascii_itself = ascii_is_itself(to) ? 1 : 0;
    }
    if (PyUnicode_IS_ASCII(rep.ptr()) && ascii_itself == 1) {
        out.append(std::string_view(static_cast<const char *>(PyUnicode_DATA(rep.ptr())),
                                    static_cast<std::size_t>(PyUnicode_GET_LENGTH(rep.ptr()))));
        return;
    }
    py::tuple done = encode(codec, to, rep, "strict");
    py::bytes bytes = done[0];
    out.append(std::string_view(bytes));
}

// One codec call: converts src[0, end) with the policy, and with a handler
// calls it at each span that cannot be converted. Returns the offset in src
// where conversion stopped (end, or before a character cut at the end when
// not final, or where a handler sent it). Every piece starts in the carried
// state of the conversion where the piece begins: carried on entry, at the
// start; on return carried is the state where conversion stopped. A span
// that the policy or the handler passes over leaves the state as it was.
template <class Side>
std::size_t drive(Side &side, const std::string &to, const std::string &from, const pair_form &form,
                  const source &src, std::size_t end, const std::vector<std::size_t> &forced,
                  policy pol, const std::string &errors, bool final, qor_iconv_state &carried,
                  std::size_t begin = 0) {
    const bool encoding = form.encoder;
    // The module applies ignore, qor-hex and replace itself, except that it
    // would replace a character cut by the end of an input that goes on.
    const bool by_module =
        pol == policy::ignore || pol == policy::hex || (pol == policy::replace && final);
    // Otherwise a character without an identical mapping stops the module
    // as illegal input does, and its report says where and how long.
    const int flags = by_module ? flags_of(pol, encoding) : QOR_ICONV_FLAG_NON_IDENTICAL_FAIL;
    std::optional<lease> conversion;
    try {
        conversion.emplace(to, from, flags);
    } catch (const std::system_error &e) {
        raise_os_error(e);
    }
    const qor_iconv_t cd = conversion->get();
    py::object handler;
    builtin_handler builtin = builtin_handler::none;
    // The decoder starts in the carried state (the encoders' output state
    // is their own: each piece of text starts from a reset).
    const qor_iconv_state *const from_p = encoding ? nullptr : &carried;
    // The conversion stands at a reset when leased, and every encoder piece
    // ends with one. A decoder piece goes on where the last one stopped, in
    // the state there: a span passed over leaves the state as it was.
    bool started = false;
    bool written = false;                  // output since the decoder's reset
    std::size_t last_run = unlocked_size;  // input the last piece converted
    const auto segment = [&](std::size_t a, std::size_t b, output_buffer &out, bool keep_mark) {
        const piece_start how = encoding  ? piece_start::at_reset
                                : started ? piece_start::go_on
                                          : piece_start::reset;
        const std::size_t before = out.size();
        segment_result r;
        segment_options options;
        options.start = how;
        options.from = from_p;
        options.keep_mark = keep_mark;
        options.mark_may_lead = !written;
        options.read_state = false;  // read once, where the call stops
        try {
            // Releasing the lock costs about as much as converting a short
            // piece: after a piece cut short by a fault, the next is
            // expected to be short too.
            if (b - a >= unlocked_size && last_run >= unlocked_size / 16) {
                py::gil_scoped_release unlocked;
                r = convert_segment(cd, form, src.data() + a, b - a, encoding, out, options);
            } else {
                r = convert_segment(cd, form, src.data() + a, b - a, encoding, out, options);
            }
        } catch (const std::system_error &e) {
            raise_os_error(e);
        }
        started = true;
        last_run = r.consumed;
        written = written || out.size() > before || r.mark > 0;
        return r;
    };
    const auto append = [&](std::size_t a, std::size_t b) {
        const bool first = side.out.empty();
        const segment_result r = segment(a, b, side.out, first);
        if (first) {
            side.skip = r.mark;
        }
        return r;
    };
    // A span that cannot be converted: the policy's own replacement, the
    // exception, or the handler's answer. Returns where to go on.
    const auto bad_span = [&](std::size_t a, std::size_t b, fault f) -> std::size_t {
        switch (pol) {
            case policy::ignore:
                return b;
            case policy::hex:
                side.hex(src.data() + a, b - a);
                return b;
            case policy::replace: {
                // The module's own replacement character, from the unit
                // converted alone, cut short.
                conversion->set_flags(QOR_ICONV_FLAG_REPLACE_INVALID);
                segment(a, b, side.out, false);
                conversion->set_flags(flags);
                return b;
            }
            default:
                break;
        }
        const std::size_t start = src.position(a);
        const std::size_t stop = src.position(b);
        const auto raise = [&] {
            py::object exc = side.error(start, stop, f);
            PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
            throw py::error_already_set();
        };
        if (pol == policy::strict) {
            raise();
        }
        if (!handler) {
            // Looked up at the first span that needs it, as Python's codecs
            // do: an unknown name fails only on input that needs a handler.
            // The name is looked up once a call, so that one registered
            // again takes effect at the next.
            handler = py::reinterpret_steal<py::object>(PyCodec_LookupError(errors.c_str()));
            if (!handler) {
                throw py::error_already_set();
            }
            builtin = identify_handler(handler.ptr());
        }
        Py_ssize_t next = 0;
        std::size_t native_next = 0;
        switch (side.apply(builtin, start, stop, native_next)) {
            case applied::raise:
                raise();
                break;
            case applied::replaced:
                next = static_cast<Py_ssize_t>(native_next);
                break;
            case applied::protocol: {
                py::object exc = side.error(start, stop, f);
                auto answer = py::reinterpret_steal<py::object>(
                    PyObject_CallOneArg(handler.ptr(), exc.ptr()));
                side.last_fault = -1;  // the handler may have changed the reason
                if (!answer) {
                    throw py::error_already_set();
                }
                if (!PyTuple_Check(answer.ptr()) || PyTuple_GET_SIZE(answer.ptr()) != 2 ||
                    !PyLong_Check(PyTuple_GET_ITEM(answer.ptr(), 1))) {
                    throw py::type_error(
                        encoding ? "encoding error handler must return (str/bytes, int) tuple"
                                 : "decoding error handler must return (str, int) tuple");
                }
                side.replacement(PyTuple_GET_ITEM(answer.ptr(), 0));
                next = PyLong_AsSsize_t(PyTuple_GET_ITEM(answer.ptr(), 1));
                if (next == -1 && PyErr_Occurred()) {
                    throw py::error_already_set();
                }
                break;
            }
        }
        const auto count = static_cast<Py_ssize_t>(src.positions());
        if (next < 0) {
            next += count;
        }
        if (next < 0 || next > count) {
            throw py::index_error("position " + std::to_string(next) +
                                  " from error handler out of bounds");
        }
        return src.offset(static_cast<std::size_t>(next));
    };
    // Where the span of a fault the module stopped at ends (a unit cut by
    // a forced stop, at an illegal lone surrogate, is one unit).
    const auto span_end = [&](std::size_t at, const segment_result &r) {
        const std::size_t length = r.fault_length > 0 ? r.fault_length : encoding ? 2 : 1;
        return std::min(at + length, src.size());
    };

    std::size_t p = begin;
    std::size_t next_forced = 0;
    unsigned pieces = 0;
    while (p < end) {
        if (++pieces % signal_period == 0 && PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
        // (A handler may send p back before a forced stop passed already.)
        while (next_forced > 0 && forced[next_forced - 1] >= p) {
            --next_forced;
        }
        while (next_forced < forced.size() && forced[next_forced] < p) {
            ++next_forced;
        }
        const std::size_t stop =
            next_forced < forced.size() ? std::min(end, forced[next_forced]) : end;
        if (p == stop) {
            // A lone surrogate that the next one would pair with.
            p = bad_span(p, p + 2, fault::illegal);
            continue;
        }
        const segment_result r = append(p, stop);
        p += r.consumed;
        if (r.error == EILSEQ) {
            p = bad_span(p, span_end(p, r),
                         r.fault == QOR_ICONV_FAULT_UNMAPPED ? fault::unmapped : fault::illegal);
        } else if (r.error == EINVAL && p < stop) {
            if (stop < end) {
                // A high surrogate that a lone one follows.
                p = bad_span(p, std::min(p + 2, src.size()), fault::illegal);
            } else if (!final) {
                break;
            } else {
                p = bad_span(p, src.size(), fault::truncated);
            }
        }
    }
    if (!encoding && started) {
        carried = state_of(cd);
    }
    return p;
}

struct buffer_view {
    Py_buffer view{};
    explicit buffer_view(py::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
    }
    buffer_view(const buffer_view &) = delete;
    buffer_view &operator=(const buffer_view &) = delete;
    ~buffer_view() { PyBuffer_Release(&view); }
};

bool keeps_history(const std::string &from);

// Which of the interpreter's handlers the name `errors` stands for, looked
// up without raising: an unknown name is none here, and raises where a span
// first needs it.
builtin_handler builtin_of(const std::string &errors) {
    PyObject *handler = PyCodec_LookupError(errors.c_str());
    if (handler == nullptr) {
        PyErr_Clear();
        return builtin_handler::none;
    }
    const builtin_handler h = identify_handler(handler);
    Py_DECREF(handler);
    return h;
}

// Whether bytes hold what reads as a hex text ("IL--" or "NI--").
bool holds_hex_text(const unsigned char *bytes, std::size_t size) {
    // By the "--", found by memchr: rare in text of these forms.
    const auto *data = reinterpret_cast<const char *>(bytes);
    for (std::size_t at = 2; at < size;) {
        const void *dash = std::memchr(data + at, '-', size - at);
        if (dash == nullptr) {
            return false;
        }
        at = static_cast<std::size_t>(static_cast<const char *>(dash) - data);
        if (at + 1 < size && data[at + 1] == '-' &&
            (std::memcmp(data + at - 2, "IL", 2) == 0 ||
             std::memcmp(data + at - 2, "NI", 2) == 0)) {
            return true;
        }
        ++at;
    }
    return false;
}

// Decodes from the carried state, which on return is the state where
// decoding stopped: (str, bytes consumed).
py::tuple decode_from(const std::string &codec, const std::string &from, py::handle data,
                      const std::string &errors, bool final, qor_iconv_state &carried) {
    const policy pol = policy_of(errors);
    decode_side side;
    side.codec = codec;
    side.input = py::reinterpret_borrow<py::object>(data);
    buffer_view buffer(data);
    side.data = static_cast<const unsigned char *>(buffer.view.buf);
    side.size = static_cast<std::size_t>(buffer.view.len);
    // Most input converts without a failure: straight into the str. Under a
    // handler the general way is as fast, and goes on from the first fault
    // instead of converting the text before it again.
    if (pol != policy::hex && pol != policy::handler && side.size > 0) {
        const bool by_module = pol == policy::ignore || (pol == policy::replace && final);
        const int flags = by_module ? flags_of(pol, false) : 0;
        std::size_t consumed = 0;
        PyObject *text = nullptr;
        qor_iconv_state after{};
        try {
            lease conversion("UTF-16", from, flags);
            set_state(conversion.get(), &carried);
            text = decode_directly(conversion.get(), side.data, side.size, final,
                                   pol == policy::strict, &consumed);
            after = state_of(conversion.get());
        } catch (const std::system_error &e) {
            raise_os_error(e);
        }
        if (text != nullptr) {
            carried = after;
            return py::make_tuple(py::reinterpret_steal<py::object>(text), consumed);
        }
    }
    // Under a handler that writes a text of its own for each byte of a bad
    // span, the whole input in one module call, which writes its hex text
    // for each such byte, the handler's text then taking its place: where
    // the input holds no hex text of its own, and nothing is carried from
    // call to call (no sets in force).
    if (pol == policy::handler && final && side.size > 0 && carried.shift_state == 0 &&
        carried.history_size == 0 && !keeps_history(from) &&
        replaces_each_byte(builtin_of(errors)) && !holds_hex_text(side.data, side.size)) {
        PyObject *text = nullptr;
        try {
            lease conversion(
                "UTF-16", from,
                QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX | QOR_ICONV_FLAG_NON_IDENTICAL_REPLACE_HEX);
            text = decode_through_hex(conversion.get(), side.data, side.size, builtin_of(errors));
        } catch (const std::system_error &e) {
            raise_os_error(e);
        }
        if (text != nullptr) {
            return py::make_tuple(py::reinterpret_steal<py::object>(text), side.size);
        }
    }
    const source src = source::bytes(side.data, side.size);
    const std::size_t consumed = drive(side, "UTF-16", from, pair_form{false, true, false}, src,
                                       src.size(), {}, pol, errors, final, carried);
    py::object text = side.result();
    return py::make_tuple(text, consumed);
}

}  // namespace

py::tuple decode(const std::string &codec, const std::string &from, py::handle data,
                 const std::string &errors, bool final) {
    qor_iconv_state carried{};
    return decode_from(codec, from, data, errors, final, carried);
}

namespace {

[[noreturn]] void raise_not_a_state(const std::string &codec, long state) {
    throw py::value_error("not a decoder state of " + codec + ": " + std::to_string(state));
}

// Whether the decoder from `from` keeps a history of its input, which only
// that of ISO-2022-JP-2004 does: the form whose decoder has sets in force.
bool keeps_history(const std::string &from) {
    static std::mutex known_mutex;
    static auto *known = new std::map<std::string, bool>;
    {
        const std::lock_guard lock(known_mutex);
        if (const auto it = known->find(from); it != known->end()) {
            return it->second;
        }
    }
    bool keeps = false;
    try {
        lease conversion("UTF-16", from, 0);
        qor_iconv_state probe{};
        probe.history[0] = 0x1B;
        probe.history_size = 1;
        keeps = qor_iconv_set_state(conversion.get(), &probe) == 0;
        const qor_iconv_state reset{};
        qor_iconv_set_state(conversion.get(), &reset);
    } catch (const std::system_error &e) {
        raise_os_error(e);
    }
    const std::lock_guard lock(known_mutex);
    (*known)[from] = keeps;
    return keeps;
}

qor_iconv_state state_of_word_or_raise(const std::string &codec, const std::string &from,
                                       long state) {
    const std::optional<qor_iconv_state> carried = state_of_word(state, keeps_history(from));
    if (!carried) {
        raise_not_a_state(codec, state);
    }
    return *carried;
}

}  // namespace

py::tuple decode_stateful(const std::string &codec, const std::string &from, py::handle data,
                          const std::string &errors, bool final, long state) {
    qor_iconv_state carried = state_of_word_or_raise(codec, from, state);
    py::tuple done = decode_from(codec, from, data, errors, final, carried);
    return py::make_tuple(done[0], done[1], state_word(carried));
}

void check_state(const std::string &codec, const std::string &from, long state) {
    const qor_iconv_state carried = state_of_word_or_raise(codec, from, state);
    try {
        lease conversion("UTF-16", from, 0);
        set_state(conversion.get(), &carried);
    } catch (const std::system_error &e) {
        raise_os_error(e);
    } catch (const std::invalid_argument &) {
        raise_not_a_state(codec, state);
    }
}

namespace {

// Whether a module converts from `from` to `to` (asked once per pair).
bool has_pair(const std::string &to, const std::string &from) {
    static std::mutex known_mutex;
    static auto *known = new std::map<std::string, bool>;
    const std::string key = from + '\n' + to;
    {
        const std::lock_guard lock(known_mutex);
        if (const auto it = known->find(key); it != known->end()) {
            return it->second;
        }
    }
    bool found = true;
    try {
        lease conversion(to, from, 0);
    } catch (const std::system_error &) {
        found = false;
    }
    const std::lock_guard lock(known_mutex);
    (*known)[key] = found;
    return found;
}

// Under a handler that writes a text of its own for each character without
// a code (backslashreplace, xmlcharrefreplace), the rest of the text from
// the first fault at begin, in one module call: the module writes its hex
// text for each such character, and the handler's replacement takes its
// place in the bytes. before holds the output up to begin. Returns the
// bytes, or null for the general way: another handler, a pair whose ASCII
// is not itself or whose hex text does not stand alone, a text with a hex
// text of its own, a character the module writes as a substitute (read in
// the hex texts), or a fault that is not
// such a character (an illegal lone surrogate).
PyObject *encode_through_hex(const std::string &to, PyObject *text, const text_input &in,
                             const std::string &errors, std::size_t begin,
                             const output_buffer &before) {
    // Looked up here as at the first span, which begin is.
    auto handler = py::reinterpret_steal<py::object>(PyCodec_LookupError(errors.c_str()));
    if (!handler) {
        throw py::error_already_set();
    }
    const builtin_handler h = identify_handler(handler.ptr());
    if (!replaces_each_character(h) || !ascii_is_itself(to) || !hex_text_stands_alone(to)) {
        return nullptr;
    }
    const Py_ssize_t own =
        PyUnicode_Find(text, py::str("NI--").ptr(), 0, PyUnicode_GET_LENGTH(text), 1);
    if (own != -1) {
        if (own == -2) {
            throw py::error_already_set();
        }
        return nullptr;
    }
    PyObject *bytes = nullptr;
    std::size_t unmapped = 0;
    try {
        lease conversion(to, in.from, QOR_ICONV_FLAG_NON_IDENTICAL_REPLACE_HEX);
        output_buffer stopped;
        std::size_t consumed = 0;
        bytes = encode_directly(conversion.get(), in.src.data() + begin, in.src.size() - begin,
                                in.form.utf16_input, stopped, &consumed, before.view(), &unmapped);
    } catch (const std::system_error &e) {
        raise_os_error(e);
    }
    if (bytes == nullptr) {
        return nullptr;
    }
    auto owned = py::reinterpret_steal<py::object>(bytes);
    auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(bytes));
    if (!replace_hex_forms(h, PyBytes_AS_STRING(bytes), before.size(), &size, in.form.utf16_input,
                           unmapped)) {
        return nullptr;
    }
    if (_PyBytes_Resize(&bytes, static_cast<Py_ssize_t>(size)) != 0) {
        owned.release();  // freed by the failed resize
        throw py::error_already_set();
    }
    owned.release();
    return bytes;
}

}  // namespace

py::tuple encode(const std::string &codec, const std::string &to, py::handle text,
                 const std::string &errors) {
    if (!PyUnicode_Check(text.ptr())) {
        throw py::type_error("can only encode str");
    }
    const policy pol = policy_of(errors);
    const text_input in = text_input_of(text.ptr(), has_pair(to, "UTF-8"));
    encode_side side;
    side.codec = codec;
    side.to = to;
    side.text = py::reinterpret_borrow<py::object>(text);
    std::size_t begin = 0;
    if (in.forced.empty()) {
        // Most text converts without a fault: in one call, into the bytes.
        const bool by_module =
            pol == policy::ignore || pol == policy::hex || pol == policy::replace;
        PyObject *bytes = nullptr;
        try {
            lease conversion(to, in.from,
                             by_module ? flags_of(pol, true) : QOR_ICONV_FLAG_NON_IDENTICAL_FAIL);
            bytes = encode_directly(conversion.get(), in.src.data(), in.src.size(),
                                    in.form.utf16_input, side.out, &begin);
        } catch (const std::system_error &e) {
            raise_os_error(e);
        }
        if (bytes != nullptr) {
            return py::make_tuple(py::reinterpret_steal<py::object>(bytes), in.src.positions());
        }
        if (pol == policy::handler) {
            if (PyObject *done = encode_through_hex(to, text.ptr(), in, errors, begin, side.out)) {
                return py::make_tuple(py::reinterpret_steal<py::object>(done), in.src.positions());
            }
        }
    }
    // From the first fault on, piece by piece.
    qor_iconv_state unused{};
    const std::size_t stopped = drive(side, to, in.from, in.form, in.src, in.src.size(), in.forced,
                                      pol, errors, true, unused, begin);
    return py::make_tuple(side.result(), in.src.position(stopped));
}

}  // namespace qorpy
