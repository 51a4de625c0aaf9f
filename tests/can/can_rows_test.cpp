// What the views' rows say without drawing them: texts, the bytes shown, the look of every bit
// character, and which rows a visible strip covers.
#include "can/can_rows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velsa::can {
namespace {

CanRecord record(std::uint16_t id, std::uint8_t length, std::int32_t stamp) {
    CanRecord r;
    resetCanRecord(r);
    r.id = id;
    r.length = length;
    r.timeStamp = stamp;
    return r;
}

std::string bitsOf(const CanRowText& row, int byte) {
    return std::string(row.bits[byte], 8);
}

TEST(CanRows, TextsAndTheBytesShownFollowTheLengthUpToEight) {
    struct Case {
        std::uint8_t length;
        const char* head;
        int bytes;
    };
    for (const Case c : {Case{0, "12A: 0", 0}, Case{3, "12A: 3", 3}, Case{8, "12A: 8", 8},
                         Case{12, "12A: C", 8}, Case{255, "12A: FF", 8}}) {
        CanRecord r = record(0x12A, c.length, 1234);
        for (int j = 0; j < 8; ++j)
            r.data[j] = static_cast<std::uint8_t>(0x0F * j);
        CanRowText row;
        layoutCanRow(r, CanView::Table, row);
        EXPECT_STREQ(row.head, c.head);
        EXPECT_STREQ(row.stamp, "1234");
        ASSERT_EQ(row.bytes, c.bytes) << c.head;
        for (int j = 0; j < row.bytes; ++j) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", r.data[j]);
            EXPECT_STREQ(row.byteText[j], hex) << c.head << " byte " << j;
        }
    }
    EXPECT_EQ(CanRowText::byteX(7), 569);
    EXPECT_EQ(CanRowText::bitX(1, 0), 137 + 56);
}

TEST(CanRows, EachBitLooksAsItsMaskAndChangeSay) {
    // Byte 0, bit 7 first: changed; unwatched after a changed bit; unchanged; unwatched after an
    // unchanged bit; four unchanged. Byte 1 starts with an unwatched bit after byte 0's last bit.
    CanRecord r = record(0x100, 2, 0);
    r.data[0] = 0b1101'1010;
    r.changed[0] = 0b1000'0000;
    r.mask[0] = 0b1010'1111;
    r.data[1] = 0b1000'0001;
    r.changed[1] = 0b0000'0001;
    r.mask[1] = 0b0111'1111;

    const CanStyle plain{CanInk::Black, false};
    const CanStyle changed{CanInk::Changed, true};
    struct Case {
        CanView view;
        const char* byte0;
        CanStyle look0[4]; // bits 7 to 4 of byte 0
        const char* byte1;
        CanStyle firstOfByte1, lastOfByte1;
    };
    const Case cases[] = {
        {CanView::Table, "1x0x1010", {changed, changed, plain, plain}, "x0000001", plain, changed},
        {CanView::Capture,
         "11011010",
         {changed, {CanInk::Unwatched, true}, plain, {CanInk::Unwatched, false}},
         "10000001",
         {CanInk::Unwatched, false},
         changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view == CanView::Table ? "table" : "capture");
        CanRowText row;
        layoutCanRow(r, c.view, row);
        EXPECT_EQ(bitsOf(row, 0), c.byte0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(row.bitStyle[0][i], c.look0[i]) << "bit " << 7 - i;
        for (int i = 4; i < 8; ++i)
            EXPECT_EQ(row.bitStyle[0][i], plain) << "bit " << 7 - i;
        EXPECT_EQ(bitsOf(row, 1), c.byte1);
        EXPECT_EQ(row.bitStyle[1][0], c.firstOfByte1);
        EXPECT_EQ(row.bitStyle[1][7], c.lastOfByte1);
    }

    // A row starts black and regular whatever the row before ended with.
    CanRecord next = record(0x101, 1, 0);
    next.mask[0] = 0x7F;
    CanRowText row;
    layoutCanRow(next, CanView::Table, row);
    EXPECT_EQ(row.bits[0][0], 'x');
    EXPECT_EQ(row.bitStyle[0][0], plain);

    EXPECT_EQ(inkRgb(CanInk::Changed), 0x0000FFu);
    EXPECT_EQ(inkRgb(CanInk::Unwatched), 0xD0D0D0u);
}

TEST(CanRows, VisibleRowsOfAStrip) {
    struct Case {
        int top, bottom;
        std::size_t rows;
        std::size_t first, count;
    };
    const Case cases[] = {
        {0, 99, 100, 0, 3},  // rows 0..2, the third in part
        {36, 71, 100, 1, 1}, // exactly one row
        {36000 + 10, 36000 + 209, 2048, 1000, 6},
        {0, 999, 2, 0, 2},     // fewer rows than the strip holds
        {720, 900, 20, 20, 0}, // the strip lies below the last row
        {-50, 40, 10, 0, 2},   // a strip reaching above the panel
        {10, 9, 10, 0, 0},     // nothing visible
    };
    for (const Case& c : cases) {
        const CanRowRange r = visibleCanRows(c.top, c.bottom, c.rows);
        EXPECT_EQ(r.count, c.count) << c.top << ".." << c.bottom;
        if (c.count) {
            EXPECT_EQ(r.first, c.first) << c.top << ".." << c.bottom;
        }
    }
    EXPECT_EQ(tablePanelHeight(0), 0);
    EXPECT_EQ(tablePanelHeight(3), 108);
    EXPECT_EQ(kCaptureListHeight, 1116);
}

} // namespace
} // namespace velsa::can
