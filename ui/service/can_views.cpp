/*
 * Renders CAN records as text rows into an image and shows them in a widget. drawCanRows clamps
 * the requested range, fills an RGB32 image with the background and has drawRow paint each record
 * through one RowPainter. RowPainter keeps font, pen and six prepared bit glyphs across rows, so
 * style changes and glyph layout only happen when something differs. CanPanel::showRecords fixes
 * the widget's height, works out which rows fall in its visible region and keeps just that slice
 * as picture_ at offset pictureTop_; paintEvent then blits it. drawRecordTable gives the panel one
 * row of height per record, while drawCaptureList trims the captures first and uses a fixed
 * height.
 */
#include "ui/service/can_views.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QPaintEvent>
#include <QPainter>
#include <QStaticText>

#include <algorithm>
#include <cstdio>

#include "can/can_monitor.h"

namespace velsa::ui {

// Asks for Courier at 8 points; when the matched font is not fixed-pitch, it falls back to the
// system fixed font at the same size, so every character, and so every bit column, has the same
// width.
QFont canViewFont() {
    QFont font("Courier");
    font.setPointSize(8);
    font.setStyleHint(QFont::TypeWriter);
    const QFontInfo info(font);
    if (info.fixedPitch())
        return font;
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(8);
    return fixed;
}

namespace {

// A painter whose font and colour follow the drawing state of one row.
class RowPainter {
public:
    // ascent_ starts at 0, but setStyle fills it at once because started_ is still false.
    RowPainter(QImage& image, const QFont& font) : painter_(&image), font_(font), ascent_(0) {
        setStyle(Qt::black, false);
    }

    // Touches font and pen only when weight or colour differs from the last call. started_ forces
    // both on the first call, so ascent_ and the pen are set before any text is drawn.
    void setStyle(const QColor& color, bool bold) {
        if (bold != bold_ || !started_) {
            font_.setBold(bold);
            painter_.setFont(font_);
            // The text's top sits at the given y whatever the weight.
            ascent_ = painter_.fontMetrics().ascent();
            bold_ = bold;
        }
        if (color != color_ || !started_) {
            painter_.setPen(color);
            color_ = color;
        }
        started_ = true;
    }
    const QColor& color() const { return color_; }
    bool bold() const { return bold_; }

    // Text with its top left corner at (x, y), as a canvas writes it.
    void text(int x, int y, const char* s) { painter_.drawText(x, y + ascent_, QString::fromLatin1(s)); }
    // Bit characters are the bulk of a row: their layouts are made once per weight.
    void character(int x, int y, char c) {
        // First index is the weight, second the character: '1' gives 1, 'x' gives 2, anything else
        // ('0') gives 0. A slot whose text is still empty has not been prepared yet.
        QStaticText& glyph = glyphs_[bold_ ? 1 : 0][c == '1' ? 1 : c == 'x' ? 2 : 0];
        if (glyph.text().isEmpty()) {
            glyph.setText(QString(QChar::fromLatin1(c)));
            glyph.setTextFormat(Qt::PlainText);
            glyph.prepare(QTransform(), painter_.font());
        }
        // drawStaticText takes (x, y) as the top left corner, so glyphs line up with text(), which
        // adds ascent_ to its baseline.
        painter_.drawStaticText(x, y, glyph);
    }

    // Draws in black, then restores color_, so the pen again matches what setStyle believes is
    // set.
    void separator(int y, int width) {
        painter_.setPen(Qt::black);
        painter_.drawLine(0, y, width, y);
        painter_.setPen(color_);
    }

private:
    QPainter painter_;
    QFont font_;
    int ascent_;
    QColor color_;
    bool bold_ = false;
    bool started_ = false;
    // Six layouts in all, reused for every row the painter draws.
    QStaticText glyphs_[2][3];
};

// Each record takes two lines and a rule. At y come the id, the length digit and the data bytes in
// hex; at y+15 come the time stamp and one character per bit, most significant bit first; the rule
// sits at y+31. Byte columns are 72 px wide and bits 8 px, so byte k=2, bit b=5 lands at x = 65 +
// 144 + 16 = 225.
void drawRow(RowPainter& p, const can::CanRecord& r, int y, int width, CanView view) {
    char buf[32];
    p.setStyle(Qt::black, false);
    // %3.3X pads the id to at least three hex digits (0x1A prints as "01A"); the length prints as
    // at least one digit.
    std::snprintf(buf, sizeof buf, "%3.3X: %1.1X", r.id, r.length);
    p.text(5, y, buf);
    // A length digit above 8 asks for more bytes than a record holds: show its 8.
    const int bytes = std::min<int>(r.length, 8);
    for (int j = 0; j < bytes; ++j) {
        std::snprintf(buf, sizeof buf, "%2.2X", r.data[j]);
        p.text(65 + 72 * j, y, buf);
    }
    std::snprintf(buf, sizeof buf, "%d", r.timeStamp);
    p.text(5, y + 15, buf);
    for (int k = 0; k < bytes; ++k) {
        for (int b = 7; b >= 0; --b) {
            const int x = 65 + 72 * k + 8 * (7 - b);
            const bool m = (r.mask[k] >> b) & 1;
            const bool c = (r.changed[k] >> b) & 1;
            const char value = ((r.data[k] >> b) & 1) ? '1' : '0';
            // Watched and changed bits are bold in kChangedBitColor; watched-only bits are black
            // and plain. Unwatched bits are 'x' in the table view, or their value in
            // kUnwatchedCaptureColor in the capture view.
            if (m && c) {
                p.setStyle(kChangedBitColor, true);
                p.character(x, y + 15, value);
            } else if (m) {
                p.setStyle(Qt::black, false);
                p.character(x, y + 15, value);
            } else if (view == CanView::Table) {
                // Keeps the colour and weight of the character before it.
                p.character(x, y + 15, 'x');
            } else {
                p.setStyle(kUnwatchedCaptureColor, p.bold());
                p.character(x, y + 15, value);
            }
        }
    }
    // Back to black first, so the pen that separator() restores afterwards is black.
    p.setStyle(Qt::black, false);
    p.separator(y + 31, width);
}

} // namespace

QImage drawCanRows(const std::vector<can::CanRecord>& records, std::size_t first, std::size_t count,
                   int width, const QColor& background, CanView view) {
    // A first past the end becomes size(), which makes count 0. With 10 records, first 8 and count
    // 5, count drops to 2.
    first = std::min(first, records.size());
    count = std::min(count, records.size() - first);
    // Both sides are at least 1 pixel, so an empty range still yields a valid image filled with
    // the background.
    QImage image(std::max(width, 1), std::max<int>(static_cast<int>(count) * kCanRowHeight, 1),
                 QImage::Format_RGB32);
    image.fill(background);
    if (count == 0)
        return image;
    RowPainter painter(image, canViewFont());
    for (std::size_t i = 0; i < count; ++i)
        drawRow(painter, records[first + i], static_cast<int>(i) * kCanRowHeight, width, view);
    return image;
}

CanPanel::CanPanel(QWidget* parent) : QWidget(parent) {
    // paintEvent covers its whole dirty rect itself, so Qt is told not to clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

void CanPanel::showRecords(const std::vector<can::CanRecord>& records, int height, CanView view) {
    // Resizes only when the height or the minimum differs, so repeated calls with the same height
    // cause no relayout.
    if (this->height() != height || minimumHeight() != height)
        setFixedHeight(height);
    // Only the rows that can be seen are drawn: the same picture on screen at any table size.
    const QRect visible = visibleRegion().boundingRect();
    std::size_t first = 0;
    std::size_t count = 0;
    if (!visible.isEmpty()) {
        // Row indices come from the visible band's top and bottom pixel divided by kCanRowHeight;
        // both end rows are included even when only partly in sight.
        first = static_cast<std::size_t>(std::max(visible.top(), 0) / kCanRowHeight);
        const auto last = static_cast<std::size_t>(std::max(visible.bottom(), 0) / kCanRowHeight);
        count = last >= first ? last - first + 1 : 0;
    }
    picture_ = drawCanRows(records, first, count, width(), palette().color(QPalette::Window), view);
    // Puts the slice back at its first row's y, in widget coordinates.
    pictureTop_ = static_cast<int>(first) * kCanRowHeight;
    update();
}

void CanPanel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Fills first, so any area outside the slice, such as below the last record or when the
    // picture is empty, shows the window colour.
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    painter.drawImage(0, pictureTop_, picture_);
}

void drawRecordTable(const std::vector<can::CanRecord>& records, CanPanel* panel) {
    // The height covers every record; only the part the widget shows is actually drawn.
    panel->showRecords(records, static_cast<int>(records.size()) * kCanRowHeight, CanView::Table);
}

void drawCaptureList(std::vector<can::CanRecord>& captured, CanPanel* panel) {
    // Trims the caller's vector in place before it is shown.
    can::trimCaptured(captured);
    panel->showRecords(captured, kCaptureListHeight, CanView::Capture);
}

} // namespace velsa::ui
