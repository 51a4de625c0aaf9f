#pragma once
// What the CAN monitor does: the adapter's open/close exchange, reader passes, the identifier table
// and capture list with their counters and filters, recording to a candump log, and what to redraw
// every 100 ms. The port belongs to the device worker's device object: the exchange and every
// reader pass run as worker jobs; the table lives on the UI thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/can/can_signals.h"
#include "app/core/device_worker.h"
#include "app/core/ui_loop.h"
#include "can/can_monitor.h"
#include "can/can_record.h"
#include "can/can_rows.h"
#include "can/can_timing.h"
#include "can/candump.h"
#include "can/log/can_log_player.h"
#include "can/log/log_recorder.h"

namespace velsa::app {

// The monitor's controls, by their design names.
enum class CanHackerControl {
    SpeedList,
    PortButton,
    MessageCounterLabel,
    UnicumCounterLabel,
    BitCheckBox,
    ByteCheckBox,
    CounterLabel,
    CaptureBox,
    RecordBox,
    // Logs, timing.
    LogButton,
    PlayButton,
    PlaySpeedList,
    StepButton,
    RewindButton,
    PositionLabel,
    ResetButton,
    FadeList,
    LogNoteLabel,
    ChannelList, // which of the log's channels plays
    // DBC signals.
    DbcButton,
    SaveDbcButton,
    SkeletonButton,
    HideKnownBox,
    // The chart of signals.
    ChartButton,
    // The comparison of two logs.
    CompareButton,
};

// "Открыть лог…"'s file kinds: "Журналы CAN" with every log's extension, then one a format.
std::string logFileFilter();

// What a CAN monitor shows. Texts are UTF-8.
class CanHackerView {
public:
    virtual ~CanHackerView() = default;
    // The owner of the window's boxes and file questions (opaque here).
    virtual const void* owner() const = 0;
    virtual void setTitle(const std::string& text) = 0;
    // A button's, label's or check box's caption.
    virtual void setCaption(CanHackerControl control, const std::string& text) = 0;
    // The short help a control shows when pointed at.
    virtual void setHint(CanHackerControl control, const std::string& text) = 0;
    virtual void enable(CanHackerControl control, bool enabled) = 0;
    // Ticks or unticks a check box without reporting it back as a click.
    virtual void setChecked(CanHackerControl control, bool checked) = 0;
    // SpeedList's items, with one selected.
    virtual void setSpeedItems(const std::vector<std::string>& items, int selected) = 0;
    // SpeedList's selected index (-1 when none).
    virtual int speedIndex() const = 0;
    virtual void setWaitCursor(bool on) = 0;
    // Closes the window the way its close button does: the view asks FormCloseQuery first.
    virtual void closeWindow() = 0;
    // Panel1 becomes `panelHeight` pixels high and shows `records` as rows of the given view, row 0
    // at its top (can/can_rows.h says what each row holds). Only the rows in sight need drawing;
    // the records are valid during the call only.
    virtual void showRows(const std::vector<can::CanRecord>& records, can::CanView view, int panelHeight) = 0;
    // A drop-down's items (PlaySpeedList, FadeList), with one selected.
    virtual void setListItems(CanHackerControl control, const std::vector<std::string>& items,
                              int selected) = 0;
    // The timing column of the rows the next showRows hands over, one per record (empty: none).
    virtual void setRowTiming(const std::vector<can::CanRowTiming>& timing) = 0;
    // The notes of the rows the next showRows shows (null where none), drawn from kRowNoteX; valid
    // during the calls only.
    virtual void setRowNotes(const std::vector<const CanRowNote*>& notes) = 0;
    // Shows the form as a modal dialog; the fields' values come back edited. False: cancelled.
    virtual bool askForm(FormRequest& form) = 0;
    // A context menu at the mouse; the index of the item chosen, or -1.
    virtual int askMenu(const std::vector<std::string>& items) = 0;
    // The bits the comparison found in the rows the next showRows shows, drawn in kFoundBitRgb (null
    // where none; bit k of marks[i][B] is bit k of byte B); valid during the calls only. A view
    // without them shows none.
    virtual void setRowMarks(const std::vector<const std::uint8_t*>& /*marks*/) {}
    // Scrolls the rows so that row `row` of the rows shown is in sight.
    virtual void scrollToRow(std::size_t /*row*/) {}
};

// The comparison's found bits: underlined in an orange of their own (beside the blue of changes) on
// a light orange ground.
inline constexpr std::uint32_t kFoundBitRgb = 0xFF8C00;
inline constexpr std::uint32_t kFoundBitGroundRgb = 0xFFDDAA;

// The found bits of one identifier, as the monitor marks them.
struct CanFoundBits {
    std::uint32_t id = 0;
    bool extended = false;
    std::uint8_t bits[8] = {};
};

class CanHacker {
public:
    // One reader pass takes at most this much input; the rest waits for the next pass.
    static constexpr std::size_t kReaderPassBytes = 64 * 1024;
    // A reader pass with nothing to read waits this long on the port for input, then hands over, so
    // that a close or another window's job never waits longer.
    static constexpr int kReaderWaitMs = 50;
    // Once input comes, a pass takes what follows for this long more before it hands over.
    static constexpr int kReaderGatherMs = 5;
    static constexpr int kRedrawIntervalMs = 100;

    // Gives the view its captions and starts the redraw cycle.
    CanHacker(CanHackerView& view, UiLoop& ui, DeviceWorker& worker);
    // An open channel is closed on the worker; nothing comes back.
    ~CanHacker();

    CanHacker(const CanHacker&) = delete;
    CanHacker& operator=(const CanHacker&) = delete;

    // Handlers. The check boxes' handlers get the box's new state.
    void FormShow();
    void PortButtonClick();
    void Timer2Timer();
    void BitCheckBoxClick(bool checked);
    void ByteCheckBoxClick(bool checked);
    void CaptureBoxClick(bool checked);
    void RecordBoxClick(bool checked);
    // The window is about to close. True: it may close now, and FormClose has run. False: the
    // channel is being opened or closed (a close is started when it is open); the window stays,
    // with a wait cursor, and closes itself when that is done.
    bool FormCloseQuery();
    // Closes the channel (on the worker, when it is open) and the log.
    void FormClose();
    // Draws the current view now (the view asks when other rows come into sight).
    void redraw();
    // The window's owner, for the boxes and file questions asked for it.
    const void* owner() const { return view_.owner(); }
    // The DBC side: its buttons, the hide box, marked bits and a row's menu.
    CanSignals& dbc() { return *signals_; }

    // Logs and timing. A log plays through the same monitor as the channel; the channel is closed
    // while a log is open, and opening the channel closes the log.
    void LogButtonClick();
    void PlayButtonClick();
    void StepButtonClick();
    void RewindButtonClick();
    void ResetButtonClick();
    // The drop-downs' new selections.
    void PlaySpeedListChange(int index);
    void FadeListChange(int index);
    // Plays another of the log's channels (the last item: all of them); the table starts over and
    // comes back to the same moment of the log.
    void ChannelListChange(int index);
    // Opens a log without asking for it (what LogButtonClick does after the file question).
    void openLog(const std::string& path);

    // Plays a batch this long at most before the window gets its turn, as fast as possible.
    static constexpr int kFastBatchMs = 20;
    static constexpr int kDefaultFadeIndex = 1;
    static constexpr int kFadeSeconds[] = {1, 3, 10, 30, 60};
    // The clock frames are timed by and silent identifiers fade by, live: microseconds since the
    // epoch. Any thread calls it (reader passes stamp their lines on the worker).
    void setClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }
    bool logOpen() const { return player_->isOpen(); }
    bool logLoading() const { return logLoading_; }
    bool playing() const { return player_->playing(); }
    const can::CanLogPlayer& player() const { return *player_; }
    // The chart's side: the player moved to the log's time `timeUs` (the table shows the frames up to
    // it), the frames read from the channel as they come, and the live clock.
    void seekLog(std::int64_t timeUs);
    void setFrameListener(std::function<void(const can::CanRecord&, std::int64_t)> listener) {
        frameListener_ = std::move(listener);
    }
    std::int64_t nowUs() const { return clock_(); }
    // The comparison's found bits, marked in the rows of their identifier until cleared (nullopt).
    void setFoundBits(const std::optional<CanFoundBits>& found);
    const std::optional<CanFoundBits>& foundBits() const { return found_; }
    // Scrolls the rows to the identifier's row (in the capture list its latest); false when no row
    // shows it.
    bool scrollToId(std::uint32_t id, bool extended);

    // The rows' timing columns as the last redraw gave them.
    const std::vector<can::CanRowTiming>& rowTiming() const { return timing_; }

    // The monitor's lists and counters.
    const can::CanMonitor& monitor() const { return monitor_; }
    // Frames are being read: the channel is open.
    bool readerActive() const { return state_ == State::Open; }
    // The channel is being opened or closed.
    bool busy() const { return state_ == State::Opening || state_ == State::Closing; }
    bool recording() const { return recorder_.isOpen(); }
    // Reader passes finished since the monitor was made.
    std::uint64_t readerPasses() const { return passes_; }

private:
    enum class State { Closed, Opening, Open, Closing };
    struct Link;
    struct Pass;

    void openCanChannel();
    void closeCanChannel();
    void opened(const std::optional<std::string>& caption);
    void closed();
    void startPass();
    void passDone(const Pass& pass);
    // Files the lines of a pass into the table and the log.
    void take(const Pass& pass);
    void setBusy(bool on);
    void filterBoxClick(bool checked, bool otherChecked);
    void stopRecording();
    void error(const std::string& text);
    void loadLog(const std::string& path);
    void logLoaded(const std::shared_ptr<can::CanLogPlayer>& player);
    void closeLog();
    void playTick();
    void schedulePlay();
    void showPlayback();
    void showPlayState();
    void enableLogControls();
    void showMarks(const std::vector<can::CanRecord>& records);
    std::int64_t fadeNowUs() const;
    static std::int64_t wallUs();

    CanHackerView& view_;
    UiLoop& ui_;
    DeviceWorker& worker_;
    std::shared_ptr<Link> link_; // the worker's side: the channel over the device's port
    std::unique_ptr<Timer> timer2_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);

    can::CanMonitor monitor_;
    can::LogRecorder recorder_;
    std::unique_ptr<CanSignals> signals_;
    State state_ = State::Closed;
    bool shown_ = false;
    bool passRunning_ = false;
    std::uint64_t passes_ = 0;
    bool closePending_ = false;

    std::shared_ptr<can::CanLogPlayer> player_ = std::make_shared<can::CanLogPlayer>();
    std::unique_ptr<Timer> playTimer_;
    std::function<std::int64_t()> clock_ = can::candumpNowUs;
    std::optional<std::string> pendingLog_; // opened once the channel has closed
    bool logLoading_ = false;
    // Set when the window goes while a log is being scanned: the scan stops early.
    std::shared_ptr<std::atomic<bool>> cancelLoad_ = std::make_shared<std::atomic<bool>>(false);
    int speedIndex_ = 0;
    std::int64_t fadeAfterUs_ = can::kDefaultFadeAfterUs;
    std::vector<can::CanRowTiming> timing_;
    std::function<void(const can::CanRecord&, std::int64_t)> frameListener_;
    std::optional<CanFoundBits> found_;
    std::vector<const std::uint8_t*> marks_;
};

} // namespace velsa::app
