// qor-iconv: a C++ interface to the loader library.
//
//     qor::converter to_utf16("UTF-16", "Shift_JIS-2004");
//     std::string utf16 = to_utf16.convert(sjis_text);
//
// A converter owns one open conversion. Each convert() call takes a whole
// text: input that ends inside a character is an error, not something kept
// for the next call, and a base letter at its end goes out with it (not
// with a mark at the start of the next). Successive calls continue one
// output, so a byte-order mark is written once, before the first character
// after construction or reset().
//
// Needs C++17; from C++20 on convert() also takes a std::span of bytes.
#ifndef QOR_CONVERTER_HPP
#define QOR_CONVERTER_HPP

#if __cplusplus < 201703L
#error "qor/converter.hpp needs C++17 or later (-std=c++17)"
#endif

#include <cstddef>
#include <cstdint>
#if __cplusplus >= 202002L && __has_include(<span>)
#include <span>
#endif
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qor/qoriconv.h"

namespace qor {

// A conversion that stopped at a character it could not convert.
class QOR_ICONV_API conversion_error : public std::system_error {
  public:
    // error is EILSEQ (illegal input) or EINVAL (the input ends inside a
    // character); offset is the position of the failing character in the
    // input of the convert() call; converted is the output of everything
    // before it.
    conversion_error(int error, std::size_t offset, std::string converted);

    // One sentence, as qoriconv words it: "illegal input at byte 4", or
    // "incomplete character at end of input at byte 2".
    const char *what() const noexcept override;
    std::size_t offset() const noexcept { return offset_; }
    // The output bytes of the characters before the failing one.
    const std::string &converted() const noexcept { return converted_; }

  private:
    std::runtime_error message_;
    std::size_t offset_;
    std::string converted_;
};

class QOR_ICONV_API converter {
  public:
    // Opens a conversion from fromcode to tocode with a flag word of
    // QOR_ICONV_FLAG_* bits. Throws std::system_error, whose what() is the
    // loader's message, when it cannot be opened.
    converter(std::string_view tocode, std::string_view fromcode, int flags = 0);
    converter(converter &&other) noexcept;
    converter &operator=(converter &&other) noexcept;
    converter(const converter &) = delete;
    converter &operator=(const converter &) = delete;
    ~converter();

    // Converts the whole input. Throws conversion_error at illegal or
    // truncated input, std::system_error on any other failure.
    std::string convert(std::string_view input);
#if defined(__cpp_lib_span)
    std::vector<unsigned char> convert(std::span<const std::byte> input);
#endif

    // Starts the output afresh: the next character written is preceded by
    // the byte-order mark again.
    void reset();

    // Characters without an identical mapping converted since construction.
    std::uint64_t non_identical_count() const;

    // The underlying handle, for qor_iconvctl; owned by the converter.
    qor_iconv_t native_handle() const noexcept {
        return cd_;
    }

  private:
    qor_iconv_t cd_;
};

}  // namespace qor

#endif  // QOR_CONVERTER_HPP
