#pragma once
// The machine's serial ports: what the port list offers and what discovery scans.
#include <string>
#include <vector>

namespace velsa::platform {

struct PortInfo {
    std::string path;        // device path, e.g. /dev/ttyACM0
    std::string description; // e.g. the USB product name; may be empty
};

// POSIX: ttyACM*, ttyUSB* and ttyS* ports that have real hardware behind them, in natural
// sorted order (ttyACM2 before ttyACM10). Never pseudo-terminals or terminals of other programs.
std::vector<PortInfo> listSerialPorts();

// The same scan over the given /dev and /sys roots (tests hand it a fake tree); paths are
// devRoot + "/" + the device name.
std::vector<PortInfo> listSerialPortsIn(const std::string& devRoot, const std::string& sysRoot);

// Natural order of names: runs of digits compare by value ("ttyACM2" before "ttyACM10").
bool naturalLess(const std::string& a, const std::string& b);

// The port the utility uses when none has been chosen yet ("/dev/ttyACM0" on POSIX).
std::string defaultPortName();

} // namespace velsa::platform
