#include "can/can_rows.h"

#include <algorithm>
#include <cstdio>

namespace velsa::can {

std::uint32_t inkRgb(CanInk ink) {
    switch (ink) {
    case CanInk::Changed:
        return kChangedBitRgb;
    case CanInk::Unwatched:
        return kUnwatchedCaptureRgb;
    case CanInk::Black:
        break;
    }
    return kBlackRgb;
}

void layoutCanRow(const CanRecord& r, CanView view, CanRowText& row) {
    std::snprintf(row.head, sizeof row.head, "%3.3X: %1.1X", r.id, r.length);
    std::snprintf(row.stamp, sizeof row.stamp, "%d", r.timeStamp);
    // A length digit above 8 asks for more bytes than a record holds: show its 8.
    row.bytes = std::min<int>(r.length, 8);
    CanStyle style; // the texts before the bits leave it black and regular
    for (int k = 0; k < row.bytes; ++k) {
        std::snprintf(row.byteText[k], sizeof row.byteText[k], "%2.2X", r.data[k]);
        for (int i = 0; i < 8; ++i) {
            const int b = 7 - i;
            const bool m = (r.mask[k] >> b) & 1;
            const bool c = (r.changed[k] >> b) & 1;
            const char value = ((r.data[k] >> b) & 1) ? '1' : '0';
            if (m && c) {
                style = {CanInk::Changed, true};
                row.bits[k][i] = value;
            } else if (m) {
                style = {CanInk::Black, false};
                row.bits[k][i] = value;
            } else if (view == CanView::Table) {
                row.bits[k][i] = 'x';
            } else {
                style.ink = CanInk::Unwatched;
                row.bits[k][i] = value;
            }
            row.bitStyle[k][i] = style;
        }
    }
}

CanRowRange visibleCanRows(int top, int bottom, std::size_t rows) {
    if (bottom < top)
        return {};
    const auto first = static_cast<std::size_t>(std::max(top, 0) / kCanRowHeight);
    const auto last = static_cast<std::size_t>(std::max(bottom, 0) / kCanRowHeight);
    if (first >= rows)
        return {rows, 0};
    return {first, std::min(last, rows - 1) - first + 1};
}

} // namespace velsa::can
