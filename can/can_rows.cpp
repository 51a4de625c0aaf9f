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
    case CanInk::Faded:
        return kFadedRgb;
    case CanInk::Black:
        break;
    }
    return kBlackRgb;
}

void layoutCanRow(const CanRecord& r, CanView view, CanRowText& row) {
    if (r.extended) {
        // Eight digits leave no room for the length beside them before the first byte.
        std::snprintf(row.head, sizeof row.head, "%8.8X", static_cast<unsigned>(r.id));
        std::snprintf(row.stamp, sizeof row.stamp, "%1.1X %d", r.length, r.timeStamp);
    } else {
        std::snprintf(row.head, sizeof row.head, "%3.3X: %1.1X", static_cast<unsigned>(r.id), r.length);
        std::snprintf(row.stamp, sizeof row.stamp, "%d", r.timeStamp);
    }
    row.count[0] = '\0';
    row.period[0] = '\0';
    row.textStyle = {};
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

void applyCanTiming(const CanRowTiming& timing, CanRowText& row) {
    std::snprintf(row.count, sizeof row.count, "%u", static_cast<unsigned>(timing.count));
    if (timing.periodMs >= 0)
        std::snprintf(row.period, sizeof row.period, "%.1f ms",
                      timing.periodMs < 1e7 ? timing.periodMs : 1e7);
    else
        row.period[0] = '\0';
    if (!timing.faded)
        return;
    row.textStyle.ink = CanInk::Faded;
    for (int k = 0; k < row.bytes; ++k) {
        for (auto& style : row.bitStyle[k])
            style.ink = CanInk::Faded;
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
