#pragma once
// The port list of the main window: its entries follow the machine's ports as they come and go,
// each shown with what it is, and the text in the box stays the user's own.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/port_catalogue.h"
#include "platform/port_monitor.h"

namespace velsa::app {

// What the box shows for one entry (UTF-8).
struct PortItem {
    std::string text;        // the port's name, as it is chosen and stored
    std::string description; // shown beside the name; empty when nothing is known
    std::string tooltip;     // the description and the stable name, a line each
    bool present = true;     // Windows lists COM names without a device too; views mark the present ones

    bool operator==(const PortItem&) const = default;
};

class PortListView {
public:
    virtual ~PortListView() = default;
    // The box's text as it stands, chosen or typed.
    virtual std::string portText() const = 0;
    // Replaces the items, selects `selected` (-1: none) and leaves `text` in the box, without this
    // counting as a change of port: nothing is stored and the device object stays.
    virtual void showPortItems(const std::vector<PortItem>& items, int selected, const std::string& text) = 0;
};

class PortList {
public:
    using Catalogue = std::function<std::vector<platform::PortInfo>()>;

    // Lists the ports and shows them at once.
    PortList(PortListView& view, Catalogue catalogue);
    // Lists nothing until list() (or until the ports are wanted: a refresh, an event): a window
    // shows itself first and its port list after.
    struct Later {};
    PortList(PortListView& view, Catalogue catalogue, Later);

    // Lists the ports and shows them, unless that was done already.
    void list();
    bool listed() const { return monitor_ != nullptr; }

    // Follows the machine's ports through these events from now on (null: only when refreshed).
    void watch(std::unique_ptr<platform::PortEventSource> events);
    // The descriptor an event loop watches (a socket notifier); -1 when there is none.
    int eventDescriptor() const {
        const auto* source = events();
        return source ? source->descriptor() : -1;
    }
    // The events it watches, for a window that feeds them from its messages (Windows).
    platform::PortEventSource* events() const { return monitor_ ? monitor_->events() : events_.get(); }

    // The descriptor became readable (or a device message came): list again when a port came or went.
    void eventsReady();
    // The drop-down is about to open: list the ports again.
    void refresh();

    const std::vector<platform::PortInfo>& entries() const {
        static const std::vector<platform::PortInfo> none;
        return monitor_ ? monitor_->ports() : none;
    }
    const std::vector<PortItem>& items() const { return items_; }

    static PortItem itemFor(const platform::PortInfo& port);

private:
    // Shows the current entries when what the box would show has changed.
    void show(bool always);

    PortListView& view_;
    Catalogue catalogue_;
    std::unique_ptr<platform::PortMonitor> monitor_;    // once listed
    std::unique_ptr<platform::PortEventSource> events_; // until listed
    std::vector<PortItem> items_;
};

} // namespace velsa::app
