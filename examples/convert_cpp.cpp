// Converts a Shift_JIS-2004 string to UTF-16 with qor::converter and prints
// the output bytes in hex; then shows how a conversion error is reported.
#include <cstdio>
#include <string>

#include "qor/converter.hpp"

int main() {
    try {
        qor::converter to_utf16("UTF-16", "Shift_JIS-2004");
        const std::string utf16 = to_utf16.convert("A\x82\xa0\x82\xf5");
        for (std::size_t i = 0; i < utf16.size(); ++i) {
            std::printf("%s%02X", i == 0 ? "" : " ", static_cast<unsigned char>(utf16[i]));
        }
        std::printf("\n");

        to_utf16.convert("abc\x82\x20");  // 0x82 cannot be followed by a space
    } catch (const qor::conversion_error &e) {
        // e.what() names the byte, e.offset() holds it.
        std::printf("%s; %zu output bytes before it\n", e.what(), e.converted().size());
        return 0;
    } catch (const std::system_error &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 1;
}
