#include "app/station/station_window.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "app/core/common_texts.h"
#include "platform/dialogs.h"
#include "platform/text_codec.h"
#include "updates/images.h"

namespace velsa::app::station {

using platform::Answer;
using platform::Buttons;

namespace {

constexpr int kMaxJobs = 999;

// The options a running station keeps: they are off until it has ended.
constexpr StationControl kOptionControls[] = {
    StationControl::PortsEdit,     StationControl::TemplateEdit,  StationControl::TemplateButton,
    StationControl::ReportEdit,    StationControl::ReportButton,  StationControl::FirmwareCheckBox,
    StationControl::SoundCheckBox, StationControl::ForceCheckBox, StationControl::AgainCheckBox,
    StationControl::JobsEdit,
};

std::vector<std::string> splitPatterns(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == ';' || c == '\r' || c == '\n') {
            if (!current.empty())
                out.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        out.push_back(std::move(current));
    return out;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string firmwareVersion(const StationOptions& defaults) {
    std::span<const std::uint8_t> bytes = updates::builtInFirmware();
    if (!defaults.firmwareImage.empty())
        bytes = defaults.firmwareImage;
    if (const auto image = updates::makeFirmwareImage(bytes))
        return platform::cp1251ToUtf8(image->info.version);
    return {};
}

} // namespace

StationWindow::StationWindow(StationWindowView& view, UiLoop& ui, platform::PortMonitor::Catalogue catalogue,
                             EventsFactory events, StationOptions defaults)
    : view_(view), ui_(ui), catalogue_(std::move(catalogue)), events_(std::move(events)),
      defaults_(std::move(defaults)) {
    view_.setTitle(kStationCaption);
    view_.setCaption(StationControl::PortsLabel, kPortsLabel);
    view_.setCaption(StationControl::TemplateLabel, kTemplateLabel);
    view_.setCaption(StationControl::TemplateButton, kTemplateBrowse);
    view_.setCaption(StationControl::ReportLabel, kReportLabel);
    view_.setCaption(StationControl::ReportButton, kReportBrowse);
    const std::string version = firmwareVersion(defaults_);
    view_.setCaption(StationControl::FirmwareCheckBox, version.empty()
                                                           ? std::string(kFirmwareOption)
                                                           : std::string(kFirmwareOption) + " до " + version);
    view_.setCaption(StationControl::SoundCheckBox, kSoundOption);
    view_.setCaption(StationControl::ForceCheckBox, kForceOption);
    view_.setCaption(StationControl::AgainCheckBox, kAgainOption);
    view_.setCaption(StationControl::JobsLabel, kJobsLabel);
    view_.setCaption(StationControl::StartButton, kStartButton);
    std::vector<std::string> columns;
    for (int c = 0; c < kColumnCount; ++c)
        columns.emplace_back(columnCaption(c));
    view_.setColumns(columns);

    // What the station would do if started now: the options it was given, else none.
    std::string patterns;
    for (const auto& p : defaults_.patterns)
        patterns += (patterns.empty() ? "" : " ") + p;
    view_.setText(StationControl::PortsEdit, patterns);
    view_.setText(StationControl::TemplateEdit, defaults_.settingsTemplate);
    view_.setText(StationControl::ReportEdit, defaults_.report);
    view_.setText(StationControl::JobsEdit, std::to_string(defaults_.jobs));
    view_.setChecked(StationControl::FirmwareCheckBox, defaults_.firmware);
    view_.setChecked(StationControl::SoundCheckBox, defaults_.sound);
    view_.setChecked(StationControl::ForceCheckBox, defaults_.force);
    view_.setChecked(StationControl::AgainCheckBox, defaults_.again);
    if (version.empty())
        view_.enable(StationControl::FirmwareCheckBox, false);
    view_.enable(StationControl::ForceCheckBox, defaults_.firmware);
    view_.setCaption(StationControl::StatusLabel, kReady);
}

StationWindow::~StationWindow() {
    view_.watchPortEvents(nullptr);
    // The station stops whatever runs and waits for it.
    station_.reset();
}

StationOptions StationWindow::optionsShown(std::string* error) const {
    StationOptions o = defaults_;
    error->clear();
    o.patterns = splitPatterns(view_.text(StationControl::PortsEdit));
    o.settingsTemplate = trimmed(view_.text(StationControl::TemplateEdit));
    o.report = trimmed(view_.text(StationControl::ReportEdit));
    o.firmware = view_.checked(StationControl::FirmwareCheckBox);
    o.sound = view_.checked(StationControl::SoundCheckBox);
    o.force = o.firmware && view_.checked(StationControl::ForceCheckBox);
    o.again = view_.checked(StationControl::AgainCheckBox);
    const std::string jobs = trimmed(view_.text(StationControl::JobsEdit));
    int n = 0;
    if (jobs.empty()) {
        n = 0;
    } else {
        const auto [end, ec] = std::from_chars(jobs.data(), jobs.data() + jobs.size(), n);
        if (ec != std::errc() || end != jobs.data() + jobs.size() || n < 0 || n > kMaxJobs)
            *error = kBadJobs;
    }
    o.jobs = n;
    return o;
}

void StationWindow::StartButtonClick() {
    if (running()) {
        // First: no new run; second: the updates on their way stop too.
        ++stops_;
        station_->stop();
        if (stops_ == 1)
            view_.setCaption(StationControl::StatusLabel, kStoppingText);
        if (station_->ended())
            ended();
        return;
    }
    std::string error;
    const StationOptions options = optionsShown(&error);
    if (!error.empty()) {
        platform::dialogs().show(error, kError, Buttons::Ok, view_.owner());
        view_.setText(StationControl::JobsEdit, std::to_string(defaults_.jobs));
        return;
    }
    StationView& listener = *this;
    auto station = std::make_unique<Station>(ui_, listener, catalogue_, events_ ? events_() : nullptr);
    if (const auto problem = station->start(options)) {
        std::string text;
        for (const auto& line : problem->linesRu)
            text += (text.empty() ? "" : "\n") + line;
        platform::dialogs().show(text, kError, Buttons::Ok, view_.owner());
        return;
    }
    // A new session: the rows and the serial numbers already served start afresh.
    station_ = std::move(station);
    stops_ = 0;
    endShown_ = false;
    reportFailShown_ = false;
    rows_.clear();
    finished_.clear();
    chosenPort_.clear();
    view_.clearRows();
    showDetails();
    view_.watchPortEvents(station_->events());
    setOptionsEnabled(false);
    view_.setCaption(StationControl::StartButton, kStopButton);
    showStatus();
}

void StationWindow::TemplateButtonClick() {
    if (running())
        return;
    if (auto path = platform::dialogs().openFile(templateRequest(), view_.owner()))
        view_.setText(StationControl::TemplateEdit, *path);
}

void StationWindow::ReportButtonClick() {
    if (running())
        return;
    if (auto path = platform::dialogs().saveFile(reportRequest(), view_.owner()))
        view_.setText(StationControl::ReportEdit, *path);
}

void StationWindow::FirmwareCheckBoxClick() {
    view_.enable(StationControl::ForceCheckBox,
                 !running() && view_.checked(StationControl::FirmwareCheckBox));
}

void StationWindow::PortsViewSelect(int index) {
    chosenPort_.clear();
    if (station_ && index >= 0) {
        const std::vector<PortRow> rows = station_->rows();
        if (index < static_cast<int>(rows.size()))
            chosenPort_ = rows[static_cast<std::size_t>(index)].port;
    }
    showDetails();
}

void StationWindow::showDetails() {
    std::string text;
    if (station_ && !chosenPort_.empty()) {
        for (const PortRow& r : station_->rows()) {
            if (r.port == chosenPort_)
                text = r.details;
        }
    }
    if (text != detailsShown_) {
        detailsShown_ = text;
        view_.setCaption(StationControl::DetailsLabel, text);
    }
}

void StationWindow::PortEventsReady() {
    if (station_)
        station_->eventsReady();
}

bool StationWindow::FormCloseQuery() {
    if (!running())
        return true;
    if (closePending_)
        return false;
    if (stops_ == 0 &&
        platform::dialogs().show(kCloseQuestion, kAttention, Buttons::YesNo, view_.owner()) != Answer::Yes)
        return false;
    closePending_ = true;
    view_.setWaitCursor(true);
    if (stops_ == 0)
        StartButtonClick();
    // It may have ended at once (no run was going on).
    return !running();
}

void StationWindow::stationEvent(const StationEvent& event) {
    if (event.kind == StationEvent::Kind::Finished) {
        finished_[event.port] = event.result == Result::Done          ? RowState::Done
                                : event.result == Result::AlreadyDone ? RowState::AlreadyDone
                                                                      : RowState::Failed;
    } else if (event.kind == StationEvent::Kind::Started) {
        finished_.erase(event.port);
    }
    showRows();
    if (event.kind == StationEvent::Kind::Finished && stops_ == 0)
        showStatus();
}

void StationWindow::stationEnded(const StationSummary&) {
    // Called from the station's own loop task: the rest waits until it has returned.
    ui_.post([this, life = std::weak_ptr<int>(life_)] {
        if (!life.expired() && station_ && station_->ended())
            ended();
    });
}

void StationWindow::reportFailed(const Reason& reason) {
    if (reportFailShown_)
        return;
    reportFailShown_ = true;
    // Shown from a task of its own, so that the station's events go on while the box is up.
    ui_.post([this, reason, life = std::weak_ptr<int>(life_)] {
        if (!life.expired())
            platform::dialogs().show(reason.ru, kError, Buttons::Ok, view_.owner());
    });
}

void StationWindow::ended() {
    if (endShown_)
        return;
    endShown_ = true;
    view_.watchPortEvents(nullptr);
    showRows();
    setOptionsEnabled(true);
    view_.setCaption(StationControl::StartButton, kStartButton);
    view_.setCaption(StationControl::StatusLabel, summaryText(station_->summary()));
    if (closePending_) {
        closePending_ = false;
        view_.setWaitCursor(false);
        view_.closeWindow();
    }
}

void StationWindow::setOptionsEnabled(bool enabled) {
    for (const StationControl c : kOptionControls)
        view_.enable(c, enabled);
    if (enabled)
        FirmwareCheckBoxClick();
}

void StationWindow::showRows() {
    if (!station_)
        return;
    const std::vector<PortRow> rows = station_->rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PortRow& r = rows[i];
        StationRow shown;
        shown.cells = {r.port, r.serial, r.step, r.percent >= 0 ? std::to_string(r.percent) + " %" : "",
                       r.result};
        shown.percent = r.percent;
        shown.details = r.details;
        const auto it = finished_.find(r.port);
        shown.state = r.running || it == finished_.end() ? RowState::Running : it->second;
        if (i < rows_.size() && rows_[i] == shown)
            continue;
        if (i < rows_.size())
            rows_[i] = shown;
        else
            rows_.push_back(shown);
        view_.showRow(static_cast<int>(i), shown);
    }
    showDetails();
}

void StationWindow::showStatus() {
    view_.setCaption(StationControl::StatusLabel, kWatching + summaryText(station_->summary()));
}

Startup startupFor(const std::vector<std::string>& args, std::string* error) {
    error->clear();
    if (args.empty())
        return Startup::MainWindow;
    if (args.size() == 1 && args[0] == "--station")
        return Startup::Station;
    *error = "Неизвестный параметр: " + (args[0] == "--station" ? args[1] : args[0]) +
             "\nИспользование: velsa-gui [--station]";
    return Startup::Usage;
}

} // namespace velsa::app::station
