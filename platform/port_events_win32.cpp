/*
 * Spots WM_DEVICECHANGE messages where a serial port arrived or went, and turns them into a
 * pending flag for PortMonitor. A window calls registerWindow, which subscribes it to the COM-port
 * interface class. It then passes each message to handleMessage, which sets the flag. takeEvents
 * reads the flag and clears it.
 */
#include "platform/port_events_win32.h"

#include <dbt.h>

namespace velsa::platform {

const GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

bool isPortDeviceChange(UINT message, WPARAM wParam, LPARAM lParam) {
    // Only arrival and completed removal count. Query and remove-pending messages would relist
    // ports that have not changed yet.
    if (message != WM_DEVICECHANGE || (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE))
        return false;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (!header)
        return false;
    // A port broadcast counts as it is, without checking its name.
    if (header->dbch_devicetype == DBT_DEVTYP_PORT)
        return true;
    // Interface broadcasts count only for the class that registerWindow subscribes to.
    if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
        return IsEqualGUID(iface->dbcc_classguid, kComPortInterface);
    }
    return false;
}

DeviceChangeEvents::~DeviceChangeEvents() {
    if (notification_)
        ::UnregisterDeviceNotification(notification_);
}

bool DeviceChangeEvents::registerWindow(HWND window) {
    // Registering again releases the earlier handle, so only one is held, and the destructor frees
    // it.
    if (notification_)
        ::UnregisterDeviceNotification(notification_);
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kComPortInterface;
    notification_ = ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return notification_ != nullptr;
}

bool DeviceChangeEvents::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!isPortDeviceChange(message, wParam, lParam))
        return false;
    pending_ = true;
    return true;
}

bool DeviceChangeEvents::takeEvents() {
    // Several messages before one eventsReady call give a single true, so the ports are listed
    // once.
    const bool any = pending_;
    pending_ = false;
    return any;
}

std::unique_ptr<PortEventSource> makeSystemPortEvents() {
    // This source has no descriptor, so the window's messages alone feed it.
    return std::make_unique<DeviceChangeEvents>();
}

} // namespace velsa::platform
