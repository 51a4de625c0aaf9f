#pragma once
// Ports that come and go: the kernel's device events wake the monitor, which lists the ports again
// and tells its listeners what changed.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/port_catalogue.h"

namespace velsa::platform {

// Where device events come from: libudev on Linux, WM_DEVICECHANGE on Windows, a fake in tests.
class PortEventSource {
public:
    virtual ~PortEventSource() = default;
    // A descriptor that becomes readable when events wait, for an event loop to watch; -1 when the
    // source is fed otherwise (Windows: by the window's messages).
    virtual int descriptor() const = 0;
    // Takes every waiting event without blocking; true when any may concern a serial port.
    virtual bool takeEvents() = 0;
};

// The system's source: libudev's monitor of the tty subsystem on Linux; on Windows a source that a
// window's WM_DEVICECHANGE handler feeds (see port_events_win32.h). Null when the system offers
// none (no netlink in a container, say): the list then changes only when asked to refresh.
std::unique_ptr<PortEventSource> makeSystemPortEvents();

struct PortChange {
    enum class Kind { Added, Removed };
    Kind kind;
    PortInfo port; // for Removed, the entry as it was
};

// What happened between two listings, by path: ports no longer present (or changed) are removed
// first, in the old order; then the ports newly present (or changed) are added, in the new order.
std::vector<PortChange> portChanges(const std::vector<PortInfo>& before, const std::vector<PortInfo>& after);

class PortMonitor {
public:
    using Catalogue = std::function<std::vector<PortInfo>()>;
    using Listener = std::function<void(const std::vector<PortChange>&)>;

    // Lists the ports at once. events may be null (then only refresh() changes the list).
    explicit PortMonitor(std::unique_ptr<PortEventSource> events, Catalogue catalogue = listSerialPorts);

    int descriptor() const { return events_ ? events_->descriptor() : -1; }
    PortEventSource* events() const { return events_.get(); }

    // The descriptor is readable (or a message came): takes the events and, when any concern the
    // ports, lists them again.
    void eventsReady();
    // Lists the ports again now (a drop-down about to open); listeners hear of any change.
    void refresh();

    const std::vector<PortInfo>& ports() const { return ports_; }
    // Called with the changes of each listing that changed something.
    void setListener(Listener listener) { listener_ = std::move(listener); }

private:
    std::unique_ptr<PortEventSource> events_;
    Catalogue catalogue_;
    std::vector<PortInfo> ports_;
    Listener listener_;
};

} // namespace velsa::platform
