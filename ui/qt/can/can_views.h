#pragma once
// The CAN monitor's two views: the identifier table and the capture list, each record a 36-pixel
// row of hex bytes with their bits underneath, drawn off-screen and shown in one piece. What a row
// holds and how each bit looks comes from can/can_rows.h; this only paints it.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QWidget>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/can/can_hacker.h"
#include "app/can/can_signals.h"

#include "can/can_record.h"
#include "can/can_rows.h"

namespace velsa::ui {

using can::CanView;
using can::kCanRowHeight;
using can::kCaptureListHeight;

// Colours of the views.
inline const QColor kChangedBitColor = QColor(QRgb(can::kChangedBitRgb));
inline const QColor kUnwatchedCaptureColor = QColor(QRgb(can::kUnwatchedCaptureRgb));
inline const QColor kFoundBitColor = QColor(QRgb(app::kFoundBitRgb));

// The comparison's found bits of a row (bit k of [B] is bit k of byte B; all zero for none).
using CanRowMarks = std::array<std::uint8_t, 8>;

// "Courier", 8 points; the system's fixed font at 8 points where Courier is missing.
QFont canViewFont();

// Rows [first, first + count) of records, row `first` at the top, on a background of the given colour.
// With `timing` (one per record), each row shows its timing column and fades when silent; with
// `marks` (one per record), the found bits are underlined in kFoundBitColor.
QImage drawCanRows(const std::vector<can::CanRecord>& records, std::size_t first, std::size_t count,
                   int width, const QColor& background, CanView view,
                   const std::vector<can::CanRowTiming>* timing = nullptr,
                   const std::vector<CanRowMarks>* marks = nullptr);

// The drawing surface inside the scroll box: shows the last picture at the position of its first row.
class CanPanel : public QWidget {
public:
    explicit CanPanel(QWidget* parent = nullptr);
    // Sets the height and redraws the rows that are visible now; rows outside are not drawn.
    void showRecords(const std::vector<can::CanRecord>& records, int height, CanView view);
    // The timing of the records the next showRecords draws (empty: no timing column).
    void setTiming(const std::vector<can::CanRowTiming>& timing) { timing_ = timing; }
    // The found bits of the records the next showRecords draws (null where none).
    void setMarks(const std::vector<const std::uint8_t*>& marks);
    const QImage& picture() const { return picture_; }
    int pictureTop() const { return pictureTop_; }

    // The notes the next showRecords draws beside the rows (the layer's, valid until then).
    void setNotes(const std::vector<const app::CanRowNote*>& notes) { notes_ = &notes; }
    // Bits marked by dragging over a row's bit characters (row, first bit, last bit), and a row's
    // context menu.
    std::function<void(std::size_t, int, int)> onBitsSelected;
    std::function<void(std::size_t)> onRowMenu;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void drawNotes(const std::vector<can::CanRecord>& records, std::size_t first, std::size_t count);
    // The bit under a point of the panel, or -1, and its row.
    int bitAt(const QPoint& p, std::size_t* row) const;

    QImage picture_;
    int pictureTop_ = 0;
    std::vector<can::CanRowTiming> timing_;
    std::vector<CanRowMarks> marks_;
    const std::vector<const app::CanRowNote*>* notes_ = nullptr;
    // A drag over bits: its row, first and current bit (-1 when none).
    std::size_t markRow_ = 0;
    int markFirst_ = -1;
    int markLast_ = -1;
};

// Views of the monitor: the table sets the panel to 36 pixels per record; the capture list first
// trims the list to its last 30 records and sets the panel to 1116 pixels.
void drawRecordTable(const std::vector<can::CanRecord>& records, CanPanel* panel);
void drawCaptureList(std::vector<can::CanRecord>& captured, CanPanel* panel);

} // namespace velsa::ui
