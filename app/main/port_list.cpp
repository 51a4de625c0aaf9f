#include "app/main/port_list.h"

#include <algorithm>

namespace velsa::app {

PortList::PortList(PortListView& view, Catalogue catalogue)
    : view_(view), catalogue_(std::move(catalogue)),
      monitor_(std::make_unique<platform::PortMonitor>(nullptr, catalogue_)) {
    show(true);
}

PortList::PortList(PortListView& view, Catalogue catalogue, Later)
    : view_(view), catalogue_(std::move(catalogue)) {}

void PortList::list() {
    if (monitor_)
        return;
    monitor_ = std::make_unique<platform::PortMonitor>(std::move(events_), catalogue_);
    show(true);
}

void PortList::watch(std::unique_ptr<platform::PortEventSource> events) {
    if (!monitor_) {
        events_ = std::move(events); // listed with them when the time comes
        return;
    }
    monitor_ = std::make_unique<platform::PortMonitor>(std::move(events), catalogue_);
    show(false);
}

void PortList::eventsReady() {
    if (!monitor_) {
        if (events_)
            events_->takeEvents(); // the listing that follows sees what they announce
        list();
        return;
    }
    monitor_->eventsReady();
    show(false);
}

void PortList::refresh() {
    if (!monitor_) {
        list();
        return;
    }
    monitor_->refresh();
    show(false);
}

PortItem PortList::itemFor(const platform::PortInfo& port) {
    PortItem item{port.path, port.description, port.description, port.present};
    if (!port.by_id.empty())
        item.tooltip += (item.tooltip.empty() ? "" : "\n") + port.by_id;
    return item;
}

void PortList::show(bool always) {
    std::vector<PortItem> items;
    for (const auto& port : monitor_->ports())
        items.push_back(itemFor(port));
    // Rebuilding the items of an open drop-down for nothing would make it jump.
    if (!always && items == items_)
        return;
    items_ = std::move(items);
    // The text stays whatever it is, chosen or typed; it is selected again when still listed, and
    // a port that went away stays as the text.
    const std::string text = view_.portText();
    auto it = std::find_if(items_.begin(), items_.end(), [&](const PortItem& i) { return i.text == text; });
    const int selected = it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
    view_.showPortItems(items_, selected, text);
}

} // namespace velsa::app
