// qoriconv: converts files from one encoding to another with the qor-iconv
// modules.
#include "qoriconv_main.hpp"

int main(int argc, char **argv) {
    return qoriconv_main(argc, argv);
}
