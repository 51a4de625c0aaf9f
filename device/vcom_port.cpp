/*
 * Wraps a platform serial handle as the controller's port. open() opens the device path, sets
 * fixed line settings and time-outs, and closes the handle again if any set-up step fails, so only
 * a fully set-up port stays open. Queue queries, transfers and waits check isOpen() first and give
 * 0, false or -1 on a closed port. The two stream classes borrow a VCOM_Port, forward to it and
 * reduce each transfer to n, to -1 when closed or to -2 when short.
 */
#include "device/vcom_port.h"

#include <utility>

#include "platform/dialogs.h"

using velsa::platform::Buttons;
using velsa::platform::LineSettings;
using velsa::platform::Timeouts;

namespace {

// Text for the set-up failure dialogs; stopBits is printed plus one, so the 0 that open() sets
// shows as 1.
std::string settingsText(const LineSettings& s) {
    return "Параметры порта " + std::to_string(s.baudRate) + ", " + std::to_string(s.byteSize) + ", " +
           "Parity " + std::to_string(s.parity) + ", " + "StopBits " + std::to_string(s.stopBits + 1);
}

} // namespace

VCOM_Port::VCOM_Port(std::string name, std::unique_ptr<velsa::platform::SerialHandle> handle)
    : name_(std::move(name)), handle_(handle ? std::move(handle) : velsa::platform::makeSerialHandle()) {}

VCOM_Port::~VCOM_Port() {
    close();
}

void VCOM_Port::setName(const std::string& name) {
    name_ = name;
}

std::string VCOM_Port::devicePath() const {
    return velsa::platform::devicePathFor(name_);
}

bool VCOM_Port::open() {
    // An open port returns at once without applying the settings again, so a new name from
    // setName() needs a close first.
    if (isOpen())
        return true;
    if (!handle_->open(devicePath()))
        return false;

    auto& dialogs = velsa::platform::dialogs();
    LineSettings line;
    // The current settings are read first so that the fields open() leaves alone keep their
    // values.
    if (!handle_->getLineSettings(line)) {
        dialogs.show("Статус порта не досупен", "Error", Buttons::Ok);
        // A port left open without its settings would let the next open report success.
        handle_->close();
        return false;
    }
    line.baudRate = kBaudRate;
    line.byteSize = kByteSize;
    line.parity = 0;
    line.stopBits = 0;
    line.rtsControl = 1;
    const bool lineSet = handle_->setLineSettings(line);
    // Built before the check so that both failure dialogs below show the settings that were tried.
    const std::string text = settingsText(line);
    if (!lineSet) {
        dialogs.show(text, "Параметры порта не устанавливаются", Buttons::Ok);
        handle_->close();
        return false;
    }

    Timeouts timeouts;
    handle_->getTimeouts(timeouts);
    timeouts.readInterval = 0;
    timeouts.readTotalMultiplier = 1;
    timeouts.readTotalConstant = kReadTotalConstantMs;
    timeouts.writeTotalMultiplier = 1;
    timeouts.writeTotalConstant = kWriteTotalConstantMs;
    if (!handle_->setTimeouts(timeouts)) {
        dialogs.show(text, "Параметры таймаута не устанавливаются", Buttons::Ok);
        handle_->close();
        return false;
    }
    return true;
}

void VCOM_Port::close() {
    if (handle_->isOpen())
        handle_->close();
}

bool VCOM_Port::isOpen() const {
    return handle_->isOpen();
}

int VCOM_Port::lastError() const {
    return handle_->error();
}

std::uint32_t VCOM_Port::pendingInput() {
    return isOpen() ? handle_->pendingInput() : 0;
}

std::uint32_t VCOM_Port::pendingOutput() {
    return isOpen() ? handle_->pendingOutput() : 0;
}

std::int32_t VCOM_Port::outputRoom() {
    if (!isOpen())
        return 0;
    const std::uint32_t queued = handle_->pendingOutput();
    // Room is kOutputQueueSize less the queued count, floored at 0: 10 queued gives 54, and 64 or
    // more gives 0.
    return queued < static_cast<std::uint32_t>(kOutputQueueSize)
               ? kOutputQueueSize - static_cast<std::int32_t>(queued)
               : 0;
}

std::int32_t VCOM_Port::writeBytes(const void* buffer, std::int32_t n) {
    // An n of zero or less moves nothing and never reaches the handle.
    if (!isOpen() || n <= 0)
        return 0;
    return handle_->write(buffer, n);
}

std::int32_t VCOM_Port::readBytes(void* buffer, std::int32_t n) {
    if (!isOpen() || n <= 0)
        return 0;
    return handle_->read(buffer, n);
}

bool VCOM_Port::waitForInput(std::chrono::milliseconds timeout) {
    return isOpen() && handle_->waitForInput(timeout);
}

int VCOM_Port::nativeHandle() const {
    return isOpen() ? handle_->nativeHandle() : -1;
}

// Streams: plain forwarding; a short transfer is reported as -2 without its count.

std::int32_t VCOMInputStream::available() {
    return static_cast<std::int32_t>(port_->pendingInput());
}

bool VCOMInputStream::isOpen() const {
    return port_->isOpen();
}

void VCOMInputStream::close() {
    port_->close();
}

bool VCOMInputStream::open() {
    return port_->open();
}

bool VCOMInputStream::isEmpty() {
    return port_->pendingInput() == 0;
}

std::int32_t VCOMInputStream::read(void* buffer, std::int32_t n) {
    if (!isOpen())
        return -1;
    if (n < 0)
        return -2;
    // A short read gives -2; its bytes stay in buffer but their count is lost. An n of 0 gives 0.
    return port_->readBytes(buffer, n) < n ? -2 : n;
}

bool VCOMOutputStream::isOpen() const {
    return port_->isOpen();
}

void VCOMOutputStream::close() {
    port_->close();
}

bool VCOMOutputStream::open() {
    return port_->open();
}

std::int32_t VCOMOutputStream::room() {
    return port_->outputRoom();
}

bool VCOMOutputStream::isDrained() {
    // Also true when the port is closed, since pendingOutput() then reports 0.
    return port_->pendingOutput() == 0;
}

std::int32_t VCOMOutputStream::write(const void* buffer, std::int32_t n) {
    if (!isOpen())
        return -1;
    if (n < 0)
        return -2;
    return port_->writeBytes(buffer, n) < n ? -2 : n;
}
