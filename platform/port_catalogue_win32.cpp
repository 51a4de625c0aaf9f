// The COM names the port list offers and the scan tries, with what SetupAPI knows of each.
#include "platform/port_catalogue.h"

#include <windows.h>

#include <setupapi.h>

#include <cwchar>
#include <map>

namespace velsa::platform {

namespace {

constexpr int kFirstPort = 2;
constexpr int kLastListed = 255;
constexpr int kLastScanned = 254;

// The Ports setup class: every COM (and LPT) port that Windows knows, with or without an interface.
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

std::string comName(int n) {
    return "COM" + std::to_string(n);
}

std::string utf8(const wchar_t* text) {
    const int n = static_cast<int>(std::wcslen(text));
    if (n == 0)
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text, n, out.data(), size, nullptr, nullptr);
    return out;
}

// "COM12" -> 12; 0 for anything else.
int comNumber(const wchar_t* name) {
    if (std::wcsncmp(name, L"COM", 3) != 0 || name[3] == L'\0')
        return 0;
    int n = 0;
    for (const wchar_t* p = name + 3; *p; ++p) {
        if (*p < L'0' || *p > L'9' || n > 1000)
            return 0;
        n = n * 10 + (*p - L'0');
    }
    return n;
}

// "USB\VID_0483&PID_5740\0001A7": the ids, and the serial number when the last part is one (an
// id Windows made up itself holds '&').
void parseInstanceId(const std::string& id, PortInfo& info) {
    auto hexAfter = [&id](const char* key) -> std::optional<std::uint16_t> {
        const auto at = id.find(key);
        if (at == std::string::npos || at + 8 > id.size())
            return std::nullopt;
        unsigned value = 0;
        for (std::size_t i = at + 4; i < at + 8; ++i) {
            const char c = id[i];
            const int digit = (c >= '0' && c <= '9')   ? c - '0'
                              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                       : -1;
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return static_cast<std::uint16_t>(value);
    };
    if (id.rfind("USB\\", 0) != 0 && id.rfind("FTDIBUS\\", 0) != 0)
        return;
    info.vid = hexAfter("VID_");
    info.pid = hexAfter("PID_");
    const auto slash = id.rfind('\\');
    if (id.rfind("USB\\", 0) == 0 && slash != std::string::npos && slash + 1 < id.size() &&
        id.find('&', slash) == std::string::npos)
        info.serial = id.substr(slash + 1);
}

// What SetupAPI knows of the COM ports present now, by number.
std::map<int, PortInfo> presentDevices() {
    std::map<int, PortInfo> found;
    HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return found;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &data); ++i) {
        HKEY key = ::SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t portName[32] = {};
        DWORD size = sizeof portName - sizeof(wchar_t);
        DWORD type = 0;
        const LONG r =
            ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(portName), &size);
        ::RegCloseKey(key);
        const int n = (r == ERROR_SUCCESS && type == REG_SZ) ? comNumber(portName) : 0;
        if (n == 0)
            continue;
        PortInfo info(comName(n));
        wchar_t friendly[256] = {};
        if (::SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_FRIENDLYNAME, nullptr,
                                                reinterpret_cast<BYTE*>(friendly),
                                                sizeof friendly - sizeof(wchar_t), nullptr))
            info.description = utf8(friendly);
        wchar_t instance[512] = {};
        if (::SetupDiGetDeviceInstanceIdW(set, &data, instance, 511, nullptr))
            parseInstanceId(utf8(instance), info);
        found.emplace(n, std::move(info));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return found;
}

// The ports the serial drivers registered, with their devices (such as \Device\USBSER000), by
// number: virtual ports without a setup entry of their own are there too.
std::map<int, std::string> registeredPorts() {
    std::map<int, std::string> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t device[256] = {};
        DWORD deviceLength = 255;
        wchar_t port[32] = {};
        DWORD size = sizeof port - sizeof(wchar_t);
        DWORD type = 0;
        const LONG r = ::RegEnumValueW(key, i, device, &deviceLength, nullptr, &type,
                                       reinterpret_cast<BYTE*>(port), &size);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        if (const int n = comNumber(port))
            ports.emplace(n, utf8(device));
    }
    ::RegCloseKey(key);
    return ports;
}

// The device a COM name stands for (such as \Device\USBSER000); empty when there is none.
std::string deviceOf(const std::string& name) {
    char target[1024];
    const DWORD n = ::QueryDosDeviceA(name.c_str(), target, sizeof target);
    return n > 0 ? std::string(target) : std::string();
}

} // namespace

std::vector<PortInfo> listSerialPorts() {
    std::map<int, PortInfo> devices = presentDevices();
    const std::map<int, std::string> registered = registeredPorts();
    std::vector<PortInfo> ports;
    for (int n = kFirstPort; n <= kLastListed; ++n) {
        if (auto it = devices.find(n); it != devices.end()) {
            ports.push_back(std::move(it->second));
            continue;
        }
        // A port without a setup entry (some virtual ports) or a name mapped by hand: present, and
        // the device it names is all there is to say.
        auto it = registered.find(n);
        PortInfo info(comName(n), it != registered.end() ? it->second : deviceOf(comName(n)));
        info.present = it != registered.end() || !info.description.empty();
        ports.push_back(std::move(info));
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
