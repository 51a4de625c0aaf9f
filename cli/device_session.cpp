#include "cli/device_session.h"

#include "cli/cli_support.h"
#include "platform/dialogs.h"

namespace velsa::cli {

DeviceSession::DeviceSession(std::string port)
    : port_(std::move(port)), device_(std::make_unique<B220_Device>()) {
    device_->setPortName(port_);
}

DeviceSession::~DeviceSession() = default;

std::string DeviceSession::describe(int result) const {
    return describeDeviceResult(result, port_, result == kResultNoPort ? device_->port->lastError() : 0);
}

void DeviceSession::check(int result) const {
    if (result != kResultOk)
        throw Failure(DeviceFailed, describe(result));
}

std::uint32_t DeviceSession::readSerial() {
    std::uint32_t serial = 0;
    check(device_->readIdInfo(serial));
    return serial;
}

VersionParts DeviceSession::readVersion() {
    std::string text;
    check(device_->readVersion(text));
    VersionRecord record;
    device_->parseVersionInfo(record, text);
    return {record.type, record.version, record.remainder};
}

std::string DeviceSession::readSettings() {
    std::string text;
    check(device_->readSettings(text));
    return text;
}

void DeviceSession::writeSettings(const std::string& text) {
    check(device_->writeSettings(text));
}

int DeviceSession::pollDiagnostics(std::string& text) {
    return device_->pollDiagnostics(text);
}

void DeviceSession::close() {
    device_->close();
}

std::optional<::FoundDevice> DeviceSession::find(const std::vector<std::string>& candidates) {
    ::FoundDevice found;
    // The tool prints what it found itself; the window's boxes stay unshown.
    if (!device_->findDeviceAmong(candidates, nullptr, &found, false))
        return std::nullopt;
    port_ = found.port;
    return found;
}

} // namespace velsa::cli
