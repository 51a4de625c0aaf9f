#pragma once
// The device object as the commands use it: one port, results turned into Failures that say what went wrong.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/device.h"

namespace velsa::cli {

struct VersionParts {
    std::string type;      // cp1251
    std::string version;   // cp1251
    std::string remainder; // cp1251, the build date
};

// The device type as the main window shows it.
std::string shownDeviceType(const std::string& type);

class DeviceSession {
public:
    explicit DeviceSession(std::string port);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    const std::string& port() const { return port_; }

    // Each throws Failure(DeviceFailed, ...) when the controller cannot be reached or answers wrongly.
    std::uint32_t readSerial();
    VersionParts readVersion();
    std::string readSettings();
    void writeSettings(const std::string& text);

    // Result as the device object gives it (1 on a reply); the text is written only on 1.
    int pollDiagnostics(std::string& text);
    void close();
    std::string describe(int result) const;

    // The device object itself, for the CAN channel, which drives the port and streams directly.
    B220_Device& device() { return *device_; }

    // Scans the candidates in order; the first that answers is stored as the port.
    std::optional<::FoundDevice> find(const std::vector<std::string>& candidates);

private:
    void check(int result) const;
    std::string port_;
    std::unique_ptr<B220_Device> device_;
};

} // namespace velsa::cli
