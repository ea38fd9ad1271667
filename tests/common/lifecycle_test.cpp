// Opening, closing and resetting a state, and the UTF-16 writer.
#include <gtest/gtest.h>

#include "module_test_util.h"
#include "sjis_decoder.h"

using namespace qor_test;

// The module's open gives a state ready for little-endian UTF-16 with U+FFFD as replacement, the
// mark still pending and no escape history.
TEST(Lifecycle, OpenGivesOutputSettingsAndZeroes) {
    state_ptr st(_icv_open());
    ASSERT_NE(st.get(), ICV_OPEN_FAILED);
    EXPECT_EQ(st->flags, 0);
    EXPECT_EQ(st->bom_written, 0u);
    EXPECT_EQ(st->byte_order, 1);
    EXPECT_EQ(st->replacement_char, 0xFFFDu);
    EXPECT_EQ(st->non_identical_count, 0u);
    EXPECT_EQ(st->shift_state, 0u);
    EXPECT_EQ(st->query_word, 0);
    EXPECT_EQ(st->string_mode, 0);
    EXPECT_EQ(st->esc_history, nullptr);
}

// The word is stored without masking, so bits that name no policy survive as well.
TEST(Lifecycle, OpenAttrStoresTheWholeFlagWord) {
    int dummy;
    for (int flags : {0x302, 0x7FFF0000, -1}) {
        state_ptr st(_icv_open_attr(flags, &dummy));
        EXPECT_EQ(st->flags, flags);
        EXPECT_EQ(st->byte_order, 1);
    }
}

// The shared open sets the flags and leaves the output fields zero; a module has to fill them in
// after calling it, as the module's own open does.
TEST(Lifecycle, CommonOpenAloneMakesNoOutputSettings) {
    state_ptr st(__icv_open_attr(0x10));
    EXPECT_EQ(st->flags, 0x10);
    EXPECT_EQ(st->byte_order, 0);
    EXPECT_EQ(st->replacement_char, 0u);
    // byte_order 0 means big-endian output.
    unsigned char buf[8];
    unsigned char *op = buf;
    size_t left = sizeof buf;
    // The return value counts the mark too: 2 + 2 bytes.
    EXPECT_EQ(write_unicode(0x41, &op, &left, st.get()), 4);
    EXPECT_EQ(bytes(buf, op), b({0xFE, 0xFF, 0x00, 0x41}));
}

TEST(Lifecycle, CloseOfNullIsEbadf) {
    // The close call returns nothing that is checked here, so errno is the only sign of the error.
    errno = 0;
    _icv_close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

struct write_case {
    uint32_t cp;
    bool mark_written;
    size_t room;
    long ret;  // -1: E2BIG
    bytes stored;
};

// Room is checked for the mark and the character together before anything is stored. U+20089 less
// 0x10000 is 0x10089; its upper ten bits 0x40 give D840 and its lower ten bits 0x89 give DC89,
// stored low byte first as 40 D8 89 DC.
TEST(WriteUnicode, RoomMarkAndSurrogates) {
    const write_case cases[] = {
        {0x41, false, 64, 4, b({0xFF, 0xFE, 0x41, 0x00})},
        {0x41, false, 4, 4, b({0xFF, 0xFE, 0x41, 0x00})},
        {0x41, false, 3, -1, {}},
        {0x41, false, 0, -1, {}},
        {0x41, true, 2, 2, b({0x41, 0x00})},
        {0x41, true, 1, -1, {}},
        {0x41, true, 0, -1, {}},
        {0x20089, true, 4, 4, b({0x40, 0xD8, 0x89, 0xDC})},
        {0x20089, true, 3, -1, {}},
        {0x20089, false, 6, 6, b({0xFF, 0xFE, 0x40, 0xD8, 0x89, 0xDC})},
        {0x20089, false, 5, -1, {}},
        {0x10000, true, 4, 4, b({0x00, 0xD8, 0x00, 0xDC})},
        {0x10FFFF, true, 4, 4, b({0xFF, 0xDB, 0xFF, 0xDF})},
        {0xFFFF, true, 2, 2, b({0xFF, 0xFF})},
    };
    for (const write_case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.cp << " room " << c.room
                                        << " mark " << c.mark_written);
        state_ptr st = open_state();
        st->bom_written = c.mark_written ? 1 : 0;
        // The extra byte gives the cursor real storage to point at when room is 0.
        bytes buf(c.room + 1);
        unsigned char *op = buf.data();
        size_t left = c.room;
        errno = 0;
        long ret = write_unicode(c.cp, &op, &left, st.get());
        EXPECT_EQ(ret, c.ret);
        if (c.ret == -1) {
            EXPECT_EQ(errno, E2BIG);
            EXPECT_EQ(op, buf.data());
            EXPECT_EQ(left, c.room);
            // A failed write must not use up the mark.
            EXPECT_EQ(st->bom_written, c.mark_written ? 1u : 0u);
        } else {
            EXPECT_EQ(bytes(buf.data(), op), c.stored);
            EXPECT_EQ(left, c.room - c.stored.size());
            EXPECT_EQ(st->bom_written, 1u);
        }
        EXPECT_EQ(st->non_identical_count, 0u);
    }
}

// Counting before the room check would count the same character twice when the caller retries
// after E2BIG.
TEST(WriteUnicode, ReplacementCharacterCountsOnlyWhenWritten) {
    state_ptr st = open_state();
    st->bom_written = 1;
    unsigned char buf[4];
    unsigned char *op = buf;
    size_t left = 1;
    EXPECT_EQ(write_unicode(0xFFFD, &op, &left, st.get()), -1);
    EXPECT_EQ(st->non_identical_count, 0u);
    left = 4;
    EXPECT_EQ(write_unicode(0xFFFD, &op, &left, st.get()), 2);
    EXPECT_EQ(bytes(buf, op), b({0xFD, 0xFF}));
    EXPECT_EQ(st->non_identical_count, 1u);
}

// A reset restores what open sets for output, the pending mark and the replacement character, but
// keeps the flags and the count. Later calls on this state therefore still include the earlier
// replacement in their result.
TEST(WriteUnicode, ResetMakesTheMarkPendingAgainAndKeepsTheCount) {
    state_ptr st = open_state(0x00F4);
    EXPECT_EQ(convert(st.get(), b({0x82, 0xFA}), 64).out, cat({bom, le16({0xFFFD})}));
    // Changed from the default so that the reset has something to restore.
    st->replacement_char = 0x3F;
    EXPECT_EQ(_icv_iconv(st.get(), nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(st->bom_written, 0u);
    EXPECT_EQ(st->replacement_char, 0xFFFDu);
    EXPECT_EQ(st->flags, 0x00F4);
    EXPECT_EQ(st->non_identical_count, 1u);
    EXPECT_EQ(convert(st.get(), b({0x41}), 64).out, cat({bom, le16({0x41})}));
}
