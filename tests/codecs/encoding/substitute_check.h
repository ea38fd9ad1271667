// The characters written as a substitute (a code the decoder reads as
// another character), inside runs of kanji and ASCII so that the fast path's
// stretches meet them at every offset: the fast path gives what the plain
// loop gives and counts each once, as for any other character it hands over.
#ifndef QOR_TESTS_ENCODER_SUBSTITUTE_CHECK_H
#define QOR_TESTS_ENCODER_SUBSTITUTE_CHECK_H

#include <gtest/gtest.h>

#include <vector>

#include "encoder_test_util.h"
#include "x0213_reverse.h"

namespace qor_test {

inline bytes in_form(const std::vector<uint32_t> &cps, bool utf8_input) {
    bytes in = utf8_input ? bytes{} : bom;
    for (uint32_t cp : cps) {
        const bytes one = utf8_input ? utf8({cp}) : utf16({cp});
        in.insert(in.end(), one.begin(), one.end());
    }
    return in;
}

inline void expect_substitutes_as_the_plain_loop(iconv_fn fast, iconv_fn plain,
                                                 bool utf8_input = false) {
    for (const x0213_rev_substitute &s : _qor_x0213_rev_substitutes) {
        for (size_t before = 1; before < 20; ++before) {
            std::vector<uint32_t> cps;
            for (size_t i = 0; i < before; ++i) {
                cps.push_back(i % 3 == 0 ? 'a' : 0x6F22);
            }
            cps.push_back(s.cp);
            cps.insert(cps.end(), {0x6F22, 'b', 0x6F22, 0x6F22, 'c', 'd', 0x3042, 0x6F22, 'e'});
            const bytes in = in_form(cps, utf8_input);
            // The same text with a character without any code there.
            cps[before] = 0x0E01;
            const bytes replaced = drive(plain, 0, in_form(cps, utf8_input), {}, 4096).out;
            for (size_t room : {7u, 4096u}) {
                const stream_result a = drive(fast, 0, in, {}, room);
                const stream_result b = drive(plain, 0, in, {}, room);
                const auto what = ::testing::Message() << std::hex << "U+" << s.cp << std::dec
                                                       << " after " << before << " room " << room;
                ASSERT_EQ(a.error, 0) << what;
                ASSERT_EQ(a.out, b.out) << what;
                ASSERT_EQ(a.count, 1u) << what;
                ASSERT_EQ(b.count, 1u) << what;
                ASSERT_NE(a.out, replaced) << what;
            }
        }
    }
}

}  // namespace qor_test

#endif
