#pragma once
// The machine's serial ports: what the port list offers and what discovery scans.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velsa::platform {

struct PortInfo {
    PortInfo() = default;
    PortInfo(std::string path_, std::string description_ = {})
        : path(std::move(path_)), description(std::move(description_)) {}

    std::string path;        // device path, e.g. /dev/ttyACM0; on Windows the port name, e.g. COM5
    std::string description; // what the port is (USB maker, product, serial; a friendly name); may be empty
    std::optional<std::uint16_t> vid; // USB vendor and product ids, when the port is a USB device
    std::optional<std::uint16_t> pid;
    std::string serial;  // the USB serial number; empty when unknown
    std::string by_id;   // the stable name under /dev/serial/by-id/; empty when there is none
    bool present = true; // Windows lists COM names without a device too; those are not present

    bool operator==(const PortInfo&) const = default;
};

// POSIX: ttyACM*, ttyUSB* and ttyS* ports that have real hardware behind them, in natural
// sorted order (ttyACM2 before ttyACM10). Never pseudo-terminals or terminals of other programs.
// Windows: COM2 to COM255, whether present or not (as the port list always offered them); a
// present port carries the device's friendly name.
std::vector<PortInfo> listSerialPorts();

// The ports the detection scan tries, in order. POSIX: the catalogue's paths. Windows: COM2 to
// COM254 (COM1 and COM255 are offered in the list but never scanned).
std::vector<std::string> scanCandidates();

// POSIX only: the catalogue's scan over the given /dev and /sys roots (tests hand it a fake tree);
// paths are devRoot + "/" + the device name.
std::vector<PortInfo> listSerialPortsIn(const std::string& devRoot, const std::string& sysRoot);

// The description made of a USB device's strings: "MAKER PRODUCT, S/N SERIAL", leaving out what is
// empty.
std::string usbDescription(const std::string& manufacturer, const std::string& product,
                           const std::string& serial);

// A USB id as lsusb and the system write it: four lower-case hex digits.
std::string usbIdText(std::uint16_t id);

// Natural order of names: runs of digits compare by value ("ttyACM2" before "ttyACM10").
bool naturalLess(const std::string& a, const std::string& b);

// The port the utility uses when none has been chosen yet ("/dev/ttyACM0" on POSIX, "COM5" on Windows).
std::string defaultPortName();

} // namespace velsa::platform
