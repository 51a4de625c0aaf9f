#include "platform/port_monitor.h"

#include <algorithm>

namespace velsa::platform {

namespace {

const PortInfo* findPath(const std::vector<PortInfo>& ports, const std::string& path) {
    auto it = std::find_if(ports.begin(), ports.end(), [&](const PortInfo& p) { return p.path == path; });
    return it == ports.end() ? nullptr : &*it;
}

// A port counts once it is present; an absent COM name is only a name.
bool sameAndPresent(const PortInfo* other, const PortInfo& port) {
    return other && other->present && *other == port;
}

} // namespace

std::vector<PortChange> portChanges(const std::vector<PortInfo>& before, const std::vector<PortInfo>& after) {
    std::vector<PortChange> changes;
    for (const auto& old : before)
        if (old.present && !sameAndPresent(findPath(after, old.path), old))
            changes.push_back({PortChange::Kind::Removed, old});
    for (const auto& now : after)
        if (now.present && !sameAndPresent(findPath(before, now.path), now))
            changes.push_back({PortChange::Kind::Added, now});
    return changes;
}

PortMonitor::PortMonitor(std::unique_ptr<PortEventSource> events, Catalogue catalogue)
    : events_(std::move(events)), catalogue_(std::move(catalogue)), ports_(catalogue_()) {}

void PortMonitor::eventsReady() {
    if (events_ && events_->takeEvents())
        refresh();
}

void PortMonitor::refresh() {
    std::vector<PortInfo> now = catalogue_();
    auto changes = portChanges(ports_, now);
    // Absent entries may change too (a description on Windows): keep the newest listing anyway.
    ports_ = std::move(now);
    if (!changes.empty() && listener_)
        listener_(changes);
}

} // namespace velsa::platform
