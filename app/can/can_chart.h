#pragma once
// The CAN monitor's chart window ("График"): a list of signals with check boxes (the DBC's, and
// bit ranges marked without one), their lines over the log's time with a cursor at the player's
// position, zoom and pan along time, a click that moves the player, the live channel scrolling, and
// an export of the ticked signals as CSV. Texts are UTF-8.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/can/can_hacker.h"
#include "app/can/signal_chart.h"
#include "app/core/ui_loop.h"

namespace velsa::app {

// The chart window's controls, by their design names.
enum class CanChartControl {
    SignalList,
    BitsButton,
    ZoomInButton,
    ZoomOutButton,
    WholeButton,
    ExportButton,
    NoteLabel,
    Chart,
};

// One row of the signal list.
struct CanChartRow {
    std::string name;
    std::string value; // at the cursor, with its unit
    bool checked = false;
    ChartColour colour;
    bool operator==(const CanChartRow&) const = default;
};

class CanChartView {
public:
    virtual ~CanChartView() = default;
    // The owner of the window's boxes and file questions (opaque here).
    virtual const void* owner() const = 0;
    virtual void setTitle(const std::string& text) = 0;
    virtual void setCaption(CanChartControl control, const std::string& text) = 0;
    virtual void enable(CanChartControl control, bool enabled) = 0;
    // The signal list as a whole, in this order; not reported back as clicks.
    virtual void showSignals(const std::vector<CanChartRow>& rows) = 0;
    // The chart to draw until the next one; valid during the call only.
    virtual void showChart(const ChartPicture& picture) = 0;
    // What is under the pointer, drawn over the chart (nothing when not shown).
    virtual void showReadout(const ChartReadout& readout) = 0;
    // Shows the form as a modal dialog; the fields' values come back edited. False: cancelled.
    virtual bool askForm(FormRequest& form) = 0;
    virtual void setWaitCursor(bool on) = 0;
};

// Every chosen signal's series over a log: the log read once from its start, its frames' times.
struct ChartSeriesSet {
    std::vector<SignalSeries> series;
    std::int64_t firstUs = 0, lastUs = 0;
    std::uint64_t frames = 0;
    std::string error; // the log could not be read
};
// The frames of one channel count (an index into the log's channel names), or of all (-1).
ChartSeriesSet readChartSeries(const std::string& path, const std::vector<ChartSignal>& chosen,
                               const std::atomic<bool>* cancel = nullptr, int channel = -1);

// Writes the signals' values from a log's frames in [fromUs, toUs] as CSV; false with why.
bool exportChartCsv(const std::string& logPath, const std::vector<ChartSignal>& chosen, std::int64_t fromUs,
                    std::int64_t toUs, const std::string& csvPath, std::string& why, int channel = -1);

class CanChart {
public:
    static constexpr int kTickMs = 100;
    // Live, the chart shows this much at first.
    static constexpr std::int64_t kLiveSpanUs = 60'000'000;
    // A wheel step or a zoom button: this much closer.
    static constexpr double kZoomStep = 0.8;
    // A press and release this near each other is a click, farther a drag.
    static constexpr int kClickSlop = 3;

    // Both must outlive it.
    CanChart(CanChartView& view, CanHacker& hacker, UiLoop& ui);
    ~CanChart();
    CanChart(const CanChart&) = delete;
    CanChart& operator=(const CanChart&) = delete;

    void SignalListClick(std::size_t row, bool checked);
    void BitsButtonClick();
    void ZoomInButtonClick();
    void ZoomOutButtonClick();
    void WholeButtonClick();
    void ExportButtonClick();
    void ChartResize(const ChartSize& size);
    void ChartMouseDown(int x, int y);
    void ChartMouseMove(int x, int y);
    void ChartMouseUp(int x, int y);
    void ChartMouseLeave();
    // Wheel steps at x: positive closer.
    void ChartWheel(int x, int steps);
    // What the timer does: follows the player, the channel, a DBC opened meanwhile.
    void tick();

    // A bit range added to the list, ticked (what BitsButtonClick does after its form); false with
    // the reason shown when it cannot be plotted.
    bool addBitRange(std::uint32_t id, bool extended, unsigned start, unsigned length,
                     can::dbc::ByteOrder order, bool isSigned);

    const std::vector<CanChartRow>& rows() const { return rows_; }
    bool loading() const { return reading_ != nullptr; }
    bool live() const { return mode_ == Mode::Live; }
    const ChartSpan& span() const { return span_; }
    // The whole log's time (the frames' first and last).
    ChartSpan whole() const { return {set_.firstUs, std::max(set_.lastUs, set_.firstUs + 1000)}; }
    // The series of the ticked signals in list order (null before they are read).
    std::vector<const SignalSeries*> shownSeries() const;
    ChartScene scene() const;
    const ChartSize& size() const { return size_; }

private:
    enum class Mode { None, Log, Live };
    struct Reading;

    std::vector<ChartSignal> tickedSignals() const;
    void rebuildRows();
    void reload();
    void loaded(std::shared_ptr<Reading> reading);
    void draw();
    void showNote();
    void error(const std::string& text);
    std::int64_t cursorUs() const;

    CanChartView& view_;
    CanHacker& hacker_;
    UiLoop& ui_;
    std::unique_ptr<Timer> timer_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);

    std::vector<ChartSignal> dbcSignals_;
    std::vector<ChartSignal> bitSignals_;
    const can::dbc::Database* db_ = nullptr;
    std::string dbPath_;
    std::vector<ChartSignal> all_; // dbc then bit ranges, as the rows
    std::vector<CanChartRow> rows_;

    Mode mode_ = Mode::None;
    std::string logPath_;
    std::uint64_t logSize_ = 0;
    int logChannel_ = -1;
    ChartSeriesSet set_;                   // over the log: one per ticked row, in row order
    std::vector<std::size_t> seriesRows_;  // the rows set_ holds, in order
    std::vector<SignalSeries> liveSeries_; // live: one per ticked row
    std::vector<std::size_t> liveRows_;
    std::unique_ptr<ChartDecoder> liveDecoder_;
    std::shared_ptr<Reading> reading_;

    ChartSpan span_;
    ChartSize size_;
    std::optional<std::int64_t> lastCursor_;
    std::optional<ChartPoint> pointer_;
    std::optional<ChartPoint> pressed_;
    ChartSpan pressedSpan_;
    bool dragging_ = false;
};

} // namespace velsa::app
