#pragma once
// Serial ports that come and go on Windows: WM_DEVICECHANGE, for the COM-port interface class.
#include <windows.h>

#include "platform/port_monitor.h"

namespace velsa::platform {

// Fed by a window: the window registers for the COM-port interface class and hands every
// WM_DEVICECHANGE to handleMessage(); then PortMonitor::eventsReady() lists the ports again.
class DeviceChangeEvents : public PortEventSource {
public:
    DeviceChangeEvents() = default;
    ~DeviceChangeEvents() override;
    DeviceChangeEvents(const DeviceChangeEvents&) = delete;
    DeviceChangeEvents& operator=(const DeviceChangeEvents&) = delete;

    // Asks Windows to send the window the arrivals and removals of COM-port interfaces (ports as
    // such are announced to every top-level window anyway). False when Windows refuses.
    bool registerWindow(HWND window);
    // The window's handler for WM_DEVICECHANGE: true when a serial port arrived or went.
    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    int descriptor() const override { return -1; }
    bool takeEvents() override;

private:
    HDEVNOTIFY notification_ = nullptr;
    bool pending_ = false;
};

// Whether a window message says that a serial port arrived or was removed.
bool isPortDeviceChange(UINT message, WPARAM wParam, LPARAM lParam);

// The COM-port device interface class ({86E0D1E0-8089-11D0-9CE4-08003E301F73}).
extern const GUID kComPortInterface;

} // namespace velsa::platform
