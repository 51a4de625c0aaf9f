#pragma once
// What every chart of numbers shares: its ink, a range rounded out to a readable step, and the
// axis labels' numbers.
#include <string>

#include "app/console/diagnostic_chart.h"

namespace velsa::app {

inline constexpr ChartColour kChartFrame{160, 160, 160};
inline constexpr ChartColour kChartGrid{225, 225, 225};
inline constexpr ChartColour kChartText{64, 64, 64};
// Keeps a line at its range's edge off the frame (pixels).
inline constexpr int kChartInset = 4;

struct ChartRange {
    bool any = false; // a value was seen
    double lo = 0, hi = 0, step = 1;
};

// 1, 2 or 5 times a power of ten, at least `rough`.
double niceStep(double rough);
// Half the span: the difference of two values near the ends of the double range stays finite.
inline double halfSpan(double lo, double hi) {
    return hi / 2 - lo / 2;
}
// [lo, hi] rounded out to its step; a single value padded around it; always lo < hi.
ChartRange niceRange(double lo, double hi);
// An axis label's number with the decimals its step needs ("0.25", "1500", "1e+12").
std::string axisNumber(double v, double step);
// "12.5 V"; the number alone without a unit.
std::string withUnit(std::string number, const std::string& unit);

} // namespace velsa::app
