// The CAN monitor's chart: values decoded as canmatrix decodes them, the buckets a long log is kept
// in, the picture's geometry, and the window's behaviour over a played log with a scripted view.
#include "app/can/can_chart.h"

#include "app/can/chart_csv.h"
#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "can/dbc/dbc.h"
#include "can/log/can_log.h"
#include "tests/app/core/app_fixture.h"
#include "tests/support/temp_folder.h"

namespace velsa::testing {
namespace {

using namespace std::chrono_literals;
using app::CanChart;
using app::ChartSignal;
using app::SignalSeries;
using can::dbc::ByteOrder;
using C = app::CanChartControl;

const std::string kDbcData = VELSA_DBC_DATA_DIR;
const std::string kCanData = VELSA_CAN_TEST_DATA_DIR;

// Binary mode keeps the CRLF line ends of exported CSV files byte for byte, so the "\r\n" searches
// and counts below see exactly what was written; the whole file comes back as one string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Loads the multiplexed fixture DBC; on failure the expectation records the loader's message and
// an empty list is returned, so the caller goes on and its own size checks fail instead of
// dereferencing a null database.
std::vector<ChartSignal> fixtureSignals() {
    can::dbc::DbcError fault;
    auto db = can::dbc::loadDbc(kDbcData + "/chart_mux.dbc", &fault);
    EXPECT_TRUE(db) << fault.what;
    return db ? app::dbcSignals(*db) : std::vector<ChartSignal>{};
}

// What canmatrix decodes: per frame index, signal name to value. Empty when it is not installed.
std::map<std::size_t, std::map<std::string, double>> canmatrixValues(const std::string& dbc,
                                                                     const std::string& log, bool& skipped) {
    // The helper script runs through the shell with stdout sent to a file in a temporary folder
    // and stderr discarded; each output line is read as "frame-index signal-name value".
    TempFolder folder;
    const auto out = folder.path() / "decoded.txt";
    const int rc = std::system(("/usr/bin/python3 '" + std::string(VELSA_CHART_CANMATRIX_SCRIPT) + "' '" +
                                dbc + "' '" + log + "' >'" + out.string() + "' 2>/dev/null")
                                   .c_str());
    std::map<std::size_t, std::map<std::string, double>> values;
    // Any non-zero exit counts as skipped, whatever the cause; the file is still parsed, so a
    // failed run usually yields an empty map.
    skipped = rc != 0;
    std::istringstream lines(readAll(out.string()));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::size_t index;
        std::string name;
        double value;
        // A line that does not parse as index, name and number is ignored; a repeated name for the
        // same frame keeps the later value.
        if (fields >> index >> name >> value)
            values[index][name] = value;
    }
    return values;
}

// Two checks against canmatrix: the decoder's values frame by frame, then the chart series' value
// at each frame's time, which must be the latest value decoded so far.
TEST(SignalChart, DecodesTheLogAsCanmatrixDoesMultiplexedSignalsIncluded) {
    const std::string log = kCanData + "/chart_mux.log";
    bool skipped = false;
    const auto expected = canmatrixValues(kDbcData + "/chart_mux.dbc", log, skipped);
    if (skipped)
        GTEST_SKIP()
            << "python3-canmatrix or python3-can is not installed (scripts/setup-deps installs them)";
    // With canmatrix present, an empty result would make every comparison below pass without
    // checking anything.
    ASSERT_FALSE(expected.empty());

    const auto signals = fixtureSignals();
    const app::ChartDecoder decoder(signals);
    can::CanLog reader;
    ASSERT_TRUE(reader.open(log)) << reader.error();
    can::LogFrame frame;
    std::vector<std::int64_t> times;
    std::map<std::size_t, std::map<std::string, double>> ours;
    // The index counts frames in log order, matching the script's per-frame numbering; a frame
    // that yields no signal (another identifier, another multiplexer page) creates no entry in
    // ours.
    for (std::size_t index = 0; reader.next(frame); ++index) {
        times.push_back(frame.timeUs);
        decoder.frame(frame.record, [&](std::size_t i, double v) { ours[index][signals[i].name] = v; });
    }
    ASSERT_EQ(ours.size(), expected.size());
    for (const auto& [index, values] : expected) {
        ASSERT_EQ(ours[index].size(), values.size()) << "frame " << index;
        for (const auto& [name, value] : values)
            EXPECT_NEAR(ours[index][name], value, 1e-9 * std::max(1.0, std::fabs(value)))
                << index << " " << name;
    }

    // The series read from the log give, at each frame, the latest value canmatrix gave.
    const auto set = app::readChartSeries(log, signals);
    ASSERT_TRUE(set.error.empty()) << set.error;
    ASSERT_EQ(set.series.size(), signals.size());
    std::map<std::string, double> latest;
    // latest holds each signal's last canmatrix value up to and including this frame, so a signal
    // not yet decoded must have no value in the series.
    for (std::size_t index = 0; index < times.size(); ++index) {
        if (expected.count(index))
            for (const auto& [name, value] : expected.at(index))
                latest[name] = value;
        for (std::size_t i = 0; i < signals.size(); ++i) {
            const auto v = set.series[i].valueAt(times[index]);
            const auto it = latest.find(signals[i].name);
            ASSERT_EQ(v.has_value(), it != latest.end()) << index << " " << signals[i].name;
            if (v) {
                EXPECT_NEAR(*v, it->second, 1e-9 * std::max(1.0, std::fabs(it->second)));
            }
        }
    }
}

// bitRangeProblem returns an empty text for a usable range, otherwise the reason. Intel counts up
// from the start bit: 56|8 ends at bit 63, while 60|8 would need bits up to 67. Motorola starts at
// the field's most significant bit and runs toward later bytes: 7|64 and 63|8 fit, 15|64 and 56|8
// run past byte 7.
TEST(SignalChart, BitRangesOutsideAFrameAreRefusedOrTakeNothing) {
    struct Case {
        unsigned start, length;
        ByteOrder order;
        bool usable;
    };
    const Case cases[] = {
        {0, 0, ByteOrder::Intel, false},           {0, 65, ByteOrder::Intel, false},
        {64, 1, ByteOrder::Intel, false},          {60, 8, ByteOrder::Intel, false},
        {0, 64, ByteOrder::Intel, true},           {56, 8, ByteOrder::Intel, true},
        {7, 64, ByteOrder::Motorola, true},        {15, 64, ByteOrder::Motorola, false},
        {56, 8, ByteOrder::Motorola, false},       {63, 8, ByteOrder::Motorola, true},
        {4000000000u, 8, ByteOrder::Intel, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::bitRangeProblem(c.start, c.length, c.order).empty(), c.usable)
            << c.start << "|" << c.length << " " << app::bitRangeProblem(c.start, c.length, c.order);
    // The exact text for a zero length is the same one the bits form shows as its note later on.
    EXPECT_EQ(app::bitRangeProblem(0, 0, ByteOrder::Intel), "Длина поля — от 1 до 64 бит, задано 0.");

    // Values of marked bits on frames of several lengths: the bits past a short frame take nothing.
    struct Value {
        unsigned start, length;
        ByteOrder order;
        bool isSigned;
        std::uint8_t frameLength;
        std::optional<double> value;
    };
    // With these bytes, Intel 8|16 reads bytes 1 and 2 low first: 0x34 + 0xF6·256 = 0xF634 =
    // 63028, or -2508 as signed; Motorola 7|16 reads 0x12 then 0x34. Intel 20|4 is the high nibble
    // of 0xF6, 0xF, which is -1 as a signed 4-bit value.
    const std::uint8_t data[8] = {0x12, 0x34, 0xF6, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    const Value values[] = {
        {0, 8, ByteOrder::Intel, false, 8, 0x12},
        {8, 16, ByteOrder::Intel, false, 8, 0xF634},
        {8, 16, ByteOrder::Intel, true, 8, static_cast<std::int16_t>(0xF634)},
        {7, 16, ByteOrder::Motorola, false, 8, 0x1234},
        {20, 4, ByteOrder::Intel, true, 8, -1},
        {0, 64, ByteOrder::Intel, false, 8, static_cast<double>(0xF0DEBC9A78F63412ull)},
        {8, 16, ByteOrder::Intel, false, 2, std::nullopt},
        {8, 8, ByteOrder::Intel, false, 2, 0x34},
        {0, 8, ByteOrder::Intel, false, 0, std::nullopt},
    };
    for (const Value& v : values) {
        // A fresh decoder per case holds one field on standard identifier 0x321, so the callback
        // is reached only for that field.
        const app::ChartDecoder decoder(
            {app::bitRangeSignal(0x321, false, v.start, v.length, v.order, v.isSigned)});
        can::CanRecord record;
        record.id = 0x321;
        record.length = v.frameLength;
        // All eight bytes are copied whatever the frame length, so a value for a short frame
        // proves the decoder reads no byte past record.length: 8|16 needs byte 2 and gets nothing
        // from 2 bytes, while 8|8 still gets 0x34.
        std::copy(std::begin(data), std::end(data), record.data);
        std::optional<double> got;
        decoder.frame(record, [&](std::size_t, double x) { got = x; });
        EXPECT_EQ(got, v.value) << v.start << "|" << v.length << " of " << int(v.frameLength) << " bytes";
        // The same number with the extended flag set is another identifier, so no value comes out.
        record.extended = true; // another identifier
        got.reset();
        decoder.frame(record, [&](std::size_t, double x) { got = x; });
        EXPECT_FALSE(got);
    }
}

// Times are in microseconds: one sample per millisecond over 1000 s, and at 500 ms into each
// second a spike of 1e6 among values 0 to 6.
TEST(SignalChart, ALongLogKeepsAFixedNumberOfBucketsWithTheirExtremes) {
    // A million values over 1000 s: the buckets keep each one's min and max and the latest value.
    auto s = SignalSeries::overLog(0, 1'000'000'000);
    for (int i = 0; i < 1'000'000; ++i)
        s.add(std::int64_t{i} * 1000, i % 1000 == 500 ? 1e6 : i % 7);
    EXPECT_EQ(s.count(), 1'000'000u);
    double lo, hi;
    // Asked for the whole log plus one microsecond: the extremes are the 0 of every seventh sample
    // and the spike.
    ASSERT_TRUE(s.range(0, 1'000'000'001, lo, hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1e6);
    // 1000 columns of one second each; every column holds one spike and some zeros, so its max and
    // min show that reducing samples to buckets keeps extremes. Columns carry floats, hence 1e6f.
    const auto cols = s.columns(0, 1'000'000'000, 1000);
    for (std::size_t c = 0; c < cols.size(); ++c) {
        ASSERT_TRUE(cols[c].any) << c;
        EXPECT_EQ(cols[c].max, 1e6f) << "a spike of one frame is never lost: column " << c;
        EXPECT_EQ(cols[c].min, 0.f);
    }
    // The value as of a bucket's end is the last one before it.
    const std::int64_t end = s.bucketUs() * 8091 - 1;
    const std::int64_t last = end / 1000;
    EXPECT_EQ(s.valueAt(end), last % 1000 == 500 ? 1e6 : static_cast<double>(last % 7));
    // Before the log's first sample there is no value.
    EXPECT_FALSE(s.valueAt(-1));

    // Live, the ring keeps the latest buckets; older values go.
    auto live = SignalSeries::live(0);
    // ring is the time the live series can hold, kBuckets buckets of kLiveBucketUs each; a value
    // five buckets past that span pushes the bucket at time 0 out.
    const std::int64_t ring = static_cast<std::int64_t>(SignalSeries::kBuckets) * SignalSeries::kLiveBucketUs;
    live.add(0, 1);
    live.add(ring + 5 * SignalSeries::kLiveBucketUs, 2);
    EXPECT_FALSE(live.valueAt(SignalSeries::kLiveBucketUs)) << "the first value fell out of the ring";
    EXPECT_EQ(live.valueAt(ring * 2), 2);
    // Time 3 falls before the ring's window now, so the value is not kept; lo of 2 shows the value
    // 1 at time 0 has gone too.
    live.add(3, 9); // too old for the ring
    ASSERT_TRUE(live.range(0, ring * 2, lo, hi));
    EXPECT_EQ(lo, 2);
}

TEST(SignalChart, PictureScalesEachSignalToItsRangeWithTheCursorAndReadout) {
    // Both series span 10 s with a sample every 100 ms, 101 samples each, so a is 0 to 100 and b
    // goes from -5 down to -55.
    auto a = SignalSeries::overLog(0, 10'000'000);
    auto b = SignalSeries::overLog(0, 10'000'000);
    for (int i = 0; i <= 100; ++i) {
        a.add(i * 100'000, i);            // 0 … 100 rising
        b.add(i * 100'000, -0.5 * i - 5); // -55 … -5 falling
    }
    app::ChartScene scene;
    scene.series = {&a, &b};
    scene.names = {"M.A", "M.B"};
    scene.units = {"km/h", ""};
    scene.colours = {app::fieldColour(0), app::fieldColour(3)};
    scene.span = {0, 10'000'000};
    scene.cursorUs = 5'000'000;
    const app::ChartSize size{800, 300, 13, 7};
    const auto p = app::signalChartPicture(scene, size);
    ASSERT_EQ(p.lines.size(), 2u);
    for (const auto& line : p.lines) {
        ASSERT_FALSE(line.points.empty());
        // At most four points per pixel column of the plot, which bounds the drawing however long
        // the log is.
        EXPECT_LE(line.points.size(), 4u * static_cast<std::size_t>(p.plotBottomRight.x - p.plotTopLeft.x));
        for (const auto& pt : line.points) {
            EXPECT_GE(pt.x, p.plotTopLeft.x);
            EXPECT_LE(pt.x, p.plotBottomRight.x);
            EXPECT_GE(pt.y, p.plotTopLeft.y);
            EXPECT_LE(pt.y, p.plotBottomRight.y);
        }
    }
    // Each to its own range: both lines span the plot's height, one up, one down.
    EXPECT_GT(p.lines[0].points.front().y, p.lines[0].points.back().y);
    EXPECT_LT(p.lines[1].points.front().y, p.lines[1].points.back().y);
    EXPECT_EQ(p.lines[0].colour, app::fieldColour(0));
    EXPECT_EQ(p.lines[1].colour, app::fieldColour(3));
    auto label = [&](const std::string& text) {
        for (const auto& l : p.labels)
            if (l.text == text)
                return std::optional<app::ChartColour>(l.colour);
        return std::optional<app::ChartColour>();
    };
    // Each axis label takes its signal's colour and unit; the falling signal's axis shows -60
    // beyond its minimum of -55.
    EXPECT_EQ(label("100 km/h"), app::fieldColour(0));
    EXPECT_EQ(label("0 km/h"), app::fieldColour(0));
    EXPECT_EQ(label("-60"), app::fieldColour(3));
    EXPECT_TRUE(label("4 с")) << "time since the log's start";
    // The player's cursor in the middle of the plot.
    const int mid = (p.plotTopLeft.x + p.plotBottomRight.x) / 2;
    const bool cursor = std::any_of(p.grid.begin(), p.grid.end(), [&](const app::ChartSegment& s) {
        return s.colour == app::kChartCursor && std::abs(s.from.x - mid) <= 1 && s.from.x == s.to.x;
    });
    EXPECT_TRUE(cursor);

    // Under the pointer: the time and each signal's value then.
    const int x = p.plotTopLeft.x + (p.plotBottomRight.x - p.plotTopLeft.x) / 4;
    const auto r = app::signalChartReadout(scene, size, {x, 100});
    ASSERT_TRUE(r.shown);
    // One line for the time, then one per signal, each given by valueText at the time under the
    // pointer.
    ASSERT_EQ(r.lines.size(), 3u);
    const std::int64_t t = app::chartTimeAt(scene, size, x);
    EXPECT_NEAR(static_cast<double>(t), 2'500'000, 20'000);
    EXPECT_EQ(r.lines[1].text, "M.A: " + app::valueText(a.valueAt(t), "km/h"));
    EXPECT_EQ(r.dots.size(), 2u);
    EXPECT_FALSE(app::signalChartReadout(scene, size, {2, 100}).shown) << "left of the plot";

    // A flat signal and a span with nothing in it draw without a crash.
    auto flat = SignalSeries::overLog(0, 10);
    flat.add(5, 7);
    scene.series = {&flat, &a};
    scene.span = {20'000'000, 30'000'000};
    EXPECT_TRUE(app::signalChartPicture(scene, size).lines.empty());
    EXPECT_TRUE(app::signalChartPicture(scene, {0, 0, 13, 7}).lines.empty());
}

TEST(SignalChart, ZoomKeepsThePointAndPanStaysWithinTheLog) {
    const app::ChartSpan whole{0, 100'000'000};
    // Zoom keeps the pivot's relative place: from 0 to 100 s about 25 s by 0.5, the left edge
    // becomes 25 - 25·0.5 = 12.5 s and the right 25 + 75·0.5 = 62.5 s.
    auto z = app::zoomSpan(whole, 25'000'000, 0.5, 0, 100'000'000);
    EXPECT_EQ(z, (app::ChartSpan{12'500'000, 62'500'000}));
    z = app::zoomSpan(z, 12'500'000, 1e-9, 0, 100'000'000);
    EXPECT_EQ(z.width(), 1000) << "no closer than a millisecond";
    EXPECT_EQ(app::zoomSpan(z, 0, 1e9, 0, 100'000'000), whole) << "no wider than the log";
    // Pan keeps the width of 10 and stops at the limits: -100 lands at 0 to 10, +1000 at 90 to
    // 100.
    EXPECT_EQ(app::panSpan({10, 20}, -100, 0, 100), (app::ChartSpan{0, 10}));
    EXPECT_EQ(app::panSpan({10, 20}, 1000, 0, 100), (app::ChartSpan{90, 100}));
}

TEST(SignalChart, CsvNumbers) {
    // CSV numbers are written without exponents, 1e20 in full, and with no trailing zeros.
    EXPECT_EQ(app::plainNumber(0.1), "0.1");
    EXPECT_EQ(app::plainNumber(-173.8), "-173.8");
    EXPECT_EQ(app::plainNumber(1e20), "100000000000000000000");
    EXPECT_EQ(app::plainNumber(250944305.8), "250944305.8");
}

// The monitor's view, scripted: only what the chart's tests need.
class QuietCanView : public app::CanHackerView {
public:
    const void* owner() const override { return this; }
    void setTitle(const std::string&) override {}
    void setCaption(app::CanHackerControl c, const std::string& text) override { captions[c] = text; }
    void setHint(app::CanHackerControl, const std::string&) override {}
    void enable(app::CanHackerControl, bool) override {}
    void setChecked(app::CanHackerControl, bool) override {}
    void setSpeedItems(const std::vector<std::string>&, int) override {}
    int speedIndex() const override { return 0; }
    void setWaitCursor(bool) override {}
    void closeWindow() override {}
    void showRows(const std::vector<can::CanRecord>& records, can::CanView, int) override { rows = records; }
    void setListItems(app::CanHackerControl, const std::vector<std::string>&, int) override {}
    void setRowTiming(const std::vector<can::CanRowTiming>&) override {}
    void setRowNotes(const std::vector<const app::CanRowNote*>&) override {}
    bool askForm(app::FormRequest&) override { return false; }
    int askMenu(const std::vector<std::string>&) override { return -1; }

    std::map<app::CanHackerControl, std::string> captions;
    std::vector<can::CanRecord> rows;
};

// The chart's view keeps the last thing shown of each kind and counts pictures; forms are
// recorded, then answered by the queued callbacks in order, and refused once the queue is empty.
class ScriptedChartView : public app::CanChartView {
public:
    const void* owner() const override { return this; }
    void setTitle(const std::string& text) override { title = text; }
    void setCaption(C c, const std::string& text) override { captions[c] = text; }
    // Stored as disabled, so a control never set reads false from the map, which is enabled.
    void enable(C c, bool on) override { disabled[c] = !on; }
    void showSignals(const std::vector<app::CanChartRow>& r) override { rows = r; }
    void showChart(const app::ChartPicture& p) override {
        picture = p;
        ++charts;
    }
    void showReadout(const app::ChartReadout& r) override { readout = r; }
    bool askForm(app::FormRequest& form) override {
        forms.push_back(form);
        if (answers.empty())
            return false;
        // An answer may edit the form before returning true, which is how tests fill in its
        // fields.
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer(form);
    }
    void setWaitCursor(bool on) override { wait = on; }

    std::string title;
    std::map<C, std::string> captions;
    std::map<C, bool> disabled;
    std::vector<app::CanChartRow> rows;
    app::ChartPicture picture;
    app::ChartReadout readout;
    int charts = 0;
    std::vector<app::FormRequest> forms;
    std::deque<std::function<bool(app::FormRequest&)>> answers;
    bool wait = false;
};

class CanChartTest : public LayerTest {
protected:
    // Starts the virtual controller and builds the monitor on the quiet view, the fixture's event
    // loop and worker, then shows it, as the chart opens from a shown monitor.
    void SetUp() override {
        startController();
        hacker = std::make_unique<app::CanHacker>(monitorView, loop, *worker);
        hacker->FormShow();
    }
    void TearDown() override {
        // The chart goes first because it was built on *hacker.
        chart.reset();
        hacker.reset();
    }
    void openLogAndDbc() {
        // answerFile sets the file that the next file dialog returns, here the one the DBC button
        // asks for; the wait covers the log's background load.
        boxes.answerFile(kDbcData + "/chart_mux.dbc");
        hacker->dbc().DbcButtonClick();
        hacker->openLog(kCanData + "/chart_mux.log");
        ASSERT_TRUE(waitFor([&] { return hacker->logOpen() && !hacker->logLoading(); }, 5s));
    }
    void openChart() {
        chart = std::make_unique<CanChart>(view, *hacker, loop);
        // Sizes the chart as a window would before its first picture; xOf and the mouse tests work
        // in this geometry.
        chart->ChartResize({900, 400, 13, 7});
    }
    // A missing name records a failure and returns row 0, so the test continues instead of
    // indexing past the list.
    std::size_t row(const std::string& name) {
        for (std::size_t i = 0; i < view.rows.size(); ++i)
            if (view.rows[i].name == name)
                return i;
        ADD_FAILURE() << name << " is not in the list";
        return 0;
    }
    void tick(const std::string& name) {
        chart->SignalListClick(row(name), true);
        // Ticking starts a background read of the signal's series; the picture and values are only
        // current once loading() is false.
        ASSERT_TRUE(waitFor([&] { return !chart->loading(); }, 5s));
    }
    // The inverse of chartTimeAt, linear over the shown span; integer division truncates, e.g. a 0
    // to 10 s span over pixels 100 to 800 puts 5 s at 450.
    int xOf(std::int64_t t) {
        const auto& p = view.picture;
        const auto span = chart->span();
        return p.plotTopLeft.x +
               static_cast<int>((t - span.leftUs) * (p.plotBottomRight.x - p.plotTopLeft.x) / span.width());
    }

    QuietCanView monitorView;
    std::unique_ptr<app::CanHacker> hacker;
    ScriptedChartView view;
    std::unique_ptr<CanChart> chart;
    TempFolder folder;
};

TEST_F(CanChartTest, PlotsTickedSignalsFollowsThePlayerAndAClickMovesIt) {
    EXPECT_EQ(monitorView.captions[app::CanHackerControl::ChartButton], "График");
    openChart();
    EXPECT_EQ(view.captions[C::NoteLabel], "Откройте лог или канал: график строится по их кадрам.");
    openLogAndDbc();
    // The predicate never holds, so this just lets the loop run posted work for 150 ms.
    loop.runUntil([] { return false; }, 150ms);
    EXPECT_EQ(view.title, "График сигналов");
    EXPECT_EQ(view.captions[C::ExportButton], "Экспорт CSV…");
    ASSERT_EQ(view.rows.size(), 8u) << "every signal of the DBC";
    EXPECT_EQ(view.rows[1].name, "Telemetry.Speed");
    EXPECT_EQ(view.captions[C::NoteLabel], "Отметьте сигналы в списке.");
    EXPECT_TRUE(view.disabled[C::ExportButton]);

    tick("Engine.Rpm");
    tick("Telemetry.Temp");
    EXPECT_EQ(view.picture.lines.size(), 2u);
    EXPECT_FALSE(view.disabled[C::ExportButton]);
    EXPECT_EQ(chart->span(), chart->whole());

    // Stepping the player moves the cursor; the list shows the values there.
    hacker->StepButtonClick();
    hacker->StepButtonClick();
    chart->tick();
    const auto cursorX = [&] {
        for (const auto& s : view.picture.grid)
            if (s.colour == app::kChartCursor)
                return s.from.x;
        return -1;
    };
    EXPECT_EQ(cursorX(), xOf(hacker->player().timeUs()));
    EXPECT_EQ(view.rows[row("Engine.Rpm")].value, "14880.25 rpm");
    EXPECT_EQ(view.rows[row("Telemetry.Temp")].value, "");

    // A click at a time: the player stands at the last frame up to it, the table shows those frames.
    can::CanLog reader;
    ASSERT_TRUE(reader.open(kCanData + "/chart_mux.log"));
    std::vector<std::int64_t> times;
    can::LogFrame f;
    while (reader.next(f))
        times.push_back(f.timeUs);
    // One pixel past the 41st frame's column, so truncation in chartTimeAt cannot put the click
    // before that frame.
    const int x = xOf(times[40]) + 1;
    chart->ChartMouseDown(x, 100);
    chart->ChartMouseUp(x, 100);
    const std::int64_t clicked = app::chartTimeAt(chart->scene(), chart->size(), x);
    // upper_bound counts the frames at or before the clicked time, the number the player must have
    // played; with the click at or after times[40], that is at least 41.
    const auto played =
        static_cast<std::uint64_t>(std::upper_bound(times.begin(), times.end(), clicked) - times.begin());
    EXPECT_EQ(hacker->player().played(), played);
    EXPECT_GE(played, 41u);
    // The monitor's counter equals the frames played, so the table was replayed up to the clicked
    // point.
    EXPECT_EQ(hacker->monitor().MessageCounter, static_cast<int>(played));
    EXPECT_EQ(cursorX(), xOf(hacker->player().timeUs()));
    // Back again: from the start.
    chart->ChartMouseDown(xOf(times[3]) + 1, 100);
    chart->ChartMouseUp(xOf(times[3]) + 1, 100);
    EXPECT_LT(hacker->player().played(), 10u);
    EXPECT_EQ(hacker->monitor().MessageCounter, static_cast<int>(hacker->player().played()));

    // The readout under the pointer.
    chart->ChartMouseMove(x, 100);
    ASSERT_TRUE(view.readout.shown);
    ASSERT_EQ(view.readout.lines.size(), 3u);
    EXPECT_TRUE(std::any_of(view.readout.lines.begin(), view.readout.lines.end(),
                            [](const app::ChartLabel& l) { return l.text.rfind("Engine.Rpm: ", 0) == 0; }));
    chart->ChartMouseLeave();
    EXPECT_FALSE(view.readout.shown);

    // Wheel closer about the pointer, a drag pans, the whole log again.
    const auto before = chart->span();
    // A positive wheel count zooms in about the pointer; the time under x may move by no more than
    // about one pixel of the old span, width / 800.
    chart->ChartWheel(x, 3);
    EXPECT_LT(chart->span().width(), before.width());
    EXPECT_NEAR(static_cast<double>(app::chartTimeAt(chart->scene(), chart->size(), x)),
                static_cast<double>(clicked), static_cast<double>(before.width()) / 800);
    const auto zoomed = chart->span();
    // The mouse moved between down and up, so this is a drag: the span shifts and keeps its width,
    // and the player does not move.
    chart->ChartMouseDown(400, 100);
    chart->ChartMouseMove(300, 100);
    chart->ChartMouseUp(300, 100);
    EXPECT_GT(chart->span().leftUs, zoomed.leftUs) << "dragged left: later times come in";
    EXPECT_EQ(chart->span().width(), zoomed.width());
    EXPECT_LT(hacker->player().played(), 10u) << "a drag is no click";
    chart->WholeButtonClick();
    EXPECT_EQ(chart->span(), chart->whole());
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(CanChartTest, ExportsTheTickedSignalsOverTheWholeLogOrTheShownSpan) {
    openLogAndDbc();
    openChart();
    tick("Telemetry.Speed");
    tick("Engine.Torque");
    const auto csv = folder.path() / "out.csv";
    // The first answer accepts the export form as given, the whole log; then the file dialog
    // returns the CSV path.
    view.answers.push_back([](app::FormRequest&) { return true; });
    boxes.answerFile(csv.string());
    chart->ExportButtonClick();
    ASSERT_EQ(view.forms.size(), 1u);
    EXPECT_EQ(view.forms[0].name, "ExportForm");
    ASSERT_TRUE(boxes.shown().empty()) << boxes.shown()[0].text;
    const std::string text = readAll(csv.string());
    // The file starts with a UTF-8 byte order mark and a header of time, seconds and one "name
    // (unit)" column per ticked signal, lines ending in CRLF.
    ASSERT_EQ(text.rfind("\xEF\xBB\xBFtime,seconds,Telemetry.Speed (km/h),Engine.Torque (Nm)\r\n", 0), 0u)
        << text;
    // Each row gives UTC time to the millisecond, seconds since the first row, then the values,
    // with a cell left empty until its signal has had a value; the second row carries Speed's
    // 32.38 forward beside the first torque.
    EXPECT_NE(text.find("\r\n2025-12-13T10:00:00.011Z,0.000000,32.38,\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n2025-12-13T10:00:00.024Z,0.012914,32.38,-173.8\r\n"), std::string::npos) << text;
    // One line per frame carrying a chosen signal: every Engine frame and the Telemetry frames of page 1.
    bool skipped = false;
    const auto expected = canmatrixValues(kDbcData + "/chart_mux.dbc", kCanData + "/chart_mux.log", skipped);
    std::size_t lines = 0;
    // Counts CRLF line ends: the header plus one per row.
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2)
        ++lines;
    if (!skipped) {
        std::size_t carrying = 0;
        for (const auto& [index, values] : expected)
            carrying += values.count("Telemetry.Speed") || values.count("Engine.Torque");
        EXPECT_EQ(lines, carrying + 1);
    }

    // The shown span: the lines within it only, the values before it carried in.
    chart->ChartWheel(450, 10);
    view.answers.push_back([](app::FormRequest& form) {
        form.fields[0].value = form.fields[0].choices[1];
        return true;
    });
    boxes.answerFile(csv.string());
    chart->ExportButtonClick();
    const std::string shown = readAll(csv.string());
    std::size_t shownLines = 0;
    for (std::size_t at = 0; (at = shown.find("\r\n", at)) != std::string::npos; at += 2)
        ++shownLines;
    EXPECT_LT(shownLines, lines);
    EXPECT_GT(shownLines, 1u);
    EXPECT_EQ(shown.find(",,"), std::string::npos) << "both signals have values by the middle of the log";

    // A file that cannot be written says so.
    view.answers.push_back([](app::FormRequest&) { return true; });
    // A folder that does not exist makes the write fail, and one message box says so.
    boxes.answerFile((folder.path() / "no" / "such.csv").string());
    chart->ExportButtonClick();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text.rfind("Файл CSV не записан: ", 0), 0u) << boxes.shown()[0].text;
}

TEST_F(CanChartTest, BitsWithoutADbcAndRangesThatCannotBePlotted) {
    hacker->openLog(kCanData + "/chart_mux.log");
    ASSERT_TRUE(waitFor([&] { return hacker->logOpen() && !hacker->logLoading(); }, 5s));
    openChart();
    EXPECT_EQ(view.captions[C::NoteLabel], "Откройте DBC в мониторе или задайте биты кнопкой «Биты…».");

    // A length of 0 first: the form says why and asks again; then 0x321's first two bytes, Motorola.
    view.answers.push_back([](app::FormRequest& form) {
        form.fields[0].value = "321";
        form.fields[2].value = "0";
        return true;
    });
    view.answers.push_back([](app::FormRequest& form) {
        form.fields[1].value = "7";
        form.fields[2].value = "16";
        form.fields[3].value = form.fields[3].choices[1];
        return true;
    });
    chart->BitsButtonClick();
    ASSERT_EQ(view.forms.size(), 2u);
    EXPECT_EQ(view.forms[1].note, "Длина поля — от 1 до 64 бит, задано 0.");
    ASSERT_TRUE(waitFor([&] { return !chart->loading(); }, 5s));
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0].name, "321 [7|16 M]");
    EXPECT_TRUE(view.rows[0].checked);
    ASSERT_EQ(view.picture.lines.size(), 1u);
    hacker->StepButtonClick();
    hacker->StepButtonClick();
    chart->tick();
    // 0xE881 = 59521, and 59521 × 0.25 = 14880.25, the Engine.Rpm value seen at the same point in
    // the test above.
    EXPECT_EQ(view.rows[0].value, "59521") << "0xE881, as Engine.Rpm × 4";

    // Bits past the frame's 8 bytes are refused with a message; bits of an identifier never seen plot
    // nothing.
    EXPECT_FALSE(chart->addBitRange(0x321, false, 60, 8, ByteOrder::Intel, false));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_NE(boxes.shown()[0].text.find("выходят за 8 байт кадра"), std::string::npos);
    EXPECT_TRUE(chart->addBitRange(0x7FF, false, 0, 8, ByteOrder::Intel, false));
    ASSERT_TRUE(waitFor([&] { return !chart->loading(); }, 5s));
    EXPECT_EQ(view.captions[C::NoteLabel], "Нет значений в логе: 7FF [0|8].");
    EXPECT_EQ(view.picture.lines.size(), 1u);
}

TEST_F(CanChartTest, ClosingTheChartWhileTheLogIsReadStopsTheRead) {
    // A long log, so that the read is still going when the chart goes.
    const auto path = folder.path() / "long.log";
    {
        std::ofstream out(path, std::ios::binary);
        char line[64];
        // 200000 frames of 0x321 at 1000 per second, 200 s of log from 1000 s on, the first two
        // data bytes counting i modulo 65536.
        for (int i = 0; i < 200000; ++i) {
            std::snprintf(line, sizeof line, "(%d.%06d) can0 321#%04X000000000000\n", 1000 + i / 1000,
                          (i % 1000) * 1000, i & 0xFFFF);
            out << line;
        }
    }
    boxes.answerFile(kDbcData + "/chart_mux.dbc");
    hacker->dbc().DbcButtonClick();
    hacker->openLog(path.string());
    ASSERT_TRUE(waitFor([&] { return hacker->logOpen() && !hacker->logLoading(); }, 10s));
    openChart();
    // The click starts the series read; dropping the chart while it runs and then running the loop
    // must show no message box, so the finished or cancelled read reaches no chart.
    chart->SignalListClick(row("Engine.Rpm"), true);
    EXPECT_TRUE(chart->loading());
    chart.reset();
    loop.runUntil([] { return false; }, 50ms);
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(CanChartTest, LiveTheChartScrollsWithTheNewestFrameAtTheRightEdge) {
    sim::Options o;
    // The controller's CAN mode replays the fixture log as fast as it can, from the start again at
    // the end, so frames keep coming.
    o.can = {.logFile = kCanData + "/chart_mux.log", .realTime = false, .loop = true};
    startController(o);
    std::int64_t now = 1'800'000'000'000'000;
    // A fixed clock makes the live span exactly [now - kLiveSpanUs, now] and lets the test move
    // time by hand.
    hacker->setClock([&] { return now; });
    openChart();
    ASSERT_TRUE(chart->addBitRange(0x321, false, 7, 16, ByteOrder::Motorola, false));
    hacker->PortButtonClick();
    ASSERT_TRUE(waitFor([&] { return hacker->readerActive() && hacker->monitor().MessageCounter > 40; }, 5s));
    // Frames from the chart's switch to the channel on.
    ASSERT_TRUE(waitFor(
        [&] {
            // Each try redraws, since a picture only appears once frames arrive after the channel
            // opened.
            chart->tick();
            return !view.picture.lines.empty();
        },
        5s));
    EXPECT_TRUE(chart->live());
    EXPECT_EQ(chart->span(), (app::ChartSpan{now - CanChart::kLiveSpanUs, now}));
    ASSERT_EQ(view.picture.lines.size(), 1u);
    EXPECT_EQ(view.captions[C::NoteLabel], "Канал открыт: график идёт вслед за кадрами.");
    EXPECT_TRUE(view.disabled[C::ExportButton]) << "the export reads a log";
    // The values as they came, at the right edge; five seconds on they have moved left.
    const int right = view.picture.lines[0].points.back().x;
    EXPECT_GE(right, view.picture.plotBottomRight.x - 2);
    now += 5'000'000;
    chart->tick();
    EXPECT_EQ(chart->span().rightUs, now);
    EXPECT_LT(view.picture.lines[0].points.back().x, right - 40);
    // Zoomed out live: the right edge stays the newest time.
    chart->ZoomOutButtonClick();
    EXPECT_EQ(chart->span().rightUs, now);
    EXPECT_GT(chart->span().width(), CanChart::kLiveSpanUs);
    // The second click closes the channel; waiting until the monitor is no longer busy lets
    // teardown find no port work in flight.
    hacker->PortButtonClick();
    ASSERT_TRUE(waitFor([&] { return !hacker->busy(); }, 5s));
}

} // namespace
} // namespace velsa::testing
