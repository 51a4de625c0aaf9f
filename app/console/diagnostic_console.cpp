#include "app/console/diagnostic_console.h"

#include <chrono>
#include <utility>

#include "app/core/common_texts.h"
#include "diag/diag_fields.h"
#include "platform/dialogs.h"
#include "platform/text_codec.h"

namespace velsa::app {

DiagnosticConsole::Clock DiagnosticConsole::systemClock() {
    return {[] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                    .count();
            },
            [] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            }};
}

DiagnosticConsole::DiagnosticConsole(DiagnosticView& view, UiLoop& ui, DeviceWorker& worker, Clock clock)
    : view_(view), ui_(ui), worker_(worker), timer1_(ui_.makeTimer([this] { Timer1Timer(); })),
      clock_(std::move(clock)) {
    view_.setTitle("DiagnosticForm");
    view_.setCaption(DiagnosticControl::Label1, "Label1");
    view_.setCaption(DiagnosticControl::Label2, "Label2");
    view_.setCaption(DiagnosticControl::Label3, "Label3");
    view_.showText("Memo1");
    view_.setCaption(DiagnosticControl::RecordBox, "Запись…");
    view_.setRangeItems({"1 мин", "5 мин", "10 мин"}, range_);
    view_.setChecked(DiagnosticControl::RecordBox, false);
}

DiagnosticConsole::~DiagnosticConsole() {
    timer1_.reset();
    recorder_.close();
    if (shown_)
        worker_.run([](B220_Device& d) { d.close(); });
}

void DiagnosticConsole::FormShow() {
    shown_ = true;
    closePending_ = false;
    runStarts_ = true;
    showFields();
    showChart();
    // A poll of an earlier showing still on its way starts the cycle itself when it is back.
    if (!polling_)
        timer1_->start(kPollIntervalMs);
}

void DiagnosticConsole::Timer1Timer() {
    if (!shown_ || polling_ || closePending_)
        return;
    polling_ = true;
    worker_.call<std::pair<bool, std::string>>(
        [](B220_Device& d) {
            // The memo does not look at the result: a failed poll leaves the text empty. The
            // chart and the log leave a gap for it.
            std::string text;
            const bool answered = d.pollDiagnostics(text) == kResultOk;
            return std::make_pair(answered, std::move(text));
        },
        [this, alive = std::weak_ptr<int>(life_)](std::pair<bool, std::string> reply) {
            if (!alive.expired())
                pollDone(reply.first, reply.second);
        });
}

void DiagnosticConsole::pollDone(bool answered, const std::string& cp1251) {
    polling_ = false;
    ++polls_;
    view_.showText(platform::cp1251ToUtf8(cp1251));

    const std::int64_t now = clock_.unixMs();
    std::vector<diag::Field> fields;
    if (answered)
        fields = diag::readFields(cp1251);
    history_.addPoll(now, answered ? &fields : nullptr, runStarts_);
    runStarts_ = false;
    if (!userTicked_) {
        // Until the user ticks any: the first fields that carry a unit (a counter rarely does).
        for (std::size_t f = 0; f < history_.fieldCount() && ticked_.size() < kTickedAtFirst; ++f)
            if (!history_.field(f).unit.empty())
                ticked_.insert(history_.field(f).name);
    }
    if (recorder_.isOpen()) {
        if (recorder_.linesWritten() == 0 && recorder_.columns().empty()) {
            std::vector<diag::Column> columns;
            for (std::size_t f = 0; f < history_.fieldCount(); ++f)
                columns.push_back({history_.field(f).name, history_.field(f).unit});
            if (!columns.empty())
                recorder_.setColumns(std::move(columns));
        }
        if (!recorder_.write(now, clock_.steadyMs(), answered ? &fields : nullptr)) {
            const std::string why = recorder_.error();
            view_.setChecked(DiagnosticControl::RecordBox, false);
            stopRecording();
            platform::dialogs().show("Запись остановлена: " + why, kError, platform::Buttons::Ok,
                                     view_.owner());
        }
    }
    showFields();
    showChart();
    if (closePending_) {
        view_.setWaitCursor(false);
        view_.closeWindow();
        return;
    }
    // The next poll is timed from this one's reply, so two never overlap.
    if (shown_)
        timer1_->start(kPollIntervalMs);
}

bool DiagnosticConsole::Memo1KeyPress(char key) {
    if (key != kEscape)
        return false;
    view_.closeWindow();
    return true;
}

bool DiagnosticConsole::FormCloseQuery() {
    if (!polling_ || !shown_) {
        FormClose();
        return true;
    }
    if (!closePending_) {
        closePending_ = true;
        timer1_->stop();
        view_.setWaitCursor(true);
    }
    return false;
}

void DiagnosticConsole::FormClose() {
    timer1_->stop();
    closePending_ = false;
    if (recorder_.isOpen()) {
        view_.setChecked(DiagnosticControl::RecordBox, false);
        stopRecording();
    }
    if (!shown_)
        return;
    shown_ = false;
    // Behind a poll still running, if any: the port is free once that is back.
    worker_.run([](B220_Device& d) { d.close(); });
}

std::vector<std::size_t> DiagnosticConsole::tickedFields() const {
    std::vector<std::size_t> ticked;
    for (std::size_t f = 0; f < history_.fieldCount(); ++f)
        if (ticked_.count(history_.field(f).name))
            ticked.push_back(f);
    return ticked;
}

void DiagnosticConsole::showFields() {
    std::vector<DiagnosticFieldRow> rows;
    rows.reserve(history_.fieldCount());
    for (std::size_t f = 0; f < history_.fieldCount(); ++f) {
        const auto& info = history_.field(f);
        rows.push_back({info.nameUtf8, info.inLatestPoll ? valueText(info.latest, info.unitUtf8) : "",
                        ticked_.count(info.name) > 0, fieldColour(f)});
    }
    view_.showFields(rows);
}

void DiagnosticConsole::showChart() {
    const auto ticked = tickedFields();
    view_.showChart(chartPicture(history_, ticked, kRangesMs[range_], chartSize_));
    view_.showReadout(hovering_ ? chartReadout(history_, ticked, kRangesMs[range_], chartSize_, pointer_)
                                : ChartReadout{});
}

void DiagnosticConsole::FieldListClick(int row, bool checked) {
    if (row < 0 || static_cast<std::size_t>(row) >= history_.fieldCount())
        return;
    userTicked_ = true;
    const std::string& name = history_.field(static_cast<std::size_t>(row)).name;
    if (checked)
        ticked_.insert(name);
    else
        ticked_.erase(name);
    showChart();
}

void DiagnosticConsole::RangeBoxChange(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kRangesMs)) || index == range_)
        return;
    range_ = index;
    showChart();
}

void DiagnosticConsole::ChartResize(const ChartSize& size) {
    chartSize_ = size;
    showChart();
}

void DiagnosticConsole::ChartMouseMove(int x, int y) {
    hovering_ = true;
    pointer_ = {x, y};
    view_.showReadout(chartReadout(history_, tickedFields(), kRangesMs[range_], chartSize_, pointer_));
}

void DiagnosticConsole::ChartMouseLeave() {
    if (!hovering_)
        return;
    hovering_ = false;
    view_.showReadout(ChartReadout{});
}

void DiagnosticConsole::RecordBoxClick(bool checked) {
    if (!checked) {
        stopRecording();
        return;
    }
    if (recorder_.isOpen())
        return;
    platform::FileRequest request;
    request.filter = "Файлы CSV|*.csv|Все файлы|*";
    request.defaultExtension = "csv";
    const auto path = platform::dialogs().saveFile(request, view_.owner());
    if (path && recorder_.open(*path, clock_.steadyMs())) {
        // The columns: the fields known now; when none are yet, the first reply's.
        std::vector<diag::Column> columns;
        for (std::size_t f = 0; f < history_.fieldCount(); ++f)
            columns.push_back({history_.field(f).name, history_.field(f).unit});
        if (!columns.empty())
            recorder_.setColumns(std::move(columns));
        return;
    }
    view_.setChecked(DiagnosticControl::RecordBox, false);
    if (path)
        platform::dialogs().show("Файл записи не открывается: " + recorder_.error(), kError,
                                 platform::Buttons::Ok, view_.owner());
}

void DiagnosticConsole::stopRecording() {
    if (!recorder_.isOpen())
        return;
    if (!recorder_.close())
        platform::dialogs().show("Запись не завершена: " + recorder_.error(), kError, platform::Buttons::Ok,
                                 view_.owner());
}

} // namespace velsa::app
