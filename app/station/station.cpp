#include "app/station/station.h"

namespace velsa::app::station {

const char* stepWord(Step step) {
    switch (step) {
    case Step::Identify:
        return "identify";
    case Step::Backup:
        return "backup";
    case Step::Firmware:
        return "firmware";
    case Step::Sound:
        return "sound";
    case Step::Settings:
        return "settings";
    case Step::Verify:
        return "verify";
    }
    return "";
}

const char* resultWord(Result result) {
    switch (result) {
    case Result::Done:
        return "done";
    case Result::AlreadyDone:
        return "already done";
    case Result::Failed:
        return "failed";
    }
    return "";
}

const char* partWord(Part part) {
    switch (part) {
    case Part::Skipped:
        return "skipped";
    case Part::Updated:
        return "updated";
    case Part::Failed:
        return "failed";
    }
    return "";
}

const char* eventWord(StationEvent::Kind kind) {
    switch (kind) {
    case StationEvent::Kind::Started:
        return "started";
    case StationEvent::Kind::Step:
        return "step";
    case StationEvent::Kind::Progress:
        return "progress";
    case StationEvent::Kind::Finished:
        return "finished";
    }
    return "";
}

struct Station::Impl {
    StationOptions options;
};

Station::Station(UiLoop&, StationView&, platform::PortMonitor::Catalogue,
                 std::unique_ptr<platform::PortEventSource>)
    : impl_(std::make_unique<Impl>()) {}
Station::~Station() = default;
std::optional<StartError> Station::start(const StationOptions& options) {
    impl_->options = options;
    return std::nullopt;
}
void Station::stop() {}
bool Station::stopping() const {
    return false;
}
bool Station::running() const {
    return false;
}
bool Station::ended() const {
    return false;
}
StationSummary Station::summary() const {
    return {};
}
const StationOptions& Station::options() const {
    return impl_->options;
}
std::vector<PortRow> Station::rows() const {
    return {};
}
platform::PortEventSource* Station::events() const {
    return nullptr;
}
void Station::eventsReady() {}

} // namespace velsa::app::station
