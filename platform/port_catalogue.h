#pragma once
// The machine's serial ports: what the port list offers and what discovery scans.
#include <string>
#include <vector>

namespace velsa::platform {

struct PortInfo {
    std::string path;        // device path, e.g. /dev/ttyACM0; on Windows the port name, e.g. COM5
    std::string description; // e.g. the USB product name; may be empty
};

// POSIX: ttyACM*, ttyUSB* and ttyS* ports that have real hardware behind them, in natural
// sorted order (ttyACM2 before ttyACM10). Never pseudo-terminals or terminals of other programs.
// Windows: COM2 to COM255, whether present or not (as the port list always offered them); a
// present port's description is the device it names.
std::vector<PortInfo> listSerialPorts();

// The ports the detection scan tries, in order. POSIX: the catalogue's paths. Windows: COM2 to
// COM254 (COM1 and COM255 are offered in the list but never scanned).
std::vector<std::string> scanCandidates();

// POSIX only: the catalogue's scan over the given /dev and /sys roots (tests hand it a fake tree);
// paths are devRoot + "/" + the device name.
std::vector<PortInfo> listSerialPortsIn(const std::string& devRoot, const std::string& sysRoot);

// Natural order of names: runs of digits compare by value ("ttyACM2" before "ttyACM10").
bool naturalLess(const std::string& a, const std::string& b);

// The port the utility uses when none has been chosen yet ("/dev/ttyACM0" on POSIX, "COM5" on Windows).
std::string defaultPortName();

} // namespace velsa::platform
