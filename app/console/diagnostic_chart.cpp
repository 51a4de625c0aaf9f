#include "app/console/diagnostic_chart.h"

#include "app/console/chart_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

namespace velsa::app {

namespace {

struct Layout {
    int left = 0, top = 0, right = 0, bottom = 0;
    std::int64_t tLeft = 0, tRight = 0, rangeMs = 1;
    std::size_t first = 0;          // the first poll drawn (may lie left of the plot, for the clipped line)
    std::vector<ChartRange> ranges; // per ticked field
    std::vector<std::string> topLabels, bottomLabels;
};

bool connected(const DiagnosticHistory& h, std::size_t poll) {
    return poll > 0 && !h.startsRun(poll);
}

Layout layout(const DiagnosticHistory& h, const std::vector<std::size_t>& ticked, std::int64_t rangeMs,
              const ChartSize& size) {
    Layout l;
    l.rangeMs = std::max<std::int64_t>(rangeMs, 1);
    l.tRight = h.size() ? h.time(h.size() - 1) : 0;
    l.tLeft = l.tRight - l.rangeMs;
    l.first = h.lowerBound(l.tLeft);
    if (l.first > 0 && l.first < h.size() && h.time(l.first) > l.tLeft && connected(h, l.first))
        --l.first;

    std::size_t widest = 4;
    for (const std::size_t f : ticked) {
        double lo = 0, hi = 0;
        bool any = false;
        for (std::size_t p = l.first; p < h.size(); ++p) {
            if (!h.has(f, p))
                continue;
            const double v = h.value(f, p);
            lo = any ? std::min(lo, v) : v;
            hi = any ? std::max(hi, v) : v;
            any = true;
        }
        ChartRange r = any ? niceRange(lo, hi) : ChartRange{};
        const std::string& unit = h.field(f).unitUtf8;
        l.topLabels.push_back(r.any ? withUnit(axisNumber(r.hi, r.step), unit) : std::string());
        l.bottomLabels.push_back(r.any ? withUnit(axisNumber(r.lo, r.step), unit) : std::string());
        widest = std::max({widest, l.topLabels.back().size(), l.bottomLabels.back().size()});
        l.ranges.push_back(r);
    }
    // Bytes overcount Cyrillic units; digits and capitals are wider than the average character.
    l.left = std::min(static_cast<int>(widest) * size.charWidth * 5 / 4 + 8, size.width / 3);
    l.top = std::max(6, size.textHeight / 2);
    // Room for half a time label at the right edge.
    l.right = size.width - 5 * size.charWidth;
    l.bottom = size.height - size.textHeight - 6;
    if (l.right <= l.left)
        l.right = l.left + 1;
    if (l.bottom <= l.top)
        l.bottom = l.top + 1;
    return l;
}

double xOf(const Layout& l, std::int64_t t) {
    return l.left + static_cast<double>(t - l.tLeft) * (l.right - l.left) / static_cast<double>(l.rangeMs);
}

double yOf(const Layout& l, const ChartRange& r, double v) {
    const double frac = (v / 2 - r.lo / 2) / halfSpan(r.lo, r.hi);
    const double inner = std::max(1, l.bottom - l.top - 2 * kChartInset);
    return l.bottom - kChartInset - std::clamp(frac, -1.0, 2.0) * inner;
}

int px(double v) {
    return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6)));
}

void finishRun(std::vector<ChartPolyline>& lines, std::vector<std::pair<double, double>>& run,
               const Layout& l, ChartColour colour) {
    if (!run.empty() && run[0].first < l.left) {
        if (run.size() < 2) {
            run.clear();
        } else {
            // Cut the line where it enters the plot.
            const auto [x0, y0] = run[0];
            const auto [x1, y1] = run[1];
            run[0] = {static_cast<double>(l.left), y0 + (y1 - y0) * (l.left - x0) / (x1 - x0)};
        }
    }
    if (run.empty())
        return;
    ChartPolyline line{colour, {}};
    line.points.reserve(run.size() == 1 ? 2 : run.size());
    for (const auto& [x, y] : run)
        line.points.push_back({px(x), px(y)});
    if (run.size() == 1) {
        // A lone value between gaps: a short dash, so that it shows.
        line.points[0].x -= 1;
        line.points.push_back({line.points[0].x + 3, line.points[0].y});
    }
    lines.push_back(std::move(line));
    run.clear();
}

// The shortest round step whose time labels ("12:03:10") do not touch.
std::int64_t tickStep(std::int64_t rangeMs, int plotWidth, int charWidth) {
    static constexpr std::int64_t kSteps[] = {5'000,  10'000,  15'000,  30'000,
                                              60'000, 120'000, 300'000, 600'000};
    for (const std::int64_t step : kSteps)
        if (static_cast<double>(step) * plotWidth / static_cast<double>(rangeMs) >= 11.0 * charWidth)
            return step;
    return 600'000;
}

} // namespace

ChartColour fieldColour(std::size_t field) {
    static constexpr ChartColour kPalette[] = {
        {31, 119, 180}, {214, 39, 40},   {44, 160, 44},  {255, 127, 14}, {148, 103, 189},
        {140, 86, 75},  {227, 119, 194}, {23, 190, 207}, {188, 189, 34}, {127, 127, 127}};
    return kPalette[field % std::size(kPalette)];
}

std::string valueText(const std::optional<double>& value, const std::string& unitUtf8) {
    if (!value)
        return "—";
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", *value);
    return withUnit(text, unitUtf8);
}

std::string clockText(std::int64_t unixMs, bool withMs) {
    std::int64_t seconds = unixMs / 1000;
    std::int64_t ms = unixMs % 1000;
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char text[32];
    if (withMs)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(ms));
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

ChartPicture chartPicture(const DiagnosticHistory& h, const std::vector<std::size_t>& ticked,
                          std::int64_t rangeMs, const ChartSize& size) {
    ChartPicture p;
    p.width = size.width;
    p.height = size.height;
    if (size.width <= 0 || size.height <= 0)
        return p;
    const Layout l = layout(h, ticked, rangeMs, size);
    p.plotTopLeft = {l.left, l.top};
    p.plotBottomRight = {l.right, l.bottom};

    // Grid: quarters across, the time ticks down.
    for (int q = 1; q < 4; ++q) {
        const int y = l.top + (l.bottom - l.top) * q / 4;
        p.grid.push_back({{l.left, y}, {l.right, y}, kChartGrid});
    }
    if (h.size() > 0) {
        const std::int64_t step = tickStep(l.rangeMs, l.right - l.left, std::max(1, size.charWidth));
        std::int64_t t = l.tLeft - ((l.tLeft % step) + step) % step;
        if (t < l.tLeft)
            t += step;
        for (; t <= l.tRight; t += step) {
            const int x = px(xOf(l, t));
            p.grid.push_back({{x, l.top}, {x, l.bottom}, kChartGrid});
            p.labels.push_back({{x, l.bottom + 3}, ChartAnchor::TopCentre, kChartText, clockText(t, false)});
        }
    }
    p.grid.push_back({{l.left, l.top}, {l.right, l.top}, kChartFrame});
    p.grid.push_back({{l.right, l.top}, {l.right, l.bottom}, kChartFrame});
    p.grid.push_back({{l.right, l.bottom}, {l.left, l.bottom}, kChartFrame});
    p.grid.push_back({{l.left, l.bottom}, {l.left, l.top}, kChartFrame});

    std::vector<std::pair<double, double>> run;
    for (std::size_t k = 0; k < ticked.size(); ++k) {
        const std::size_t f = ticked[k];
        const ChartRange& r = l.ranges[k];
        const ChartColour colour = fieldColour(f);
        if (!r.any)
            continue;
        run.reserve(h.size() - l.first);
        for (std::size_t poll = l.first; poll < h.size(); ++poll) {
            if (h.startsRun(poll))
                finishRun(p.lines, run, l, colour);
            if (!h.has(f, poll)) {
                finishRun(p.lines, run, l, colour);
                continue;
            }
            run.emplace_back(xOf(l, h.time(poll)), yOf(l, r, h.value(f, poll)));
        }
        finishRun(p.lines, run, l, colour);
        // Its scale: the top and bottom of its range, stacked by field at the plot's corners.
        const int dy = static_cast<int>(k) * size.textHeight;
        p.labels.push_back({{l.left - 4, l.top + dy}, ChartAnchor::TopRight, colour, l.topLabels[k]});
        p.labels.push_back(
            {{l.left - 4, l.bottom - dy}, ChartAnchor::BottomRight, colour, l.bottomLabels[k]});
    }
    return p;
}

ChartReadout chartReadout(const DiagnosticHistory& h, const std::vector<std::size_t>& ticked,
                          std::int64_t rangeMs, const ChartSize& size, ChartPoint pointer) {
    ChartReadout r;
    if (h.size() == 0 || size.width <= 0 || size.height <= 0)
        return r;
    const Layout l = layout(h, ticked, rangeMs, size);
    if (pointer.x < l.left || pointer.x > l.right || pointer.y < l.top || pointer.y > l.bottom)
        return r;
    const auto t = l.tLeft + static_cast<std::int64_t>(static_cast<double>(pointer.x - l.left) *
                                                       static_cast<double>(l.rangeMs) / (l.right - l.left));
    std::size_t poll = h.lowerBound(t);
    if (poll == h.size() || (poll > 0 && t - h.time(poll - 1) < h.time(poll) - t))
        poll = poll == 0 ? 0 : poll - 1;
    if (h.time(poll) < l.tLeft)
        return r;
    const double x = xOf(l, h.time(poll));
    // Nothing near: the pointer is over a stretch without polls.
    if (std::fabs(x - pointer.x) > std::max(8, size.charWidth * 2))
        return r;

    r.shown = true;
    r.cursor = {{px(x), l.top}, {px(x), l.bottom}, kChartFrame};
    r.lines.push_back({{}, ChartAnchor::TopLeft, kChartText, clockText(h.time(poll), true)});
    for (std::size_t k = 0; k < ticked.size(); ++k) {
        const std::size_t f = ticked[k];
        const auto& info = h.field(f);
        std::optional<double> v;
        if (h.has(f, poll))
            v = h.value(f, poll);
        r.lines.push_back(
            {{}, ChartAnchor::TopLeft, fieldColour(f), info.nameUtf8 + ": " + valueText(v, info.unitUtf8)});
        if (v && l.ranges[k].any) {
            r.dots.push_back({px(x), px(yOf(l, l.ranges[k], *v))});
            r.dotColours.push_back(fieldColour(f));
        }
    }
    r.toLeft = pointer.x > (l.left + l.right) / 2;
    r.boxAt = {pointer.x + (r.toLeft ? -12 : 12), l.top + 4};
    return r;
}

} // namespace velsa::app
