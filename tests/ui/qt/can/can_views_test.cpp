// The identifier table and the capture list as pictures: each piece compared, cell by cell, with the
// same text drawn on its own at the place, colour and weight it must have.
#include "ui/qt/can/can_views.h"

#include <QFontMetrics>
#include <QPainter>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "can/can_monitor.h"

namespace velsa::ui {
namespace {

using can::CanRecord;

const QColor kBackground(240, 240, 240);
constexpr int kWidth = 653;

CanRecord record(std::uint16_t id, std::uint8_t length, std::int32_t stamp) {
    CanRecord r;
    can::resetCanRecord(r);
    r.id = id;
    r.length = length;
    r.timeStamp = stamp;
    return r;
}

// The cell of one piece of text drawn alone, as the view must draw it: bits one character every 8
// pixels (spacing 8), other pieces as one text (spacing 0).
QImage reference(const QImage& like, int x, int y, const std::string& text, const QColor& color, bool bold,
                 int spacing) {
    QImage img(like.size(), like.format());
    img.fill(kBackground);
    QPainter p(&img);
    QFont f = canViewFont();
    f.setBold(bold);
    p.setFont(f);
    p.setPen(color);
    const int ascent = p.fontMetrics().ascent();
    if (spacing == 0) {
        p.drawText(x, y + ascent, QString::fromStdString(text));
    } else {
        for (std::size_t i = 0; i < text.size(); ++i)
            p.drawText(x + spacing * static_cast<int>(i), y + ascent, QString(QChar::fromLatin1(text[i])));
    }
    return img;
}

::testing::AssertionResult sameCell(const QImage& img, int x, int y, int w, const std::string& text,
                                    const QColor& color, bool bold, int spacing) {
    const QImage ref = reference(img, x, y, text, color, bold, spacing);
    const QRect box(x, y, w, 14);
    bool ink = false;
    for (int yy = box.top(); yy <= box.bottom(); ++yy) {
        for (int xx = box.left(); xx <= box.right(); ++xx) {
            if (img.pixel(xx, yy) != ref.pixel(xx, yy))
                return ::testing::AssertionFailure() << "\"" << text << "\" differs at " << xx << "," << yy;
            ink = ink || img.pixel(xx, yy) != kBackground.rgb();
        }
    }
    if (!ink)
        return ::testing::AssertionFailure() << "nothing drawn for \"" << text << "\"";
    return ::testing::AssertionSuccess();
}

// A text piece (identifier, byte, time stamp) with its top left corner at (x, y).
::testing::AssertionResult cellIs(const QImage& img, int x, int y, int w, const std::string& text) {
    return sameCell(img, x, y, w, text, Qt::black, false, 0);
}

// Bit characters from (x, y), 8 pixels apart.
::testing::AssertionResult bitsAre(const QImage& img, int x, int y, const std::string& bits,
                                   const QColor& color = Qt::black, bool bold = false) {
    return sameCell(img, x, y, 8 * static_cast<int>(bits.size()), bits, color, bold, 8);
}

bool blank(const QImage& img, const QRect& box) {
    for (int yy = box.top(); yy <= box.bottom(); ++yy)
        for (int xx = box.left(); xx <= box.right(); ++xx)
            if (img.pixel(xx, yy) != kBackground.rgb())
                return false;
    return true;
}

std::string hex2(int v) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", v);
    return b;
}

TEST(CanViews, ARowShowsIdentifierBytesStampAndBits) {
    CanRecord r = record(0x7FF, 8, 1234);
    const std::uint8_t data[8] = {0x00, 0x01, 0x80, 0xFF, 0x5A, 0xA5, 0x10, 0xEF};
    std::copy(std::begin(data), std::end(data), r.data);
    const QImage img = drawCanRows({r}, 0, 1, kWidth, kBackground, CanView::Table);
    ASSERT_EQ(img.height(), 36);
    EXPECT_TRUE(cellIs(img, 5, 0, 50, "7FF: 8"));
    const int byteX[8] = {65, 137, 209, 281, 353, 425, 497, 569};
    for (int j = 0; j < 8; ++j) {
        EXPECT_TRUE(cellIs(img, byteX[j], 0, 16, hex2(data[j]))) << j;
        EXPECT_TRUE(blank(img, QRect(byteX[j] + 20, 0, 40, 14))) << "only two digits for byte " << j;
        std::string bits;
        for (int b = 7; b >= 0; --b)
            bits += ((data[j] >> b) & 1) ? '1' : '0';
        EXPECT_TRUE(bitsAre(img, byteX[j], 15, bits)) << j;
    }
    EXPECT_TRUE(cellIs(img, 5, 15, 40, "1234"));
    // The separator across the whole width, one pixel high.
    for (int x : {0, 300, kWidth - 1})
        EXPECT_EQ(QColor(img.pixel(x, 31)), QColor(Qt::black)) << x;
    EXPECT_EQ(QColor(img.pixel(300, 32)), kBackground);
}

TEST(CanViews, LengthDecidesTheBytesShownUpToEight) {
    struct Case {
        std::uint8_t length;
        const char* head;
        int bytes;
    };
    for (const Case c :
         {Case{0, "12A: 0", 0}, Case{3, "12A: 3", 3}, Case{12, "12A: C", 8}, Case{255, "12A: FF", 8}}) {
        CanRecord r = record(0x12A, c.length, 7);
        for (auto& b : r.data)
            b = 0x33;
        const QImage img = drawCanRows({r}, 0, 1, kWidth, kBackground, CanView::Table);
        EXPECT_TRUE(cellIs(img, 5, 0, 55, c.head)) << c.head;
        EXPECT_TRUE(cellIs(img, 5, 15, 40, "7"));
        for (int j = 0; j < 8; ++j) {
            const QRect cell(65 + 72 * j, 0, 64, 30);
            if (j < c.bytes) {
                EXPECT_TRUE(cellIs(img, 65 + 72 * j, 0, 16, "33")) << c.head << " byte " << j;
            } else {
                EXPECT_TRUE(blank(img, cell)) << c.head << " byte " << j;
            }
        }
    }
}

TEST(CanViews, BitCharactersFollowMaskAndChanges) {
    // Byte 0: bit 7 changed (watched), bit 6 not watched (after a changed bit), bit 5 unchanged,
    // bit 4 not watched (after an unchanged bit), bits 3..0 unchanged with value 1010.
    CanRecord r = record(0x100, 1, 0);
    r.data[0] = 0b1101'1010;
    r.changed[0] = 0b1000'0000;
    r.mask[0] = 0b1010'1111;

    const QImage table = drawCanRows({r}, 0, 1, kWidth, kBackground, CanView::Table);
    EXPECT_TRUE(bitsAre(table, 65, 15, "1", kChangedBitColor, true));
    EXPECT_TRUE(bitsAre(table, 73, 15, "x", kChangedBitColor, true)) << "takes the changed bit's look";
    EXPECT_TRUE(bitsAre(table, 81, 15, "0"));
    EXPECT_TRUE(bitsAre(table, 89, 15, "x")) << "takes the unchanged bit's look";
    EXPECT_TRUE(bitsAre(table, 97, 15, "1010"));

    const QImage capture = drawCanRows({r}, 0, 1, kWidth, kBackground, CanView::Capture);
    EXPECT_TRUE(bitsAre(capture, 65, 15, "1", kChangedBitColor, true));
    EXPECT_TRUE(bitsAre(capture, 73, 15, "1", kUnwatchedCaptureColor, true)) << "grey, bold as before";
    EXPECT_TRUE(bitsAre(capture, 81, 15, "0"));
    EXPECT_TRUE(bitsAre(capture, 89, 15, "1", kUnwatchedCaptureColor, false));
    EXPECT_TRUE(bitsAre(capture, 97, 15, "1010"));

    // The next row starts black and regular again.
    CanRecord plain = record(0x101, 1, 0);
    const QImage two = drawCanRows({r, plain}, 0, 2, kWidth, kBackground, CanView::Table);
    EXPECT_TRUE(cellIs(two, 5, 36, 50, "101: 1"));
    EXPECT_TRUE(bitsAre(two, 65, 36 + 15, "00000000"));
}

TEST(CanViews, PanelHeightsAndTheCaptureListTrim) {
    CanPanel panel;
    panel.resize(kWidth, 10);
    drawRecordTable({}, &panel);
    EXPECT_EQ(panel.height(), 0);

    std::vector<CanRecord> table;
    for (int i = 0; i < 2048; ++i)
        table.push_back(record(static_cast<std::uint16_t>(i), 8, i));
    drawRecordTable(table, &panel);
    EXPECT_EQ(panel.height(), 2048 * 36);
    EXPECT_LE(panel.picture().height(), 1) << "nothing is visible: nothing is drawn";

    std::vector<CanRecord> captured;
    for (int i = 0; i < 45; ++i)
        captured.push_back(record(0x200, 8, i));
    drawCaptureList(captured, &panel);
    ASSERT_EQ(captured.size(), 30u);
    EXPECT_EQ(captured.front().timeStamp, 15);
    EXPECT_EQ(panel.height(), 1116);
}

TEST(CanViews, OnlyTheVisibleRowsAreDrawnWhereTheyBelong) {
    QWidget window;
    window.resize(kWidth, 200);
    CanPanel panel(&window);
    panel.setGeometry(0, 0, kWidth, 100);
    window.show();
    std::vector<CanRecord> table;
    for (int i = 0; i < 2048; ++i)
        table.push_back(record(static_cast<std::uint16_t>(i), 1, i));
    // Scrolled by 1000 rows: the panel's top is far above the window.
    panel.move(0, -36 * 1000 - 10);
    drawRecordTable(table, &panel);
    EXPECT_EQ(panel.pictureTop(), 36 * 1000);
    EXPECT_LE(panel.picture().height(), 36 * 7);
    const QImage shown =
        panel.grab(QRect(0, 36 * 1000, kWidth, 72)).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage expected =
        drawCanRows(table, 1000, 2, kWidth, panel.palette().color(QPalette::Window), CanView::Table);
    for (int y : {2, 10, 20, 31, 40}) {
        for (int x = 0; x < 150; ++x)
            ASSERT_EQ(shown.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
    }
}

} // namespace
} // namespace velsa::ui
