/*
 * Drives the CAN monitor window, which is fed either by the live channel or by a recorded log,
 * never both at once. The channel moves through Closed, Opening, Open and Closing, with each step
 * run as a job on the device worker. While it is Open, read passes follow one another: each drains
 * the port into a timestamped Pass, and take() feeds its lines to the monitor, the signals, the
 * frame listener and the recorder. A log is scanned on the worker, and a timer then pumps its
 * frames into the same monitor. A self-restarting redraw timer refreshes counters and rows. Worker
 * replies check the weak `life_` token, and `closePending_` holds back closing the window until
 * outstanding jobs report.
 */
#include "app/can/can_hacker.h"

#include "can/log/log_detect.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "app/core/common_texts.h"
#include "can/can_channel.h"
#include "can/log/log_detect.h"
#include "platform/dialogs.h"
#include "platform/text_codec.h"

namespace velsa::app {

using can::CanRecord;

namespace {

// closed() puts this caption back; after a successful open the port button shows the device's
// version caption instead.
const char* const kOpenCaption = "Open CAN";
const char* const kLogCaption = "Открыть лог…";
const char* const kPlayCaption = "Пуск";
const char* const kAllChannels = "все каналы";
const char* const kPauseCaption = "Пауза";

// The fraction uses the absolute value, so the six digits never carry a sign. For example, 2500001
// µs gives "2.500001" and -1500000 µs gives "-1.500000".
std::string seconds(std::int64_t us) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>((us < 0 ? -us : us) % 1000000));
    return text;
}

// "пропущено: CAN FD 2, удалённых кадров 1; время шло назад 1 раз", empty when nothing was.
std::string skippedNote(const can::LogSkipped& s) {
    std::string text;
    // A zero count adds nothing, so the "пропущено: " prefix appears only before the first
    // non-zero item and commas only between items.
    auto item = [&](std::uint64_t n, const char* what) {
        if (n == 0)
            return;
        text += text.empty() ? "пропущено: " : ", ";
        text += std::string(what) + " " + std::to_string(n);
    };
    item(s.fd, "строк CAN FD");
    item(s.remote, "удалённых кадров");
    item(s.errorFrames, "кадров ошибок");
    item(s.malformed, "испорченных строк");
    item(s.other, "прочих строк");
    // The time-going-backwards count and the truncation note are set off with semicolons, whether
    // or not any counts came before them.
    if (s.backwards > 0) {
        if (!text.empty())
            text += "; ";
        text += "время шло назад " + std::to_string(s.backwards) + " раз";
    }
    if (s.cut) {
        if (!text.empty())
            text += "; ";
        text += "лог обрывается на полуслове";
    }
    return text;
}

} // namespace

// Builds an "label|patterns|label|pattern…" filter, ending with a catch-all entry.
std::string logFileFilter() {
    // Every log the monitor reads under one entry, then one entry a format.
    std::string all;
    std::string each;
    for (const can::LogFormat f : can::kLogFormats) {
        const std::string pattern = std::string("*.") + can::logFormatExtension(f);
        // Formats that share an extension add it to the combined entry once, but each still gets
        // its own entry.
        if (all.find(pattern) == std::string::npos)
            all += (all.empty() ? "" : ";") + pattern;
        each += std::string("|") + can::logFormatShortName(f) + "|" + pattern;
    }
    return "Журналы CAN|" + all + each + "|все файлы|*";
}

// What the jobs share: the channel with its line buffer. Only jobs touch it, so it needs no lock;
// it outlives the monitor while a job still runs.
struct CanHacker::Link {
    // The channel starts with no port or buffers attached; use() attaches them at the start of
    // every job.
    can::CanChannel channel{nullptr, nullptr, nullptr};

    // Every job points the channel at the worker's device object of the moment: the main window
    // may have made a new one (a new one can sit where an old one was, so no pointer is compared).
    void use(B220_Device& d) { channel.attach(d.port.get(), d.input.get(), d.output.get()); }
};

// Lines read in one pass, each with its carriage return, and when they were read: the lines from
// offset `stamps[i].first` on came at `stamps[i].second` (microseconds since the epoch).
struct CanHacker::Pass {
    std::string lines;
    // Offsets ascend, and the first stamp is at offset 0 whenever `lines` is not empty, because
    // drainInto adds a stamp exactly when it appended something.
    std::vector<std::pair<std::size_t, std::int64_t>> stamps;
    // Set when a pass found the port closed; passDone then closes the channel instead of starting
    // another pass.
    bool portClosed = false;
};

namespace {

// Every complete line waiting now, within one pass's budget, stamped by `clock`.
template <class Link, class Pass, class Clock> void drainInto(Link& link, Pass& pass, const Clock& clock) {
    // The offset is taken before draining and the time once per batch, so every line of this batch
    // gets the same stamp.
    const std::size_t from = pass.lines.size();
    const std::int64_t now = clock();
    link.channel.drain(CanHacker::kReaderPassBytes, [&](std::string_view line) { pass.lines.append(line); });
    if (pass.lines.size() > from)
        pass.stamps.emplace_back(from, now);
}

} // namespace

// Sets all captions, hints and lists, then creates the play timer and the redraw timer.
CanHacker::CanHacker(CanHackerView& view, UiLoop& ui, DeviceWorker& worker)
    : view_(view), ui_(ui), worker_(worker), link_(std::make_shared<Link>()) {
    using C = CanHackerControl;
    view_.setTitle("CanHacker");
    view_.setCaption(C::PortButton, kOpenCaption);
    view_.setCaption(C::MessageCounterLabel, "0");
    view_.setCaption(C::UnicumCounterLabel, "0");
    view_.setCaption(C::CounterLabel, "0");
    view_.setCaption(C::BitCheckBox, "Bit filter");
    view_.setCaption(C::ByteCheckBox, "Byte fiter");
    view_.setCaption(C::CaptureBox, "CaptureBox");
    view_.setCaption(C::RecordBox, "Record…");
    view_.setHint(C::RecordBox,
                  "Write every received frame to a CAN log file: candump (.log, appended), "
                  "PCAN-View (.trc), Vector ASCII (.asc) or binary (.blf), python-can CSV (.csv)");
    view_.setCaption(C::LogButton, kLogCaption);
    view_.setHint(C::LogButton,
                  "Открыть записанный журнал CAN (candump, PCAN-View, Vector ASC или BLF, python-can или "
                  "SavvyCAN CSV) и проиграть его вместо канала");
    view_.setCaption(C::ChartButton, "График");
    view_.setHint(C::ChartButton, "Сигналы DBC или отмеченные биты на графике по времени лога или канала");
    view_.setCaption(C::CompareButton, "Сравнить…");
    view_.setHint(C::CompareButton,
                  "Что изменилось при действии: лог покоя (BASE) против лога с действием (ACTION) — "
                  "идентификаторы и биты");
    view_.setCaption(C::PlayButton, kPlayCaption);
    view_.setCaption(C::StepButton, "Шаг");
    view_.setHint(C::StepButton, "Один кадр вперёд");
    view_.setCaption(C::RewindButton, "В начало");
    view_.setCaption(C::ResetButton, "Сбросить");
    view_.setHint(C::ResetButton, "Обнулить счётчики кадров и периоды, снять бледность; строки остаются");
    view_.setCaption(C::PositionLabel, "");
    view_.setCaption(C::LogNoteLabel, "");
    std::vector<std::string> speeds;
    for (const int speed : can::CanLogPlayer::kSpeeds)
        speeds.push_back(speed == 0 ? "максимум" : "×" + std::to_string(speed));
    view_.setListItems(C::PlaySpeedList, speeds, 0);
    view_.setHint(C::PlaySpeedList,
                  "Скорость проигрывания: как записано, в 10 или 100 раз быстрее, или как можно быстрее");
    std::vector<std::string> fades;
    for (const int seconds : kFadeSeconds)
        fades.push_back("бледнеют через " + std::to_string(seconds) + " с");
    view_.setListItems(C::FadeList, fades, kDefaultFadeIndex);
    view_.setHint(
        C::FadeList,
        "Идентификаторы, молчащие дольше, рисуются бледно (при проигрывании лога — по его времени)");
    view_.setListItems(C::ChannelList, {}, -1);
    view_.setHint(C::ChannelList, "Канал лога, который проигрывается: у каждой шины свои идентификаторы");
    enableLogControls();
    playTimer_ = ui_.makeTimer([this] { playTick(); });
    signals_ = std::make_unique<CanSignals>(view_, monitor_);
    // The redraw cycle runs for the window's whole life.
    timer2_ = ui_.makeTimer([this] {
        Timer2Timer();
        timer2_->start(kRedrawIntervalMs);
    });
    timer2_->start(kRedrawIntervalMs);
}

// The timers go first so no tick runs during teardown. The load flag stops a log scan in progress.
// The close job captures only the shared link, so it can still run after this object is gone;
// replies are dropped once `life_` expires with the object.
CanHacker::~CanHacker() {
    timer2_.reset();
    playTimer_.reset();
    cancelLoad_->store(true);
    if (state_ == State::Opening || state_ == State::Open) {
        worker_.run([link = link_](B220_Device& d) {
            link->use(d);
            link->channel.closeCanChannel();
        });
    }
    stopRecording();
}

void CanHacker::FormShow() {
    shown_ = true;
    closePending_ = false;
    // The rate list is refilled and the table emptied each time the window is shown.
    std::vector<std::string> rates;
    for (const int rate : can::kBitRates)
        rates.push_back(std::to_string(rate));
    view_.setSpeedItems(rates, can::kDefaultRateIndex);
    monitor_.reset();
    signals_->reset();
    view_.setCaption(CanHackerControl::CounterLabel, "0");
}

// While Opening or Closing, a click does nothing; only Open and Closed are handled.
void CanHacker::PortButtonClick() {
    if (logLoading_)
        return;
    if (state_ == State::Open) {
        closeCanChannel();
    } else if (state_ == State::Closed) {
        // The channel and a log do not feed the monitor at once.
        if (player_->isOpen()) {
            closeLog();
            monitor_.reset();
            signals_->reset();
            view_.setCaption(CanHackerControl::CounterLabel, "0");
        }
        openCanChannel();
    }
}

void CanHacker::setBusy(bool on) {
    // Captions stay; only the buttons that would start more device work are off.
    view_.enable(CanHackerControl::PortButton, !on);
    view_.enable(CanHackerControl::LogButton, !on);
    view_.setWaitCursor(on || closePending_);
}

void CanHacker::openCanChannel() {
    int rate = view_.speedIndex();
    // An index out of range falls back to the default rate.
    if (rate < 0 || rate >= static_cast<int>(std::size(can::kBitRates)))
        rate = can::kDefaultRateIndex;
    state_ = State::Opening;
    setBusy(true);
    worker_.call<std::optional<std::string>>(
        [link = link_, rate](B220_Device& d) -> std::optional<std::string> {
            link->use(d);
            // A failed open has closed the channel and the port again.
            if (auto versions = link->channel.openCanChannel(rate))
                return versions->caption();
            return std::nullopt;
        },
        [this, alive = std::weak_ptr<int>(life_)](std::optional<std::string> caption) {
            if (!alive.expired())
                opened(caption);
        });
}

void CanHacker::opened(const std::optional<std::string>& caption) {
    setBusy(false);
    // No caption means the open failed. The state returns to Closed, and if the window was waiting
    // on this job it closes now.
    if (!caption) {
        closed();
        if (closePending_) {
            view_.setWaitCursor(false);
            view_.closeWindow();
        }
        return;
    }
    state_ = State::Open;
    // The device reports its versions in cp1251, and the view takes UTF-8.
    view_.setCaption(CanHackerControl::PortButton, platform::cp1251ToUtf8(*caption));
    // Only the message counter restarts on a new open; the rows already in the table stay.
    monitor_.MessageCounter = 0;
    // The window went while the channel was being opened.
    if (closePending_ || !shown_)
        closeCanChannel();
    else
        startPass();
}

void CanHacker::closeCanChannel() {
    // Closing keeps the busy state until the reply, so the port and log buttons cannot start a
    // second job meanwhile.
    state_ = State::Closing;
    setBusy(true);
    worker_.call<Pass>(
        [link = link_, clock = clock_](B220_Device& d) {
            link->use(d);
            Pass pass;
            // Lines that came before the close are still counted and recorded.
            if (d.port->isOpen())
                drainInto(*link, pass, clock);
            link->channel.closeCanChannel();
            return pass;
        },
        [this, alive = std::weak_ptr<int>(life_)](Pass pass) {
            if (alive.expired())
                return;
            // The final lines go through take() before closed(), so a recording still receives
            // them before it is stopped.
            take(pass);
            setBusy(false);
            closed();
            if (closePending_) {
                view_.setWaitCursor(false);
                view_.closeWindow();
            }
        });
}

// Recording stops with the channel. A log requested while the channel was open is loaded now,
// unless the window is closing or hidden.
void CanHacker::closed() {
    state_ = State::Closed;
    view_.setCaption(CanHackerControl::PortButton, kOpenCaption);
    if (recorder_.isOpen()) {
        view_.setChecked(CanHackerControl::RecordBox, false);
        stopRecording();
    }
    if (pendingLog_ && !closePending_ && shown_) {
        const std::string path = std::move(*pendingLog_);
        pendingLog_.reset();
        loadLog(path);
    }
    // The pending path is dropped on every path through here, so a later close never opens a stale
    // log.
    pendingLog_.reset();
}

// Each pass's reply starts the next one while the channel is Open, so at most one pass is in
// flight. `passRunning_` tells FormCloseQuery that one still is.
void CanHacker::startPass() {
    passRunning_ = true;
    worker_.call<Pass>(
        [link = link_, clock = clock_](B220_Device& d) {
            link->use(d);
            Pass pass;
            if (!d.port->isOpen()) {
                pass.portClosed = true;
                return pass;
            }
            drainInto(*link, pass, clock);
            // Nothing waiting: sleep on the port (not on a timer) until input comes or the wait
            // ends, so a quiet bus costs nothing and a close is never kept waiting long.
            if (pass.lines.empty()) {
                if (!d.port->waitForInput(std::chrono::milliseconds(kReaderWaitMs)))
                    return pass;
                drainInto(*link, pass, clock);
            }
            // Input is coming: what follows within a moment goes into the same pass, so a busy bus
            // makes a few large batches instead of a wake-up per arrival. The system holds far more
            // than a full bus brings in that time.
            if (pass.lines.size() < kReaderPassBytes / 4) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kReaderGatherMs));
                drainInto(*link, pass, clock);
            }
            return pass;
        },
        [this, alive = std::weak_ptr<int>(life_)](Pass pass) {
            if (!alive.expired())
                passDone(pass);
        });
}

void CanHacker::passDone(const Pass& pass) {
    passRunning_ = false;
    ++passes_;
    // Lines are taken even when the state has changed meanwhile; only the next pass depends on the
    // state still being Open.
    take(pass);
    if (state_ != State::Open)
        return;
    if (pass.portClosed)
        closeCanChannel();
    else
        startPass();
}

// Splits the pass into lines, each keeping its carriage return; a trailing fragment without one is
// passed on as it is. Each line gets the time of the last stamp whose offset is at or before the
// line's start. For stamps {(0,t1),(40,t2)}, a line starting at 20 gets t1, and a line starting at
// 40 gets t2.
void CanHacker::take(const Pass& pass) {
    if (pass.lines.empty())
        return;
    bool writeFailed = false;
    std::size_t at = 0;
    std::size_t stamp = 0;
    while (at < pass.lines.size()) {
        const std::size_t end = pass.lines.find('\r', at);
        const std::size_t length = end == std::string::npos ? pass.lines.size() - at : end + 1 - at;
        const std::string_view line(pass.lines.data() + at, length);
        while (stamp + 1 < pass.stamps.size() && pass.stamps[stamp + 1].first <= at)
            ++stamp;
        at += length;
        CanRecord record;
        // Lines the monitor does not accept as frames never reach the signals, the listener or the
        // recorder.
        if (!monitor_.handleLine(line, &record, pass.stamps[stamp].second))
            continue;
        signals_->frame(record, pass.stamps[stamp].second);
        if (frameListener_)
            frameListener_(record, pass.stamps[stamp].second);
        // After the first write failure, writing stops for the rest of the pass, but the monitor
        // and signals keep receiving frames.
        if (recorder_.isOpen() && !writeFailed)
            writeFailed = !recorder_.write(record, pass.stamps[stamp].second);
    }
    // The recorder is flushed once per pass rather than once per frame.
    if (recorder_.isOpen() && !writeFailed)
        writeFailed = !recorder_.flush();
    if (writeFailed) {
        // The reason is read before stopRecording, because closing can replace it with its own
        // error.
        const std::string why = recorder_.error();
        view_.setChecked(CanHackerControl::RecordBox, false);
        stopRecording();
        error("The CAN log cannot be written: " + why);
    }
}

void CanHacker::Timer2Timer() {
    using C = CanHackerControl;
    if (player_->isOpen())
        showPlayback();
    view_.setCaption(C::MessageCounterLabel, std::to_string(monitor_.MessageCounter));
    view_.setCaption(C::UnicumCounterLabel, std::to_string(monitor_.Records.size()));
    // The filtered counter is shown only while a bit or byte filter is on; otherwise the label
    // keeps its last text.
    if (monitor_.bitFilter || monitor_.byteFilter)
        view_.setCaption(C::CounterLabel, std::to_string(monitor_.Counter));
    redraw();
}

void CanHacker::redraw() {
    // Capture mode draws the trimmed captured list with empty timing, so nothing fades. The table
    // mode computes each row's fade state against the source's clock.
    if (monitor_.capture) {
        can::trimCaptured(monitor_.Captured);
        timing_.clear();
        view_.setRowTiming(timing_);
        view_.setRowNotes(signals_->notes(monitor_.Captured));
        showMarks(monitor_.Captured);
        view_.showRows(monitor_.Captured, can::CanView::Capture, can::kCaptureListHeight);
    } else {
        const auto& timing = monitor_.Records.timing();
        const std::int64_t now = fadeNowUs();
        timing_.resize(timing.size());
        for (std::size_t i = 0; i < timing.size(); ++i)
            timing_[i] = can::rowTiming(timing[i], now, fadeAfterUs_);
        view_.setRowTiming(timing_);
        view_.setRowNotes(signals_->notes(monitor_.Records.records()));
        showMarks(monitor_.Records.records());
        view_.showRows(monitor_.Records.records(), can::CanView::Table,
                       can::tablePanelHeight(monitor_.Records.size()));
    }
}

void CanHacker::showMarks(const std::vector<CanRecord>& records) {
    // One entry per drawn row, null unless the row matches both the identifier and the extended
    // flag of the found bits. A standard frame and an extended frame with the same number are
    // therefore marked apart.
    marks_.assign(records.size(), nullptr);
    if (found_)
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].id == found_->id && records[i].extended == found_->extended)
                marks_[i] = found_->bits;
    view_.setRowMarks(marks_);
}

void CanHacker::setFoundBits(const std::optional<CanFoundBits>& found) {
    found_ = found;
    redraw();
}

bool CanHacker::scrollToId(std::uint32_t id, bool extended) {
    const auto& rows = monitor_.capture ? monitor_.Captured : monitor_.Records.records();
    // The search runs from the end, so the last matching row is the one scrolled to. False means
    // the identifier has no row yet.
    for (std::size_t i = rows.size(); i-- > 0;) {
        if (rows[i].id == id && rows[i].extended == extended) {
            // The panel takes its height first, then the rows in sight are drawn where it scrolled.
            redraw();
            view_.scrollToRow(i);
            redraw();
            return true;
        }
    }
    return false;
}

std::int64_t CanHacker::wallUs() {
    // A steady clock, so playback pacing is unaffected by changes to the system time.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t CanHacker::fadeNowUs() const {
    // A log fades by its own time; the channel by the host's.
    return player_->isOpen() ? player_->clockUs(wallUs()) : clock_();
}

void CanHacker::filterBoxClick(bool checked, bool otherChecked) {
    using C = CanHackerControl;
    // Filters and capture exclude each other. Turning a filter on switches capture off and
    // disables its box. The box is enabled again only when both filters are off.
    if (checked) {
        if (monitor_.capture) {
            view_.setChecked(C::CaptureBox, false);
            CaptureBoxClick(false);
        }
        view_.enable(C::CaptureBox, false);
        // The filtered counter restarts whenever a filter is switched on.
        monitor_.Counter = 0;
        view_.setCaption(C::CounterLabel, "0");
    } else if (!otherChecked) {
        view_.enable(C::CaptureBox, true);
    }
}

void CanHacker::BitCheckBoxClick(bool checked) {
    monitor_.bitFilter = checked;
    filterBoxClick(checked, monitor_.byteFilter);
}

void CanHacker::ByteCheckBoxClick(bool checked) {
    monitor_.byteFilter = checked;
    filterBoxClick(checked, monitor_.bitFilter);
}

void CanHacker::CaptureBoxClick(bool checked) {
    monitor_.capture = checked;
    // The captured list is emptied and redrawn at once on both turning on and turning off.
    monitor_.Captured.clear();
    view_.setRowNotes(signals_->notes(monitor_.Captured));
    showMarks(monitor_.Captured);
    view_.showRows(monitor_.Captured, can::CanView::Capture, can::kCaptureListHeight);
}

void CanHacker::RecordBoxClick(bool checked) {
    if (!checked) {
        stopRecording();
        return;
    }
    // Checking again while a file is already open keeps that file.
    if (recorder_.isOpen())
        return;
    platform::FileRequest request;
    request.filter =
        "candump logs|*.log|PCAN-View traces|*.trc|Vector ASCII logs|*.asc|Vector binary logs|*.blf|"
        "python-can CSV|*.csv|all files|*";
    request.defaultExtension = "log";
    const auto path = platform::dialogs().saveFile(request, view_.owner());
    if (path && recorder_.open(*path))
        return;
    // A cancelled dialog just unchecks the box; only a failed open is reported.
    view_.setChecked(CanHackerControl::RecordBox, false);
    if (path)
        error("The CAN log cannot be opened: " + recorder_.error());
}

void CanHacker::stopRecording() {
    if (!recorder_.isOpen())
        return;
    if (!recorder_.close())
        error("The CAN log was not completely written: " + recorder_.error());
}

void CanHacker::error(const std::string& text) {
    platform::dialogs().show(text, kError, platform::Buttons::Ok, view_.owner());
}

bool CanHacker::FormCloseQuery() {
    // The window may close at once only when no channel job, pass or log scan is outstanding.
    // Otherwise close is refused, those jobs are asked to end, and their replies call closeWindow
    // once `closePending_` is set.
    if (state_ == State::Closed && !passRunning_ && !logLoading_) {
        FormClose();
        return true;
    }
    if (!closePending_) {
        closePending_ = true;
        view_.setWaitCursor(true);
    }
    // A channel still Opening is handled by opened(), which sees `closePending_` and closes it.
    if (state_ == State::Open)
        closeCanChannel();
    if (logLoading_)
        cancelLoad_->store(true);
    return false;
}

void CanHacker::FormClose() {
    shown_ = false;
    closePending_ = false;
    pendingLog_.reset();
    closeLog();
    if (state_ == State::Open)
        closeCanChannel();
    else if (state_ == State::Closed)
        closed();
}

void CanHacker::LogButtonClick() {
    // busy() together with `logLoading_` keeps file dialogs from opening while device work is
    // under way.
    if (busy() || logLoading_)
        return;
    platform::FileRequest request;
    request.filter = logFileFilter();
    const auto path = platform::dialogs().openFile(request, view_.owner());
    if (path)
        openLog(*path);
}

void CanHacker::openLog(const std::string& path) {
    if (busy() || logLoading_)
        return;
    if (state_ == State::Open) {
        // The channel closes first; the log opens when it has.
        pendingLog_ = path;
        closeCanChannel();
        return;
    }
    loadLog(path);
}

void CanHacker::loadLog(const std::string& path) {
    // Any open log goes first, so the table never shows an old log while a new one is being read.
    closeLog();
    logLoading_ = true;
    setBusy(true);
    // Each load gets a fresh flag, so a cancel set for an earlier load or close does not stop this
    // one.
    cancelLoad_ = std::make_shared<std::atomic<bool>>(false);
    // A long log takes a while to scan: off the UI thread, on the worker (the channel is closed).
    worker_.call<std::shared_ptr<can::CanLogPlayer>>(
        [path, cancel = cancelLoad_](B220_Device&) {
            auto player = std::make_shared<can::CanLogPlayer>();
            player->open(path, cancel.get());
            return player;
        },
        [this, alive = std::weak_ptr<int>(life_)](std::shared_ptr<can::CanLogPlayer> player) {
            if (!alive.expired())
                logLoaded(player);
        });
}

void CanHacker::logLoaded(const std::shared_ptr<can::CanLogPlayer>& player) {
    using C = CanHackerControl;
    logLoading_ = false;
    setBusy(false);
    // When the window is closing or hidden, the new log is dropped unused.
    if (closePending_ || !shown_) {
        if (closePending_) {
            view_.setWaitCursor(false);
            view_.closeWindow();
        }
        return;
    }
    if (!player->isOpen()) {
        error("The CAN log cannot be read: " + player->error());
        enableLogControls();
        return;
    }
    player_ = player;
    // The speed chosen earlier carries over to the new log.
    player_->setSpeed(can::CanLogPlayer::kSpeeds[speedIndex_], wallUs());
    // Two buses in one table would mix their identifiers: the first channel plays, the others and
    // all of them at once are a choice away.
    std::vector<std::string> channels = player_->log().channels();
    if (channels.size() > 1) {
        player_->setChannel(0);
        // The extra entry sits at index `count`, which ChannelListChange maps to channel -1,
        // meaning all channels.
        channels.push_back(kAllChannels);
    }
    view_.setListItems(C::ChannelList, channels, 0);
    // A new source: the table starts empty, as when the window is shown.
    monitor_.reset();
    signals_->reset();
    view_.setCaption(C::CounterLabel, "0");
    const std::string& name = player_->log().path();
    // The title shows only the file name, cut after the last slash or backslash.
    const std::size_t slash = name.find_last_of("/\\");
    view_.setTitle("CanHacker — " + (slash == std::string::npos ? name : name.substr(slash + 1)));
    // What was skipped is said once, here, and stays beside the position.
    view_.setCaption(C::LogNoteLabel, skippedNote(player_->log().skipped()));
    enableLogControls();
    showPlayback();
    redraw();
}

void CanHacker::closeLog() {
    // The play timer is stopped even when no log is open.
    if (playTimer_)
        playTimer_->stop();
    if (!player_->isOpen())
        return;
    // The log is replaced with an empty player rather than a null pointer, so `player_` can be
    // dereferenced everywhere and isOpen() answers correctly.
    player_ = std::make_shared<can::CanLogPlayer>();
    view_.setTitle("CanHacker");
    view_.setCaption(CanHackerControl::PositionLabel, "");
    view_.setCaption(CanHackerControl::LogNoteLabel, "");
    view_.setListItems(CanHackerControl::ChannelList, {}, -1);
    enableLogControls();
}

void CanHacker::enableLogControls() {
    using C = CanHackerControl;
    const bool open = player_->isOpen();
    // The play, step and rewind buttons follow whether a log is open. The channel list is enabled
    // only when the log has more than one channel.
    for (C c : {C::PlayButton, C::StepButton, C::RewindButton})
        view_.enable(c, open);
    view_.enable(C::ChannelList, open && player_->log().channels().size() > 1);
    showPlayState();
}

void CanHacker::showPlayState() {
    view_.setCaption(CanHackerControl::PlayButton, player_->playing() ? kPauseCaption : kPlayCaption);
}

void CanHacker::showPlayback() {
    const can::CanLogPlayer& p = *player_;
    // Reads, for example, "кадр 10 из 200, 12.500000 (+2.500000 с); …": the position, the log
    // time, and the time since the log's first frame.
    std::string text = "кадр " + std::to_string(p.played()) + " из " + std::to_string(p.size());
    if (p.size() > 0)
        text += ", " + seconds(p.timeUs()) + " (+" + seconds(p.timeUs() - p.log().firstTimeUs()) + " с)";
    if (p.isOpen()) {
        // Which format and channels the frames come from.
        const auto& channels = p.log().channels();
        text += "; ";
        text += can::logFormatShortName(p.log().format());
        text += ", ";
        // A negative channel means all channels, so every channel name is listed instead of one
        // name and the count.
        if (p.channel() >= 0) {
            text += p.log().channelName(static_cast<std::uint16_t>(p.channel()));
            text += " из " + std::to_string(channels.size());
        } else {
            for (std::size_t i = 0; i < channels.size(); ++i)
                text += (i == 0 ? "" : " ") + channels[i];
        }
    }
    if (p.failed())
        text += "; лог больше не читается: " + p.error();
    view_.setCaption(CanHackerControl::PositionLabel, text);
    showPlayState();
}

void CanHacker::PlayButtonClick() {
    if (!player_->isOpen())
        return;
    if (player_->playing()) {
        player_->pause();
        playTimer_->stop();
    } else {
        // Play at the end starts from the beginning again, which also empties the table.
        if (player_->atEnd())
            RewindButtonClick();
        player_->play(wallUs());
        schedulePlay();
    }
    showPlayback();
}

// Arms the play timer for the next frame due. At maximum speed it fires at once. With no next
// frame it stops.
void CanHacker::schedulePlay() {
    if (!player_->playing()) {
        playTimer_->stop();
        return;
    }
    if (player_->speed() == 0) {
        playTimer_->start(0);
        return;
    }
    const auto due = player_->nextDueUs();
    if (!due) {
        playTimer_->stop();
        return;
    }
    const std::int64_t waitUs = *due - wallUs();
    // Milliseconds are rounded up so the timer never fires before the frame is due, and capped at
    // 2^30 to fit an int. For example, 1500 µs becomes 2 ms.
    playTimer_->start(waitUs <= 0 ? 0
                                  : static_cast<int>(std::min<std::int64_t>((waitUs + 999) / 1000, 1 << 30)));
}

void CanHacker::playTick() {
    if (!player_->isOpen())
        return;
    const auto feed = [this](const can::LogFrame& f) {
        monitor_.handleFrame(f.record, f.timeUs);
        signals_->frame(f.record, f.timeUs);
    };
    // Speed 0 pumps 4096-frame batches until kFastBatchMs has passed; other speeds deliver every
    // frame due by now, at most 65536 per tick.
    if (player_->speed() == 0) {
        // As fast as possible, in batches that leave the window its turn.
        const std::int64_t until = wallUs() + kFastBatchMs * 1000;
        while (player_->playing() && wallUs() < until)
            player_->pump(0, 4096, feed);
    } else {
        player_->pump(wallUs(), 65536, feed);
    }
    // While playing, the position is refreshed by the redraw timer; it is shown here only once
    // play has stopped.
    if (!player_->playing())
        showPlayback();
    schedulePlay();
}

void CanHacker::StepButtonClick() {
    if (!player_->isOpen())
        return;
    // The timer stops, so stepping and timed play do not both advance the player.
    playTimer_->stop();
    can::LogFrame frame;
    if (player_->step(frame)) {
        monitor_.handleFrame(frame.record, frame.timeUs);
        signals_->frame(frame.record, frame.timeUs);
    }
    showPlayback();
    redraw();
}

void CanHacker::RewindButtonClick() {
    if (!player_->isOpen())
        return;
    playTimer_->stop();
    player_->rewind();
    // From the start again: the same rows and counters as the first time.
    monitor_.reset();
    signals_->reset();
    view_.setCaption(CanHackerControl::CounterLabel, "0");
    showPlayback();
    redraw();
}

void CanHacker::seekLog(std::int64_t timeUs) {
    if (!player_->isOpen() || logLoading_)
        return;
    const bool wasPlaying = player_->playing();
    // Seeking backwards, or from a log not yet started, replays from the start; seeking forwards
    // continues from the current frame.
    if (timeUs < player_->timeUs() || player_->played() == 0)
        RewindButtonClick();
    // The frames up to timeUs, through the monitor as played: paced at ×1 from now, they are the
    // frames due once timeUs - the log's time has passed.
    const int speed = player_->speed();
    const std::int64_t now = wallUs();
    player_->setSpeed(1, now);
    player_->play(now);
    // The log's current time is now. For a log at 5 s seeking to 8 s, frames due by now + 3 s are
    // those up to 8 s, all delivered in one call with no frame limit.
    player_->pump(now + (timeUs - player_->timeUs()), std::numeric_limits<std::size_t>::max(),
                  [this](const can::LogFrame& f) {
                      monitor_.handleFrame(f.record, f.timeUs);
                      signals_->frame(f.record, f.timeUs);
                  });
    player_->pause();
    // The user's speed is restored from the same `now`, so pacing resumes from the point reached.
    player_->setSpeed(speed, now);
    if (wasPlaying && !player_->atEnd()) {
        player_->play(wallUs());
        schedulePlay();
    } else {
        playTimer_->stop();
    }
    showPlayback();
    redraw();
}

void CanHacker::ResetButtonClick() {
    // Rows stay; their timing restarts from the fade clock, which is log time for a log and host
    // time for the channel.
    monitor_.Records.resetTiming(fadeNowUs());
    redraw();
}

// An out-of-range index is ignored. The chosen speed is kept in `speedIndex_` and applied to the
// next log as well.
void CanHacker::PlaySpeedListChange(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(can::CanLogPlayer::kSpeeds)))
        return;
    speedIndex_ = index;
    player_->setSpeed(can::CanLogPlayer::kSpeeds[index], wallUs());
    if (player_->playing())
        schedulePlay();
}

void CanHacker::FadeListChange(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kFadeSeconds)))
        return;
    fadeAfterUs_ = static_cast<std::int64_t>(kFadeSeconds[index]) * 1000000;
    redraw();
}

void CanHacker::ChannelListChange(int index) {
    if (!player_->isOpen() || logLoading_)
        return;
    const std::size_t count = player_->log().channels().size();
    // An index equal to `count` is the "all channels" entry; anything above it is rejected.
    if (count < 2 || index < 0 || static_cast<std::size_t>(index) > count)
        return;
    const int channel = static_cast<std::size_t>(index) == count ? -1 : index;
    if (channel == player_->channel())
        return;
    const bool wasPlaying = player_->playing();
    const bool moved = player_->played() > 0;
    const std::int64_t timeUs = player_->timeUs();
    player_->setChannel(channel);
    // The new channel's table starts empty, then is filled up to the same log time, so the view
    // continues where it was on the other bus.
    RewindButtonClick();
    if (moved)
        seekLog(timeUs);
    if (wasPlaying && !player_->atEnd()) {
        player_->play(wallUs());
        schedulePlay();
        showPlayback();
    }
}

} // namespace velsa::app
