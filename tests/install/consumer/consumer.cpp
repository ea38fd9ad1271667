// Converts a string with an installed qor-iconv and prints the UTF-16 bytes.
#include <qor/icv.h>

#include <cstdio>
#include <qor/converter.hpp>

int main() {
    qor::converter cv("UTF-16", "Shift_JIS-2004", ICV_FLAG_ILLEGAL_REPLACE_HEX);
    const std::string out = cv.convert("A\x82\xf5\x80");
    for (unsigned char c : out) {
        std::printf("%02X", c);
    }
    std::printf("\n");
    return 0;
}
