// The common library driven from a second module, with byte output, through
// the loader.
#include <gtest/gtest.h>
#include <qor/icv.h>
#include <qor/qoriconv.h>

#include <cerrno>
#include <string>

namespace {

struct result {
    size_t ret;
    int err;
    std::string out;
    size_t inleft;
};

result convert(int flags, const std::string &in, size_t room = 256) {
    qor_iconv_t cd = qor_iconv_open_flags("X-ASCII", "X-BYTES", flags);
    EXPECT_NE(cd, reinterpret_cast<qor_iconv_t>(-1)) << qor_iconv_last_error();
    std::string buf(room, '\0');
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = buf.data();
    size_t ol = room;
    errno = 0;
    size_t ret = qor_iconv(cd, &ip, &il, &op, &ol);
    result r{ret, errno, std::string(buf.data(), op), il};
    qor_iconv_close(cd);
    return r;
}

}  // namespace

TEST(ByteModule, PoliciesWriteBytes) {
    const struct {
        const char *what;
        int flags;
        std::string in;
        std::string out;
        size_t ret;
    } cases[] = {
        {"hex", ICV_FLAG_ILLEGAL_REPLACE_HEX, "a\x82z", "aIL--82z", 0},
        {"replacement", ICV_FLAG_REPLACE_INVALID, "a\x82z", "a?z", 1},
        {"discard", ICV_FLAG_ILLEGAL_DISCARD, "a\x82z", "az", 0},
        // After ESC $ B the hex text carries the escape sequence in hex first.
        {"history prefix", ICV_FLAG_ILLEGAL_REPLACE_HEX, "\x1b$B\x82",
         "\x1b$BIL--1BIL--24IL--42IL--82", 0},
        {"entry 5 before entry 8", ICV_FLAG_ILLEGAL_REPLACE_HEX, "\x1b&@\x1b$B\xfc",
         "\x1b&@\x1b$BIL--1BIL--24IL--42IL--FC", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        result r = convert(c.flags, c.in);
        EXPECT_EQ(r.ret, c.ret);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.inleft, 0u);
    }
}

TEST(ByteModule, PrefixAndTextAreAllOrNothing) {
    // 3 bytes of ESC $ B, then 24 bytes of hex text: 26 bytes of room fail at
    // the illegal byte and keep only what came before it.
    result r = convert(ICV_FLAG_ILLEGAL_REPLACE_HEX, "\x1b$B\x82", 26);
    EXPECT_EQ(r.ret, static_cast<size_t>(-1));
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "\x1b$B");
    EXPECT_EQ(r.inleft, 1u);
    r = convert(ICV_FLAG_ILLEGAL_REPLACE_HEX, "\x1b$B\x82", 27);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.out.size(), 27u);
}

TEST(ByteModule, NoPolicyFails) {
    result r = convert(0, "ab\x80");
    EXPECT_EQ(r.ret, static_cast<size_t>(-1));
    EXPECT_EQ(r.err, EILSEQ);
    EXPECT_EQ(r.out, "ab");
    EXPECT_EQ(r.inleft, 1u);
}
