#include "segment.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace qorpy {
namespace {

constexpr std::size_t failed = static_cast<std::size_t>(-1);

// Output room for the next call: enough for most text in one pass (a byte
// gives at most two output bytes, apart from marks and replacement texts).
void make_room(output_buffer &out, std::size_t written, std::size_t input_left) {
    const std::size_t want = written + 2 * input_left + 64;
    if (out.size() < want) {
        out.resize(want);
    }
}

// One call of the module with the output growing on E2BIG; a reset request
// when in is null. Returns the module's result and leaves errno as it set it.
std::size_t call(qor_iconv_t cd, const unsigned char **in, std::size_t *inleft, output_buffer &out,
                 std::size_t &written) {
    for (;;) {
        make_room(out, written, inleft != nullptr ? *inleft : 0);
        char *const base = out.data();
        char *to = base + written;
        std::size_t outleft = out.size() - written;
        char *from =
            in != nullptr ? const_cast<char *>(reinterpret_cast<const char *>(*in)) : nullptr;
        errno = 0;
        const std::size_t result =
            qor_iconv(cd, in != nullptr ? &from : nullptr, inleft, &to, &outleft);
        const int error = errno;
        written = static_cast<std::size_t>(to - base);
        if (in != nullptr) {
            *in = reinterpret_cast<const unsigned char *>(from);
        }
        if (result == failed && error == E2BIG) {
            out.resize(2 * out.size());
            continue;
        }
        errno = error;
        return result;
    }
}

}  // namespace

void set_state(qor_iconv_t cd, const qor_iconv_state *from) {
    if (from != nullptr && qor_iconv_set_state(cd, from) != 0) {
        throw std::invalid_argument("the conversion cannot carry this state");
    }
}

qor_iconv_state state_of(qor_iconv_t cd) {
    qor_iconv_state state{};
    qor_iconv_get_state(cd, &state);
    return state;
}

segment_result convert_segment(qor_iconv_t cd, const pair_form &form, const unsigned char *input,
                               std::size_t size, bool flush, output_buffer &out,
                               const segment_options &options) {
    const std::size_t start = out.size();
    std::size_t written = start;
    const auto reset = [&] { call(cd, nullptr, nullptr, out, written); };
    if (options.start == piece_start::reset) {
        reset();
    }
    const bool going_on = options.start == piece_start::go_on;
    if (!going_on) {
        set_state(cd, options.from);
    }
    // The input is little-endian, as the reader takes UTF-16 without a mark;
    // a U+FEFF or U+FFFE that begins it is text, after a mark of its own.
    if (form.utf16_input && !going_on && size >= 2 &&
        ((input[0] == 0xFF && input[1] == 0xFE) || (input[0] == 0xFE && input[1] == 0xFF))) {
        static const unsigned char mark[2] = {0xFF, 0xFE};
        const unsigned char *in = mark;
        std::size_t left = sizeof mark;
        call(cd, &in, &left, out, written);
    }
    segment_result result;
    const unsigned char *in = input;
    std::size_t left = size;
    if (size > 0 && call(cd, &in, &left, out, written) == failed) {
        result.error = errno;
        if (result.error != EILSEQ && result.error != EINVAL) {
            out.resize(start);
            throw std::system_error(result.error, std::generic_category(), "conversion failed");
        }
        // The report of that call, the last one: the fault it stopped at.
        qor_iconv_report report;  // filled by the call
        if (qor_iconv_get_report(cd, &report) != 0) {
            const int error = errno;
            out.resize(start);
            throw std::system_error(error, std::generic_category(),
                                    "the module cannot report where it stopped");
        }
        result.fault = report.first.kind;
        result.fault_length = report.first.length;
    }
    result.consumed = static_cast<std::size_t>(in - input);
    if (options.read_state) {
        result.state = state_of(cd);
    }
    if (flush) {
        reset();
    }
    out.resize(written);
    if (form.utf16_output && (!going_on || options.mark_may_lead) && written - start >= 2 &&
        std::memcmp(out.data() + start, "\xFF\xFE", 2) == 0) {
        if (options.keep_mark) {
            result.mark = 2;
        } else {
            out.erase(start, 2);
        }
    }
    return result;
}

}  // namespace qorpy
