#include "app/can_hacker.h"

#include <chrono>
#include <iterator>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "app/common_texts.h"
#include "can/can_channel.h"
#include "platform/dialogs.h"
#include "platform/text_codec.h"

namespace velsa::app {

using can::CanRecord;

namespace {

const char* const kOpenCaption = "Open CAN";

} // namespace

// What the jobs share: the channel with its line buffer. Only jobs touch it, so it needs no lock;
// it outlives the monitor while a job still runs.
struct CanHacker::Link {
    can::CanChannel channel{nullptr, nullptr, nullptr};

    // Every job points the channel at the worker's device object of the moment: the main window
    // may have made a new one (a new one can sit where an old one was, so no pointer is compared).
    void use(B220_Device& d) { channel.attach(d.port.get(), d.input.get(), d.output.get()); }
};

// Lines read in one pass, each with its carriage return, and when they were read: the lines from
// offset `stamps[i].first` on came at `stamps[i].second` (microseconds since the epoch).
struct CanHacker::Pass {
    std::string lines;
    std::vector<std::pair<std::size_t, std::int64_t>> stamps;
    bool portClosed = false;
};

namespace {

// Every complete line waiting now, within one pass's budget.
template <class Link, class Pass> void drainInto(Link& link, Pass& pass) {
    const std::size_t from = pass.lines.size();
    const std::int64_t now = can::candumpNowUs();
    link.channel.drain(CanHacker::kReaderPassBytes, [&](std::string_view line) { pass.lines.append(line); });
    if (pass.lines.size() > from)
        pass.stamps.emplace_back(from, now);
}

} // namespace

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
    view_.setHint(C::RecordBox, "Append every received frame to a candump log file");
    signals_ = std::make_unique<CanSignals>(view_, monitor_);
    // The redraw cycle runs for the window's whole life.
    timer2_ = ui_.makeTimer([this] {
        Timer2Timer();
        timer2_->start(kRedrawIntervalMs);
    });
    timer2_->start(kRedrawIntervalMs);
}

CanHacker::~CanHacker() {
    timer2_.reset();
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
    std::vector<std::string> rates;
    for (const int rate : can::kBitRates)
        rates.push_back(std::to_string(rate));
    view_.setSpeedItems(rates, can::kDefaultRateIndex);
    monitor_.reset();
    signals_->reset();
    view_.setCaption(CanHackerControl::CounterLabel, "0");
}

void CanHacker::PortButtonClick() {
    if (state_ == State::Open)
        closeCanChannel();
    else if (state_ == State::Closed)
        openCanChannel();
}

void CanHacker::setBusy(bool on) {
    // Captions stay; only the button that would start more device work is off.
    view_.enable(CanHackerControl::PortButton, !on);
    view_.setWaitCursor(on || closePending_);
}

void CanHacker::openCanChannel() {
    int rate = view_.speedIndex();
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
    if (!caption) {
        closed();
        if (closePending_) {
            view_.setWaitCursor(false);
            view_.closeWindow();
        }
        return;
    }
    state_ = State::Open;
    view_.setCaption(CanHackerControl::PortButton, platform::cp1251ToUtf8(*caption));
    monitor_.MessageCounter = 0;
    // The window went while the channel was being opened.
    if (closePending_ || !shown_)
        closeCanChannel();
    else
        startPass();
}

void CanHacker::closeCanChannel() {
    state_ = State::Closing;
    setBusy(true);
    worker_.call<Pass>(
        [link = link_](B220_Device& d) {
            link->use(d);
            Pass pass;
            // Lines that came before the close are still counted and recorded.
            if (d.port->isOpen())
                drainInto(*link, pass);
            link->channel.closeCanChannel();
            return pass;
        },
        [this, alive = std::weak_ptr<int>(life_)](Pass pass) {
            if (alive.expired())
                return;
            take(pass);
            setBusy(false);
            closed();
            if (closePending_) {
                view_.setWaitCursor(false);
                view_.closeWindow();
            }
        });
}

void CanHacker::closed() {
    state_ = State::Closed;
    view_.setCaption(CanHackerControl::PortButton, kOpenCaption);
    if (recorder_.isOpen()) {
        view_.setChecked(CanHackerControl::RecordBox, false);
        stopRecording();
    }
}

void CanHacker::startPass() {
    passRunning_ = true;
    worker_.call<Pass>(
        [link = link_](B220_Device& d) {
            link->use(d);
            Pass pass;
            if (!d.port->isOpen()) {
                pass.portClosed = true;
                return pass;
            }
            drainInto(*link, pass);
            // Nothing waiting: sleep on the port (not on a timer) until input comes or the wait
            // ends, so a quiet bus costs nothing and a close is never kept waiting long.
            if (pass.lines.empty()) {
                if (!d.port->waitForInput(std::chrono::milliseconds(kReaderWaitMs)))
                    return pass;
                drainInto(*link, pass);
            }
            // Input is coming: what follows within a moment goes into the same pass, so a busy bus
            // makes a few large batches instead of a wake-up per arrival. The system holds far more
            // than a full bus brings in that time.
            if (pass.lines.size() < kReaderPassBytes / 4) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kReaderGatherMs));
                drainInto(*link, pass);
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
    take(pass);
    if (state_ != State::Open)
        return;
    if (pass.portClosed)
        closeCanChannel();
    else
        startPass();
}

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
        if (!monitor_.handleLine(line, &record))
            continue;
        signals_->frame(record, pass.stamps[stamp].second);
        if (recorder_.isOpen() && !writeFailed)
            writeFailed = !recorder_.write(record, pass.stamps[stamp].second);
    }
    if (recorder_.isOpen() && !writeFailed)
        writeFailed = !recorder_.flush();
    if (writeFailed) {
        const std::string why = recorder_.error();
        view_.setChecked(CanHackerControl::RecordBox, false);
        stopRecording();
        error("The CAN log cannot be written: " + why);
    }
}

void CanHacker::Timer2Timer() {
    using C = CanHackerControl;
    view_.setCaption(C::MessageCounterLabel, std::to_string(monitor_.MessageCounter));
    view_.setCaption(C::UnicumCounterLabel, std::to_string(monitor_.Records.size()));
    if (monitor_.bitFilter || monitor_.byteFilter)
        view_.setCaption(C::CounterLabel, std::to_string(monitor_.Counter));
    redraw();
}

void CanHacker::redraw() {
    if (monitor_.capture) {
        can::trimCaptured(monitor_.Captured);
        view_.setRowNotes(signals_->notes(monitor_.Captured));
        view_.showRows(monitor_.Captured, can::CanView::Capture, can::kCaptureListHeight);
    } else {
        view_.setRowNotes(signals_->notes(monitor_.Records.records()));
        view_.showRows(monitor_.Records.records(), can::CanView::Table,
                       can::tablePanelHeight(monitor_.Records.size()));
    }
}

void CanHacker::filterBoxClick(bool checked, bool otherChecked) {
    using C = CanHackerControl;
    if (checked) {
        if (monitor_.capture) {
            view_.setChecked(C::CaptureBox, false);
            CaptureBoxClick(false);
        }
        view_.enable(C::CaptureBox, false);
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
    monitor_.Captured.clear();
    view_.setRowNotes(signals_->notes(monitor_.Captured));
    view_.showRows(monitor_.Captured, can::CanView::Capture, can::kCaptureListHeight);
}

void CanHacker::RecordBoxClick(bool checked) {
    if (!checked) {
        stopRecording();
        return;
    }
    if (recorder_.isOpen())
        return;
    platform::FileRequest request;
    request.filter = "candump logs|*.log|all files|*";
    request.defaultExtension = "log";
    const auto path = platform::dialogs().saveFile(request, view_.owner());
    if (path && recorder_.open(*path))
        return;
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
    if (state_ == State::Closed && !passRunning_) {
        FormClose();
        return true;
    }
    if (!closePending_) {
        closePending_ = true;
        view_.setWaitCursor(true);
    }
    if (state_ == State::Open)
        closeCanChannel();
    return false;
}

void CanHacker::FormClose() {
    shown_ = false;
    closePending_ = false;
    if (state_ == State::Open)
        closeCanChannel();
    else if (state_ == State::Closed)
        closed();
}

} // namespace velsa::app
