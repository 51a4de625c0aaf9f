// The COM names the port list offers and the scan tries.
#include "platform/port_catalogue.h"

#include <windows.h>

namespace velsa::platform {

namespace {

constexpr int kFirstPort = 2;
constexpr int kLastListed = 255;
constexpr int kLastScanned = 254;

std::string comName(int n) {
    return "COM" + std::to_string(n);
}

// The device a COM name stands for (such as \Device\USBSER000); empty when there is none.
std::string deviceOf(const std::string& name) {
    char target[1024];
    const DWORD n = ::QueryDosDeviceA(name.c_str(), target, sizeof target);
    return n > 0 ? std::string(target) : std::string();
}

} // namespace

std::vector<PortInfo> listSerialPorts() {
    std::vector<PortInfo> ports;
    for (int n = kFirstPort; n <= kLastListed; ++n) {
        std::string name = comName(n);
        std::string description = deviceOf(name);
        ports.push_back(PortInfo{std::move(name), std::move(description)});
    }
    return ports;
}

std::vector<std::string> scanCandidates() {
    std::vector<std::string> names;
    for (int n = kFirstPort; n <= kLastScanned; ++n)
        names.push_back(comName(n));
    return names;
}

std::string defaultPortName() {
    return "COM5";
}

} // namespace velsa::platform
