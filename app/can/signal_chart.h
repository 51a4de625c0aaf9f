#pragma once
// The CAN monitor's chart of signals over a log's time or the live channel's: the signals chosen
// (a DBC's, or a bit range marked without one), their values kept as min/max buckets per signal,
// and the picture and readout the views draw (the console chart's picture types).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/console/diagnostic_chart.h"
#include "can/can_record.h"
#include "can/dbc/dbc.h"
#include "can/dbc/dbc_decoder.h"

namespace velsa::app {

// A signal the chart plots.
struct ChartSignal {
    std::string name; // "MESSAGE.SIGNAL", or "0x123 [8|4]" for a bit range
    std::string unit;
    std::uint32_t id = 0;
    bool extended = false;
    can::dbc::Signal signal;
    std::optional<can::dbc::Signal> multiplexer; // the message's M signal, for a multiplexed one
};

// Why a bit range cannot be plotted ("" when it can): a length of 0 or over 64 bits, bits past the
// 8 bytes of a frame.
std::string bitRangeProblem(unsigned start, unsigned length, can::dbc::ByteOrder order);
// A bit range as a signal (raw values, no unit). Check it with bitRangeProblem first.
ChartSignal bitRangeSignal(std::uint32_t id, bool extended, unsigned start, unsigned length,
                           can::dbc::ByteOrder order, bool isSigned);
// Every signal of a DBC, in its order of messages and signals.
std::vector<ChartSignal> dbcSignals(const can::dbc::Database& db);

// The chosen signals' values from frames. A signal whose bits lie past a frame's data, or a
// multiplexed one whose multiplexer reads another value, takes nothing from that frame.
class ChartDecoder {
public:
    explicit ChartDecoder(std::vector<ChartSignal> chosen);
    ChartDecoder(const ChartDecoder&) = delete;
    ChartDecoder& operator=(const ChartDecoder&) = delete;

    // Calls f(index, value) for each chosen signal the frame carries.
    template <class F> void frame(const can::CanRecord& record, F&& f) const {
        const auto it = byId_.find(key(record.id, record.extended));
        if (it == byId_.end())
            return;
        const std::size_t length = record.length > 8 ? 8 : record.length;
        std::uint64_t little, big;
        can::dbc::loadWords(record.data, length, little, big);
        for (const std::size_t i : it->second) {
            const Entry& e = entries_[i];
            if (!e.value.usable || e.value.bytes > length)
                continue;
            if (e.muxed && (!e.mux.usable || e.mux.bytes > length ||
                            can::dbc::rawValue(e.mux, little, big) != e.muxValue))
                continue;
            const std::int64_t raw = can::dbc::rawValue(e.value, little, big);
            const can::dbc::Signal& s = signals_[i].signal;
            // An unsigned 64-bit value past the signed range stays positive.
            f(i, s.isSigned ? can::dbc::scaled(s, raw)
                            : static_cast<double>(static_cast<std::uint64_t>(raw)) * s.factor + s.offset);
        }
    }
    const std::vector<ChartSignal>& signalList() const { return signals_; }

private:
    struct Entry {
        can::dbc::CompiledSignal value, mux;
        bool muxed = false;
        std::int64_t muxValue = 0;
    };
    static std::uint64_t key(std::uint32_t id, bool extended) {
        return id | (extended ? std::uint64_t{1} << 32 : 0);
    }
    std::vector<ChartSignal> signals_;
    std::vector<Entry> entries_;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> byId_;
};

// One signal's values in time buckets of a fixed width, each keeping the min, max, first and last
// value that fell in it: the memory is fixed whatever the log's length, and a redraw visits at most
// kBuckets buckets. Over a log the buckets cover its whole time; live they are a ring of the latest.
class SignalSeries {
public:
    static constexpr std::size_t kBuckets = std::size_t{1} << 16;
    // Live buckets: 10 ms each, so the ring holds the last 11 minutes.
    static constexpr std::int64_t kLiveBucketUs = 10'000;

    // A log's series over [firstUs, lastUs].
    static SignalSeries overLog(std::int64_t firstUs, std::int64_t lastUs);
    // A live series from originUs on.
    static SignalSeries live(std::int64_t originUs);

    void add(std::int64_t timeUs, double value);
    bool empty() const { return count_ == 0; }
    std::uint64_t count() const { return count_; }
    std::int64_t bucketUs() const { return widthUs_; }

    struct Column {
        bool any = false;
        float min = 0, max = 0, first = 0;
        double last = 0;
    };
    // The values in `columns` equal slices of [leftUs, rightUs], each bucket in the column its middle
    // falls into (the last column takes what lies past it).
    std::vector<Column> columns(std::int64_t leftUs, std::int64_t rightUs, int columns) const;
    // The latest value at or before timeUs within the buckets kept, and when its bucket began.
    std::optional<double> valueAt(std::int64_t timeUs) const;
    // Lowest and highest values in [leftUs, rightUs]; false when none.
    bool range(std::int64_t leftUs, std::int64_t rightUs, double& lo, double& hi) const;

private:
    struct Bucket {
        std::int32_t key = -1; // the bucket's number since the origin; -1: empty
        float min = 0, max = 0, first = 0;
        double last = 0;
    };
    SignalSeries(std::int64_t originUs, std::int64_t widthUs, bool ring);
    std::int64_t number(std::int64_t timeUs) const;
    const Bucket* bucket(std::int64_t n) const;
    template <class F> void each(std::int64_t leftUs, std::int64_t rightUs, F&& f) const;

    std::int64_t originUs_ = 0;
    std::int64_t widthUs_ = 1;
    bool ring_ = false;
    std::int64_t newest_ = -1; // the highest bucket number filled
    std::uint64_t count_ = 0;
    std::vector<Bucket> buckets_;
};

// The time shown: [leftUs, rightUs).
struct ChartSpan {
    std::int64_t leftUs = 0, rightUs = 1;
    std::int64_t width() const { return rightUs - leftUs; }
    bool operator==(const ChartSpan&) const = default;
};
// The span zoomed by `factor` (under 1: closer) about timeUs, kept within [minUs, maxUs] and no
// narrower than a millisecond.
ChartSpan zoomSpan(ChartSpan span, std::int64_t timeUs, double factor, std::int64_t minUs,
                   std::int64_t maxUs);
// The span moved by deltaUs, kept within [minUs, maxUs].
ChartSpan panSpan(ChartSpan span, std::int64_t deltaUs, std::int64_t minUs, std::int64_t maxUs);

// What to draw: the series of the shown signals (colours and names by index), the span, the
// player's cursor (if any), and how time labels read: seconds since `zeroUs` for a log, the time
// of day live.
struct ChartScene {
    std::vector<const SignalSeries*> series;
    std::vector<std::string> names; // with the unit for the readout: "Door.Open"
    std::vector<std::string> units;
    std::vector<ChartColour> colours;
    ChartSpan span;
    std::optional<std::int64_t> cursorUs;
    bool live = false;
    std::int64_t zeroUs = 0;
};

// The cursor's colour (the player's position).
inline constexpr ChartColour kChartCursor{0, 0, 0};

ChartPicture signalChartPicture(const ChartScene& scene, const ChartSize& size);
ChartReadout signalChartReadout(const ChartScene& scene, const ChartSize& size, ChartPoint pointer);
// The plot's left and right edge in that picture (the time axis), and the time at x.
std::int64_t chartTimeAt(const ChartScene& scene, const ChartSize& size, int x);
// "12.345 с", "1:02.5" since the log's start.
std::string logSecondsText(std::int64_t us, std::int64_t stepUs);

} // namespace velsa::app
