#pragma once
// What the diagnostic console does: while shown, it polls the controller's diagnostic text every
// 500 ms on the device worker, one poll at a time, and shows the latest reply alone. Closing during
// a poll waits for it to come back; then the port is released.
// Beside the memo: the numbers of the text as fields (a list with check boxes and the latest
// values), a chart of the ticked ones over the last 1, 5 or 10 minutes, and a CSV recording.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/console/diagnostic_chart.h"
#include "app/console/diagnostic_history.h"
#include "app/core/device_worker.h"
#include "app/core/ui_loop.h"
#include "diag/diag_csv.h"

namespace velsa::app {

// The console's controls that show a caption, by their design names (FieldList, RangeBox and
// Chart show none).
enum class DiagnosticControl { Label1, Label2, Label3, RecordBox, FieldList, RangeBox, Chart };

// One row of the field list.
struct DiagnosticFieldRow {
    std::string name;  // UTF-8
    std::string value; // the latest, with its unit
    bool checked = false;
    ChartColour colour;
    bool operator==(const DiagnosticFieldRow&) const = default;
};

// What a diagnostic console shows. Texts are UTF-8.
class DiagnosticView {
public:
    virtual ~DiagnosticView() = default;
    virtual void setTitle(const std::string& text) = 0;
    virtual void setCaption(DiagnosticControl control, const std::string& text) = 0;
    // Memo1 holds this text as its one entry; whatever it held before (typed text too) goes.
    virtual void showText(const std::string& text) = 0;
    virtual void setWaitCursor(bool on) = 0;
    // Closes the window the way its close button does: the view asks FormCloseQuery first.
    virtual void closeWindow() = 0;

    // The chart's side; a view without it ignores these.
    // The owner of the window's boxes and file questions (opaque here).
    virtual const void* owner() const { return nullptr; }
    // Ticks or unticks a check box without reporting it back as a click.
    virtual void setChecked(DiagnosticControl, bool) {}
    // RangeBox's items, with one selected.
    virtual void setRangeItems(const std::vector<std::string>&, int) {}
    // The field list as a whole, in this order; not reported back as clicks.
    virtual void showFields(const std::vector<DiagnosticFieldRow>&) {}
    // The chart to draw until the next one; valid during the call only.
    virtual void showChart(const ChartPicture&) {}
    // What is under the pointer, drawn over the chart (nothing when not shown).
    virtual void showReadout(const ChartReadout&) {}
};

class DiagnosticConsole {
public:
    static constexpr int kPollIntervalMs = 500;
    static constexpr char kEscape = 27;

    // Gives the view its captions and Memo1's first text.
    // The chart's ranges, and how many fields are ticked by themselves until the user ticks any.
    static constexpr std::int64_t kRangesMs[] = {60'000, 300'000, 600'000};
    static constexpr std::size_t kTickedAtFirst = 4;

    struct Clock {
        std::function<std::int64_t()> unixMs;   // the time of day, for the chart and the log
        std::function<std::int64_t()> steadyMs; // the log's seconds
    };
    static Clock systemClock();

    DiagnosticConsole(DiagnosticView& view, UiLoop& ui, DeviceWorker& worker, Clock clock = systemClock());
    ~DiagnosticConsole();

    DiagnosticConsole(const DiagnosticConsole&) = delete;
    DiagnosticConsole& operator=(const DiagnosticConsole&) = delete;

    // Handlers.
    void FormShow();
    void Timer1Timer();
    // Escape closes the window; true when the key was taken, false leaves it to the memo.
    bool Memo1KeyPress(char key);
    // The window is about to close. True: it may close now, and FormClose has run. False: a poll is
    // running; the window stays (with a wait cursor) and closes itself when the poll is back.
    bool FormCloseQuery();
    // Stops polling and releases the port; a poll still running is not followed by another. A
    // recording ends with the showing.
    void FormClose();

    // The chart's handlers: a field ticked or unticked, another range, the record box clicked, the
    // chart's size (with its font's line height and average character width), the pointer.
    void FieldListClick(int row, bool checked);
    void RangeBoxChange(int index);
    void RecordBoxClick(bool checked);
    void ChartResize(const ChartSize& size);
    void ChartMouseMove(int x, int y);
    void ChartMouseLeave();

    bool shown() const { return shown_; }
    bool polling() const { return polling_; }
    // Polls answered since the console was made.
    int polls() const { return polls_; }
    const DiagnosticHistory& history() const { return history_; }
    bool recording() const { return recorder_.isOpen(); }
    const std::string& recordingPath() const { return recorder_.path(); }
    // The ticked fields, as indexes of the history's fields.
    std::vector<std::size_t> tickedFields() const;

private:
    void pollDone(bool answered, const std::string& cp1251);
    void showFields();
    void showChart();
    void stopRecording();

    DiagnosticView& view_;
    UiLoop& ui_;
    DeviceWorker& worker_;
    std::unique_ptr<Timer> timer1_;
    // Results that come back after the console is gone find this expired.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    bool shown_ = false;
    bool polling_ = false;
    bool closePending_ = false;
    int polls_ = 0;

    Clock clock_;
    DiagnosticHistory history_;
    std::set<std::string> ticked_; // names (cp1251): kept for the next showing, and for fields to come
    bool userTicked_ = false;
    bool runStarts_ = true;
    int range_ = 0;
    ChartSize chartSize_;
    bool hovering_ = false;
    ChartPoint pointer_;
    diag::CsvRecorder recorder_;
};

} // namespace velsa::app
