// The kernel's device events for the tty subsystem, through libudev.
#include "platform/port_monitor.h"

#include <libudev.h>

namespace velsa::platform {

namespace {

class UdevPortEvents : public PortEventSource {
public:
    UdevPortEvents(udev* context, udev_monitor* monitor) : context_(context), monitor_(monitor) {}
    ~UdevPortEvents() override {
        udev_monitor_unref(monitor_);
        udev_unref(context_);
    }
    UdevPortEvents(const UdevPortEvents&) = delete;
    UdevPortEvents& operator=(const UdevPortEvents&) = delete;

    int descriptor() const override { return udev_monitor_get_fd(monitor_); }

    bool takeEvents() override {
        // The monitor's socket does not block: this ends when nothing more waits.
        bool any = false;
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            any = true;
            udev_device_unref(device);
        }
        return any;
    }

private:
    udev* context_;
    udev_monitor* monitor_;
};

} // namespace

std::unique_ptr<PortEventSource> makeSystemPortEvents() {
    udev* context = udev_new();
    if (!context)
        return nullptr;
    // "udev" rather than "kernel": by then the node and its /dev/serial/by-id name exist.
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor) {
        udev_unref(context);
        return nullptr;
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::make_unique<UdevPortEvents>(context, monitor);
}

} // namespace velsa::platform
