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

class DeviceSession {
public:
    explicit DeviceSession(std::string port);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    const std::string& port() const { return port_; }
    // The device object itself: the step-by-step updates read each result themselves, and the CAN
    // channel drives the port and streams directly.
    B220_Device& device() { return *device_; }

    // Each throws Failure(DeviceFailed, ...) when the controller cannot be reached or answers wrongly.
    std::uint32_t readSerial();
    VersionParts readVersion();
    std::string readSettings();
    void writeSettings(const std::string& text);

    // Result as the device object gives it (1 on a reply); the text is written only on 1.
    int pollDiagnostics(std::string& text);
    void close();
    std::string describe(int result) const;

    // Scans the candidates in order; the first that answers is stored as the port.
    std::optional<::FoundDevice> find(const std::vector<std::string>& candidates);

private:
    void check(int result) const;
    std::string port_;
    std::unique_ptr<B220_Device> device_;
};

} // namespace velsa::cli
