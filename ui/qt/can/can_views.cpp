#include "ui/qt/can/can_views.h"

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStaticText>

#include <algorithm>

#include "can/can_monitor.h"

namespace velsa::ui {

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
    RowPainter(QImage& image, const QFont& font) : painter_(&image), font_(font), ascent_(0) {
        setStyle(Qt::black, false);
    }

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
        QStaticText& glyph = glyphs_[bold_ ? 1 : 0][c == '1' ? 1 : c == 'x' ? 2 : 0];
        if (glyph.text().isEmpty()) {
            glyph.setText(QString(QChar::fromLatin1(c)));
            glyph.setTextFormat(Qt::PlainText);
            glyph.prepare(QTransform(), painter_.font());
        }
        painter_.drawStaticText(x, y, glyph);
    }

    void bar(int x, int y, int width, int height, const QColor& color) {
        painter_.fillRect(x, y, width, height, color);
    }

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
    QStaticText glyphs_[2][3];
};

QColor inkColor(can::CanInk ink) {
    return QColor(QRgb(can::inkRgb(ink)));
}

// The found bits: on their ground under the character (`ground`), or a bar under each, between the
// character and the separator.
void drawMarks(RowPainter& p, const CanRowMarks& marks, int bytes, int y, bool ground) {
    using can::CanRowText;
    static const QColor kGround = QColor(QRgb(app::kFoundBitGroundRgb));
    for (int k = 0; k < bytes && k < 8; ++k)
        for (int bit = 0; bit < 8; ++bit) {
            if (!((marks[static_cast<std::size_t>(k)] >> bit) & 1))
                continue;
            if (ground)
                p.bar(CanRowText::bitX(k, bit), y + CanRowText::kBitsY, 8,
                      CanRowText::kSeparatorY - 3 - CanRowText::kBitsY, kGround);
            else
                p.bar(CanRowText::bitX(k, bit), y + CanRowText::kSeparatorY - 3, 8, 3, kFoundBitColor);
        }
}

void drawRow(RowPainter& p, const can::CanRowText& row, int y, int width) {
    using can::CanRowText;
    p.setStyle(inkColor(row.textStyle.ink), false);
    p.text(CanRowText::kHeadX, y + CanRowText::kTextY, row.head);
    for (int j = 0; j < row.bytes; ++j)
        p.text(CanRowText::byteX(j), y + CanRowText::kTextY, row.byteText[j]);
    p.text(CanRowText::kStampX, y + CanRowText::kBitsY, row.stamp);
    p.text(CanRowText::kTimingX, y + CanRowText::kTextY, row.count);
    p.text(CanRowText::kTimingX, y + CanRowText::kBitsY, row.period);
    for (int k = 0; k < row.bytes; ++k) {
        for (int i = 0; i < 8; ++i) {
            const can::CanStyle& style = row.bitStyle[k][i];
            p.setStyle(inkColor(style.ink), style.bold);
            p.character(CanRowText::bitX(k, 7 - i), y + CanRowText::kBitsY, row.bits[k][i]);
        }
    }
    p.setStyle(Qt::black, false);
    p.separator(y + CanRowText::kSeparatorY, width);
}

} // namespace

QImage drawCanRows(const std::vector<can::CanRecord>& records, std::size_t first, std::size_t count,
                   int width, const QColor& background, CanView view,
                   const std::vector<can::CanRowTiming>* timing, const std::vector<CanRowMarks>* marks) {
    first = std::min(first, records.size());
    count = std::min(count, records.size() - first);
    QImage image(std::max(width, 1), std::max<int>(static_cast<int>(count) * kCanRowHeight, 1),
                 QImage::Format_RGB32);
    image.fill(background);
    if (count == 0)
        return image;
    RowPainter painter(image, canViewFont());
    can::CanRowText row;
    for (std::size_t i = 0; i < count; ++i) {
        can::layoutCanRow(records[first + i], view, row);
        if (timing && first + i < timing->size())
            can::applyCanTiming((*timing)[first + i], row);
        const bool marked = marks && first + i < marks->size();
        if (marked)
            drawMarks(painter, (*marks)[first + i], row.bytes, static_cast<int>(i) * kCanRowHeight, true);
        drawRow(painter, row, static_cast<int>(i) * kCanRowHeight, width);
        if (marked)
            drawMarks(painter, (*marks)[first + i], row.bytes, static_cast<int>(i) * kCanRowHeight, false);
    }
    return image;
}

CanPanel::CanPanel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

void CanPanel::showRecords(const std::vector<can::CanRecord>& records, int height, CanView view) {
    if (this->height() != height || minimumHeight() != height)
        setFixedHeight(height);
    // Only the rows that can be seen are drawn: the same picture on screen at any table size.
    const QRect visible = visibleRegion().boundingRect();
    const can::CanRowRange rows = visible.isEmpty()
                                      ? can::CanRowRange{}
                                      : can::visibleCanRows(visible.top(), visible.bottom(), records.size());
    picture_ = drawCanRows(records, rows.first, rows.count, width(), palette().color(QPalette::Window), view,
                           &timing_, &marks_);
    pictureTop_ = static_cast<int>(rows.first) * kCanRowHeight;
    drawNotes(records, rows.first, rows.count);
    update();
}

void CanPanel::setMarks(const std::vector<const std::uint8_t*>& marks) {
    marks_.assign(marks.size(), CanRowMarks{});
    for (std::size_t i = 0; i < marks.size(); ++i)
        if (marks[i])
            std::copy(marks[i], marks[i] + 8, marks_[i].begin());
}

void CanPanel::drawNotes(const std::vector<can::CanRecord>& records, std::size_t first, std::size_t count) {
    const auto* notes = notes_;
    notes_ = nullptr;
    if (!notes || count == 0)
        return;
    QPainter painter(&picture_);
    QFont font = canViewFont();
    const int ascent = QFontMetrics(font).ascent();
    for (std::size_t i = 0; i < count && first + i < notes->size() && first + i < records.size(); ++i) {
        const app::CanRowNote* note = (*notes)[first + i];
        if (!note)
            continue;
        const int y = static_cast<int>(i) * kCanRowHeight;
        const int x = app::rowNoteX(records[first + i].length);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(x, y + can::CanRowText::kTextY + ascent, QString::fromStdString(note->name));
        font.setBold(false);
        painter.setFont(font);
        painter.setPen(QColor(0x00, 0x60, 0x00));
        painter.drawText(x, y + can::CanRowText::kBitsY + ascent, QString::fromStdString(note->values));
    }
}

int CanPanel::bitAt(const QPoint& p, std::size_t* row) const {
    if (p.y() < 0)
        return -1;
    *row = static_cast<std::size_t>(p.y() / kCanRowHeight);
    return app::bitAtRowPoint(p.x(), p.y() % kCanRowHeight);
}

void CanPanel::mousePressEvent(QMouseEvent* event) {
    markFirst_ = markLast_ = -1;
    if (event->button() == Qt::LeftButton) {
        markFirst_ = bitAt(event->position().toPoint(), &markRow_);
        markLast_ = markFirst_;
        update();
    }
    QWidget::mousePressEvent(event);
}

void CanPanel::mouseMoveEvent(QMouseEvent* event) {
    if (markFirst_ >= 0) {
        // The drag stays in its row: a point above or below marks up to the bit in that column.
        QPoint p = event->position().toPoint();
        p.setY(static_cast<int>(markRow_) * kCanRowHeight + can::CanRowText::kBitsY + 1);
        std::size_t row = 0;
        if (const int bit = bitAt(p, &row); bit >= 0 && bit != markLast_) {
            markLast_ = bit;
            update();
        }
    }
    QWidget::mouseMoveEvent(event);
}

void CanPanel::mouseReleaseEvent(QMouseEvent* event) {
    const int first = markFirst_, last = markLast_;
    const std::size_t row = markRow_;
    markFirst_ = markLast_ = -1;
    update();
    if (event->button() == Qt::LeftButton && first >= 0 && onBitsSelected)
        onBitsSelected(row, first, last);
    QWidget::mouseReleaseEvent(event);
}

void CanPanel::contextMenuEvent(QContextMenuEvent* event) {
    if (onRowMenu && event->pos().y() >= 0)
        onRowMenu(static_cast<std::size_t>(event->pos().y() / kCanRowHeight));
}

void CanPanel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    painter.drawImage(0, pictureTop_, picture_);
    if (markFirst_ >= 0) {
        // The bits being marked, framed as the row shows them (byte after byte, bit 7 first).
        auto column = [](int bit) { return (bit / 8) * 8 + 7 - bit % 8; };
        const int left = std::min(column(markFirst_), column(markLast_));
        const int right = std::max(column(markFirst_), column(markLast_));
        const int y = static_cast<int>(markRow_) * kCanRowHeight + can::CanRowText::kBitsY - 1;
        const int x0 = can::CanRowText::bitX(left / 8, 7 - left % 8) - 1;
        const int x1 = can::CanRowText::bitX(right / 8, 7 - right % 8) + 8;
        painter.setPen(QColor(can::kChangedBitRgb));
        painter.drawRect(x0, y, x1 - x0, 15);
    }
}

void drawRecordTable(const std::vector<can::CanRecord>& records, CanPanel* panel) {
    panel->showRecords(records, can::tablePanelHeight(records.size()), CanView::Table);
}

void drawCaptureList(std::vector<can::CanRecord>& captured, CanPanel* panel) {
    can::trimCaptured(captured);
    panel->showRecords(captured, kCaptureListHeight, CanView::Capture);
}

} // namespace velsa::ui
