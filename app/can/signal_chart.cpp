/*
 * Turns decoded CAN signals into a chart picture over a time span, and answers pointer readouts.
 * SignalSeries keeps each signal's values in a fixed number of time buckets (min, max, first,
 * last), either spread over a whole log or as a ring of fixed-width buckets for live data. columns
 * folds those buckets into one per pixel column. layout derives the plot rectangle and each
 * series' rounded range from what the span shows; picture, readout and chartTimeAt each recompute
 * it from the same scene and size, so pixels map to the same times in all three. zoomSpan and
 * panSpan keep the span inside the data's bounds, while bitRangeSignal, dbcSignals and
 * ChartDecoder turn bit ranges or DBC signals into compiled decoders looked up by identifier.
 */
#include "app/can/signal_chart.h"

#include "app/console/chart_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace velsa::app {

using can::dbc::ByteOrder;

namespace {

// The plot rectangle in pixels, plus each series' range and axis labels, indexed like the scene's
// series.
struct Layout {
    int left = 0, top = 0, right = 0, bottom = 0;
    std::vector<ChartRange> ranges;
    std::vector<std::string> topLabels, bottomLabels;
};

// A series' range comes only from buckets inside the shown span; a series with no values there
// gets an empty range and empty labels. widest starts at 4, so the margin is never narrower than
// four characters.
Layout layout(const ChartScene& s, const ChartSize& size) {
    Layout l;
    std::size_t widest = 4;
    for (std::size_t k = 0; k < s.series.size(); ++k) {
        double lo = 0, hi = 0;
        ChartRange r;
        if (s.series[k] && s.series[k]->range(s.span.leftUs, s.span.rightUs, lo, hi))
            r = niceRange(lo, hi);
        const std::string& unit = k < s.units.size() ? s.units[k] : std::string();
        l.topLabels.push_back(r.any ? withUnit(axisNumber(r.hi, r.step), unit) : std::string());
        l.bottomLabels.push_back(r.any ? withUnit(axisNumber(r.lo, r.step), unit) : std::string());
        widest = std::max({widest, l.topLabels.back().size(), l.bottomLabels.back().size()});
        l.ranges.push_back(r);
    }
    // Bytes overcount Cyrillic units; digits are wider than the average character.
    l.left = std::min(static_cast<int>(widest) * size.charWidth * 5 / 4 + 8, size.width / 3);
    l.top = std::max(6, size.textHeight / 2);
    l.right = size.width - 5 * size.charWidth;
    l.bottom = size.height - size.textHeight - 6;
    // These keep right above left and bottom below top, so the divisions in xOf, yOf and timeAt
    // never divide by zero.
    l.right = std::max(l.right, l.left + 1);
    l.bottom = std::max(l.bottom, l.top + 1);
    return l;
}

// A linear map from time to x. For example, with left 100, right 500 and a span of 0 to 2'000'000
// µs, t = 500'000 gives 100 + 0.25 * 400 = 200.
double xOf(const Layout& l, const ChartSpan& span, std::int64_t t) {
    return l.left + static_cast<double>(t - span.leftUs) * (l.right - l.left) /
                        static_cast<double>(std::max<std::int64_t>(span.width(), 1));
}

double yOf(const Layout& l, const ChartRange& r, double v) {
    // Each term is halved before subtracting, so hi - lo cannot overflow to infinity when the
    // range reaches near the largest doubles.
    const double frac = (v / 2 - r.lo / 2) / (r.hi / 2 - r.lo / 2);
    const double inner = std::max(1, l.bottom - l.top - 2 * kChartInset);
    // Clamping the fraction to -1…2 keeps far-off values within about one plot height beyond the
    // frame; the inset keeps the range's ends off the frame lines.
    return l.bottom - kChartInset - std::clamp(frac, -1.0, 2.0) * inner;
}

int px(double v) {
    // Clamped before rounding so the conversion to int never overflows.
    return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6)));
}

std::int64_t timeAt(const Layout& l, const ChartSpan& span, int x) {
    // The inverse of xOf; an x in the margins maps to the nearest edge of the span.
    const double frac = static_cast<double>(std::clamp(x, l.left, l.right) - l.left) / (l.right - l.left);
    return span.leftUs + static_cast<std::int64_t>(std::llround(frac * static_cast<double>(span.width())));
}

// The shortest round step whose labels do not touch.
std::int64_t tickStep(std::int64_t spanUs, int plotWidth, int charWidth, bool live) {
    // Microseconds, from 1 ms to one hour.
    static constexpr std::int64_t kSteps[] = {
        1'000,      2'000,      5'000,       10'000,      20'000,      50'000,        100'000,
        200'000,    500'000,    1'000'000,   2'000'000,   5'000'000,   10'000'000,    15'000'000,
        30'000'000, 60'000'000, 120'000'000, 300'000'000, 600'000'000, 1'800'000'000, 3'600'000'000};
    // The width a label needs in characters; live clock labels get one character more.
    const double room = (live ? 11.0 : 10.0) * charWidth;
    for (const std::int64_t step : kSteps)
        if ((!live || step >= 1'000'000) &&
            static_cast<double>(step) * plotWidth / static_cast<double>(spanUs) >= room)
            return step;
    // Wider spans fall back to one hour even if the labels touch.
    return 3'600'000'000;
}

} // namespace

// An empty text means the range is usable; otherwise it returns the message to show. Length is
// checked before start, then compileSignal decides whether the bits fit in the frame's 8 bytes for
// that byte order.
std::string bitRangeProblem(unsigned start, unsigned length, ByteOrder order) {
    if (length < 1 || length > 64)
        return "Длина поля — от 1 до 64 бит, задано " + std::to_string(length) + ".";
    if (start > 63)
        return "Начальный бит — от 0 до 63, задан " + std::to_string(start) + ".";
    can::dbc::Signal s;
    s.start = start;
    s.length = length;
    s.order = order;
    if (!can::dbc::compileSignal(s).usable)
        return "Биты " + std::to_string(start) + "…" + std::to_string(length) +
               " выходят за 8 байт кадра: уменьшите длину или начальный бит.";
    return {};
}

ChartSignal bitRangeSignal(std::uint32_t id, bool extended, unsigned start, unsigned length, ByteOrder order,
                           bool isSigned) {
    ChartSignal c;
    char text[64];
    // The name is the identifier in hex (3 digits, or 8 when extended), then [start|length], with
    // " M" for Motorola and " ±" for signed. For example, 0x1A0, bits 8 to 16, Intel, unsigned
    // gives "1A0 [8|16]"; the same text is the signal's name.
    std::snprintf(text, sizeof text, extended ? "%08X [%u|%u%s%s]" : "%03X [%u|%u%s%s]", id, start, length,
                  order == ByteOrder::Motorola ? " M" : "", isSigned ? " ±" : "");
    c.name = text;
    c.id = id;
    c.extended = extended;
    c.signal.name = c.name;
    c.signal.start = start;
    c.signal.length = length;
    c.signal.order = order;
    c.signal.isSigned = isSigned;
    return c;
}

std::vector<ChartSignal> dbcSignals(const can::dbc::Database& db) {
    std::vector<ChartSignal> out;
    for (const auto& m : db.messages) {
        // If several signals are flagged as multiplexer, the last one wins.
        const can::dbc::Signal* mux = nullptr;
        for (const auto& s : m.signalList)
            if (s.multiplexer)
                mux = &s;
        for (const auto& s : m.signalList) {
            ChartSignal c;
            c.name = m.name + "." + s.name;
            c.unit = s.unit;
            c.id = m.id;
            c.extended = m.extended;
            c.signal = s;
            // A multiplexed signal carries a copy of its message's multiplexer so the decoder can
            // check the selector value; without one, multiplexer stays empty.
            if (s.multiplexValue && mux)
                c.multiplexer = *mux;
            out.push_back(std::move(c));
        }
    }
    return out;
}

// entries_ runs parallel to signals_ by index. byId_ groups the indices by identifier and extended
// flag, so one frame reaches every chosen signal of its message.
ChartDecoder::ChartDecoder(std::vector<ChartSignal> chosen) : signals_(std::move(chosen)) {
    entries_.resize(signals_.size());
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        Entry& e = entries_[i];
        e.value = can::dbc::compileSignal(signals_[i].signal);
        if (signals_[i].signal.multiplexValue) {
            e.muxed = true;
            e.muxValue = static_cast<std::int64_t>(*signals_[i].signal.multiplexValue);
            // A multiplexed signal without its multiplexer is never selected.
            if (signals_[i].multiplexer)
                e.mux = can::dbc::compileSignal(*signals_[i].multiplexer);
        }
        byId_[key(signals_[i].id, signals_[i].extended)].push_back(i);
    }
}

SignalSeries::SignalSeries(std::int64_t originUs, std::int64_t widthUs, bool ring)
    : originUs_(originUs), widthUs_(std::max<std::int64_t>(widthUs, 1)), ring_(ring), buckets_(kBuckets) {}

SignalSeries SignalSeries::overLog(std::int64_t firstUs, std::int64_t lastUs) {
    // The span counts both ends, and the width rounds up, so kBuckets buckets always reach the
    // last frame's time.
    const std::int64_t span = std::max<std::int64_t>(lastUs - firstUs, 0) + 1;
    const auto n = static_cast<std::int64_t>(kBuckets);
    return SignalSeries(firstUs, (span + n - 1) / n, false);
}

SignalSeries SignalSeries::live(std::int64_t originUs) {
    return SignalSeries(originUs, kLiveBucketUs, true);
}

// Floor division, so times before the origin round towards minus infinity. With width 10: d = -1
// gives -1, d = -10 gives -1, and d = -11 gives -2.
std::int64_t SignalSeries::number(std::int64_t timeUs) const {
    const std::int64_t d = timeUs - originUs_;
    return d >= 0 ? d / widthUs_ : (d - widthUs_ + 1) / widthUs_;
}

const SignalSeries::Bucket* SignalSeries::bucket(std::int64_t n) const {
    // Keys are int32, so larger numbers cannot be stored.
    if (n < 0 || n > newest_ || n > std::numeric_limits<std::int32_t>::max())
        return nullptr;
    if (!ring_ && n >= static_cast<std::int64_t>(kBuckets))
        return nullptr;
    const Bucket& b = buckets_[static_cast<std::size_t>(n) % kBuckets];
    // In a ring, numbers kBuckets apart share a slot; the key tells which bucket the slot holds
    // now.
    return b.key == n ? &b : nullptr;
}

void SignalSeries::add(std::int64_t timeUs, double value) {
    std::int64_t n = number(timeUs);
    // A frame before the first (time went backwards) counts as at the start; past the end, at the end.
    n = std::max<std::int64_t>(n, 0);
    if (!ring_)
        n = std::min<std::int64_t>(n, static_cast<std::int64_t>(kBuckets) - 1);
    // Numbers that do not fit the int32 key are dropped.
    if (n > std::numeric_limits<std::int32_t>::max())
        return;
    // Live, a bucket older than the ring holds is gone.
    if (ring_ && newest_ >= 0 && n <= newest_ - static_cast<std::int64_t>(kBuckets))
        return;
    Bucket& b = buckets_[static_cast<std::size_t>(n) % kBuckets];
    // min, max and first are stored as float; last keeps the full double, which valueAt returns.
    const auto f = static_cast<float>(value);
    // A slot holding a different bucket number is restarted with this value.
    if (b.key != n) {
        b.key = static_cast<std::int32_t>(n);
        b.min = b.max = b.first = f;
    } else {
        b.min = std::min(b.min, f);
        b.max = std::max(b.max, f);
    }
    b.last = value;
    newest_ = std::max(newest_, n);
    ++count_;
}

// Visits the kept buckets in time order, from older to newer, skipping slots holding other
// numbers.
template <class F> void SignalSeries::each(std::int64_t leftUs, std::int64_t rightUs, F&& f) const {
    if (newest_ < 0 || rightUs <= leftUs)
        return;
    // Both edges count: the log's last frame stands at the right edge of the whole log, live the
    // newest at now.
    std::int64_t from = std::max<std::int64_t>(number(leftUs), 0);
    const std::int64_t to = std::min(number(rightUs), newest_);
    // Never more than the buckets kept, however wide the span.
    from = std::max(from, newest_ - static_cast<std::int64_t>(kBuckets) + 1);
    for (std::int64_t n = from; n <= to; ++n)
        if (const Bucket* b = bucket(n))
            f(n, *b);
}

std::vector<SignalSeries::Column> SignalSeries::columns(std::int64_t leftUs, std::int64_t rightUs,
                                                        int columns) const {
    // A negative column count gives no columns.
    std::vector<Column> out(static_cast<std::size_t>(std::max(columns, 0)));
    if (out.empty() || rightUs <= leftUs)
        return out;
    const double perUs = static_cast<double>(columns) / static_cast<double>(rightUs - leftUs);
    each(leftUs, rightUs, [&](std::int64_t n, const Bucket& b) {
        // The bucket's centre time, relative to leftUs, picks its single column. For example, with
        // the origin at leftUs, width 1000 and n = 2, the centre is 2500; 100 columns over 10'000
        // µs gives perUs 0.01, so column 25.
        const double mid =
            static_cast<double>(originUs_ - leftUs) + (static_cast<double>(n) + 0.5) * widthUs_;
        // Buckets straddling the span's edges fall into the first or last column.
        const int c = std::clamp(static_cast<int>(mid * perUs), 0, columns - 1);
        Column& col = out[static_cast<std::size_t>(c)];
        // The first bucket of a column sets first; since buckets come in time order, last ends as
        // the newest bucket's value.
        if (!col.any) {
            col.any = true;
            col.min = b.min;
            col.max = b.max;
            col.first = b.first;
        } else {
            col.min = std::min(col.min, b.min);
            col.max = std::max(col.max, b.max);
        }
        col.last = b.last;
    });
    return out;
}

// Steps back from the bucket at timeUs to the newest bucket that has a value, so a time between
// frames reads the previous value. With no values yet (newest_ negative) the loop does not run,
// and the result is nullopt.
std::optional<double> SignalSeries::valueAt(std::int64_t timeUs) const {
    std::int64_t n = std::min(number(timeUs), newest_);
    const std::int64_t oldest = std::max<std::int64_t>(0, newest_ - static_cast<std::int64_t>(kBuckets) + 1);
    for (; n >= oldest; --n)
        if (const Bucket* b = bucket(n))
            return b->last;
    return std::nullopt;
}

// lo and hi are written only when a bucket is found; the return value tells whether they hold a
// range.
bool SignalSeries::range(std::int64_t leftUs, std::int64_t rightUs, double& lo, double& hi) const {
    bool any = false;
    each(leftUs, rightUs, [&](std::int64_t, const Bucket& b) {
        lo = any ? std::min<double>(lo, b.min) : b.min;
        hi = any ? std::max<double>(hi, b.max) : b.max;
        any = true;
    });
    return any;
}

// A factor below 1 zooms in; the width stays between 1 ms and the whole data span. For example, a
// span of 0 to 10 s with the pointer at 2.5 s and factor 0.5 gives frac 0.25 and width 5 s, so the
// new span is 1.25 to 6.25 s before panSpan clamps it.
ChartSpan zoomSpan(ChartSpan span, std::int64_t timeUs, double factor, std::int64_t minUs,
                   std::int64_t maxUs) {
    const std::int64_t whole = std::max<std::int64_t>(maxUs - minUs, 1);
    const double width =
        std::clamp(static_cast<double>(span.width()) * factor, 1000.0, static_cast<double>(whole));
    timeUs = std::clamp(timeUs, span.leftUs, span.rightUs);
    // The time under the pointer stays under it.
    const double frac = static_cast<double>(timeUs - span.leftUs) /
                        static_cast<double>(std::max<std::int64_t>(span.width(), 1));
    ChartSpan out;
    out.leftUs = timeUs - static_cast<std::int64_t>(std::llround(frac * width));
    out.rightUs = out.leftUs + static_cast<std::int64_t>(std::llround(width));
    return panSpan(out, 0, minUs, maxUs);
}

ChartSpan panSpan(ChartSpan span, std::int64_t deltaUs, std::int64_t minUs, std::int64_t maxUs) {
    // The width is capped to the data's extent, and left is clamped so the span stays inside minUs
    // to maxUs; when it spans everything, left is minUs.
    const std::int64_t width = std::min(span.width(), std::max<std::int64_t>(maxUs - minUs, 1));
    std::int64_t left = span.leftUs + deltaUs;
    left = std::clamp(left, minUs, std::max(minUs, maxUs - width));
    return {left, left + width};
}

std::string logSecondsText(std::int64_t us, std::int64_t stepUs) {
    char text[48];
    const bool negative = us < 0;
    const std::int64_t a = negative ? -us : us;
    // The decimals follow the tick step: 1'500'000 µs with step 500'000 shows one decimal, "1.5"
    // plus the seconds unit.
    const int decimals = stepUs >= 1'000'000 ? 0 : stepUs >= 100'000 ? 1 : stepUs >= 10'000 ? 2 : 3;
    // Minutes and seconds are used only for whole-second steps from one minute on: 125 s with step
    // 5 s shows "2:05".
    if (a >= 60'000'000 && stepUs >= 1'000'000) {
        std::snprintf(text, sizeof text, "%s%lld:%02lld", negative ? "-" : "",
                      static_cast<long long>(a / 60'000'000), static_cast<long long>(a / 1'000'000 % 60));
    } else {
        std::snprintf(text, sizeof text, "%.*f с", decimals, static_cast<double>(us) / 1e6);
    }
    return text;
}

ChartPicture signalChartPicture(const ChartScene& s, const ChartSize& size) {
    ChartPicture p;
    p.width = size.width;
    p.height = size.height;
    // A zero-sized area or an empty span gives a picture with only its size.
    if (size.width <= 0 || size.height <= 0 || s.span.width() <= 0)
        return p;
    const Layout l = layout(s, size);
    p.plotTopLeft = {l.left, l.top};
    p.plotBottomRight = {l.right, l.bottom};

    // Three horizontal grid lines at the quarters.
    for (int q = 1; q < 4; ++q) {
        const int y = l.top + (l.bottom - l.top) * q / 4;
        p.grid.push_back({{l.left, y}, {l.right, y}, kChartGrid});
    }
    const std::int64_t step = tickStep(s.span.width(), l.right - l.left, std::max(1, size.charWidth), s.live);
    // Log ticks fall on multiples of the step counted from zeroUs; live ticks fall on multiples
    // counted from time zero, which gives round clock times.
    const std::int64_t base = s.live ? 0 : s.zeroUs;
    std::int64_t t = s.span.leftUs - base;
    // Rounds down to a multiple of the step; the double modulo handles negative t. With step
    // 1'000'000 and base 0, left -300'000 gives -1'000'000, then 0 after the next line; left
    // 2'300'000 gives 2'000'000, then 3'000'000.
    t = t - ((t % step) + step) % step + base;
    if (t < s.span.leftUs)
        t += step;
    for (; t <= s.span.rightUs; t += step) {
        const int x = px(xOf(l, s.span, t));
        p.grid.push_back({{x, l.top}, {x, l.bottom}, kChartGrid});
        p.labels.push_back(
            {{x, l.bottom + 3},
             ChartAnchor::TopCentre,
             kChartText,
             s.live ? clockText(t / 1000, step < 1'000'000) : logSecondsText(t - s.zeroUs, step)});
    }
    p.grid.push_back({{l.left, l.top}, {l.right, l.top}, kChartFrame});
    p.grid.push_back({{l.right, l.top}, {l.right, l.bottom}, kChartFrame});
    p.grid.push_back({{l.right, l.bottom}, {l.left, l.bottom}, kChartFrame});
    p.grid.push_back({{l.left, l.bottom}, {l.left, l.top}, kChartFrame});
    // The cursor line is drawn only when its time lies within the span.
    if (s.cursorUs && *s.cursorUs >= s.span.leftUs && *s.cursorUs <= s.span.rightUs) {
        const int x = px(xOf(l, s.span, *s.cursorUs));
        p.grid.push_back({{x, l.top}, {x, l.bottom}, kChartCursor});
    }

    // One pixel column each, so the drawing costs the same whatever the log's length.
    const int columns = l.right - l.left;
    for (std::size_t k = 0; k < s.series.size(); ++k) {
        const ChartRange& r = l.ranges[k];
        // A series with no values in the span gets neither a line nor labels.
        if (!r.any)
            continue;
        const ChartColour colour = k < s.colours.size() ? s.colours[k] : fieldColour(k);
        const auto cols = s.series[k]->columns(s.span.leftUs, s.span.rightUs, columns);
        ChartPolyline line{colour, {}};
        auto put = [&](int x, double v) {
            const ChartPoint pt{x, px(yOf(l, r, v))};
            // Consecutive points on the same pixel are merged.
            if (line.points.empty() || !(line.points.back() == pt))
                line.points.push_back(pt);
        };
        for (int c = 0; c < columns; ++c) {
            const auto& col = cols[static_cast<std::size_t>(c)];
            if (!col.any)
                continue;
            // Two points a column: its lowest and highest, from the end nearer where the line came
            // in; a column of one value is one point.
            const int x = l.left + c;
            // For example, min 0, max 10 and first 2 give 2 < 8, so the line goes to the min
            // first, then to the max.
            const bool upFirst = col.first - col.min < col.max - col.first;
            put(x, upFirst ? col.min : col.max);
            if (col.min != col.max)
                put(x, upFirst ? col.max : col.min);
        }
        if (line.points.size() == 1) {
            // A lone value: a short dash, so that it shows.
            line.points.push_back({line.points[0].x + 3, line.points[0].y});
        }
        if (!line.points.empty())
            p.lines.push_back(std::move(line));
        // Each series' range labels move one text line further in from the top and bottom, in
        // series order, so different series' labels don't overlap.
        const int dy = static_cast<int>(k) * size.textHeight;
        p.labels.push_back({{l.left - 4, l.top + dy}, ChartAnchor::TopRight, colour, l.topLabels[k]});
        p.labels.push_back(
            {{l.left - 4, l.bottom - dy}, ChartAnchor::BottomRight, colour, l.bottomLabels[k]});
    }
    return p;
}

ChartReadout signalChartReadout(const ChartScene& s, const ChartSize& size, ChartPoint pointer) {
    ChartReadout r;
    if (size.width <= 0 || size.height <= 0 || s.span.width() <= 0)
        return r;
    const Layout l = layout(s, size);
    // A pointer outside the plot rectangle gives a readout that is not shown.
    if (pointer.x < l.left || pointer.x > l.right || pointer.y < l.top || pointer.y > l.bottom)
        return r;
    const std::int64_t t = timeAt(l, s.span, pointer.x);
    r.shown = true;
    r.cursor = {{pointer.x, l.top}, {pointer.x, l.bottom}, kChartFrame};
    // The time line comes first: live as a clock with milliseconds, from a log as seconds with
    // three decimals.
    r.lines.push_back({{},
                       ChartAnchor::TopLeft,
                       kChartText,
                       s.live ? clockText(t / 1000, true) : logSecondsText(t - s.zeroUs, 1000)});
    for (std::size_t k = 0; k < s.series.size(); ++k) {
        const auto v = s.series[k]->valueAt(t);
        const ChartColour colour = k < s.colours.size() ? s.colours[k] : fieldColour(k);
        r.lines.push_back(
            {{},
             ChartAnchor::TopLeft,
             colour,
             s.names[k] + ": " + valueText(v, k < s.units.size() ? s.units[k] : std::string())});
        // A dot appears only when there is a value and the series has a range in the span.
        if (v && l.ranges[k].any) {
            r.dots.push_back({pointer.x, px(yOf(l, l.ranges[k], *v))});
            r.dotColours.push_back(colour);
        }
    }
    // In the right half the box goes to the pointer's left, so it stays over the plot.
    r.toLeft = pointer.x > (l.left + l.right) / 2;
    r.boxAt = {pointer.x + (r.toLeft ? -12 : 12), l.top + 4};
    return r;
}

std::int64_t chartTimeAt(const ChartScene& s, const ChartSize& size, int x) {
    // Uses the same layout as the picture, so a click maps to the time drawn under it.
    return timeAt(layout(s, size), s.span, x);
}

} // namespace velsa::app
