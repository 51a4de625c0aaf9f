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

// The port the utility uses when none has been chosen yet ("/dev/ttyACM0" on POSIX).
std::string defaultPortName();

} // namespace velsa::platform
