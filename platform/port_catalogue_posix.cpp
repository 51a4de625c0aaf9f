// The machine's serial ports from /dev, with sysfs telling real hardware from placeholders.
#include "platform/port_catalogue.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velsa::platform {

namespace fs = std::filesystem;

namespace {

enum class Kind { UsbAcm, UsbSerial, Builtin };

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Kind> kindOf(std::string_view name) {
    struct Prefix {
        std::string_view text;
        Kind kind;
    };
    static constexpr Prefix kPrefixes[] = {
        {"ttyACM", Kind::UsbAcm}, {"ttyUSB", Kind::UsbSerial}, {"ttyS", Kind::Builtin}};
    for (const auto& p : kPrefixes) {
        if (name.substr(0, p.text.size()) == p.text && allDigits(name.substr(p.text.size())))
            return p.kind;
    }
    return std::nullopt;
}

// First line of a sysfs attribute without trailing blanks; nullopt when it cannot be read.
std::optional<std::string> readAttribute(const fs::path& file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

// The 8250 driver registers placeholder ports for every legacy address; only those whose UART
// was detected have a known port type (0 is PORT_UNKNOWN).
bool builtinHasHardware(const fs::path& classDir) {
    std::error_code ec;
    if (!fs::exists(classDir / "device", ec))
        return false;
    auto type = readAttribute(classDir / "type");
    return !type || (*type != "0" && !type->empty());
}

std::optional<std::uint16_t> hexId(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (char c : *text) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                      : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

// Walks up from the port's device to the USB device that carries its ids and strings.
void describeUsb(PortInfo& info, const fs::path& classDir, const fs::path& sysRoot) {
    std::error_code ec;
    fs::path dir = fs::canonical(classDir / "device", ec);
    if (ec)
        return;
    fs::path top = fs::canonical(sysRoot, ec);
    if (ec)
        return;
    // Stay inside the sysfs tree: a link that leads elsewhere says nothing about the port.
    auto inside = [&top](const fs::path& p) {
        auto [t, q] = std::mismatch(top.begin(), top.end(), p.begin(), p.end());
        return t == top.end() && q != p.end();
    };
    for (; inside(dir); dir = dir.parent_path()) {
        auto vendor = readAttribute(dir / "idVendor");
        auto product = readAttribute(dir / "product");
        auto manufacturer = readAttribute(dir / "manufacturer");
        if (!vendor && !product && !manufacturer)
            continue;
        info.vid = hexId(vendor);
        info.pid = hexId(readAttribute(dir / "idProduct"));
        info.serial = readAttribute(dir / "serial").value_or("");
        info.description = usbDescription(manufacturer.value_or(""), product.value_or(""), info.serial);
        return;
    }
}

// The stable names udev keeps under /dev/serial/by-id, keyed by the node each one leads to.
std::vector<std::pair<fs::path, std::string>> stableNames(const std::string& devRoot) {
    std::vector<std::pair<fs::path, std::string>> names;
    std::error_code ec;
    const fs::path folder = fs::path(devRoot) / "serial" / "by-id";
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        fs::path target = fs::canonical(it->path(), linkError);
        if (!linkError)
            names.emplace_back(std::move(target), (folder / it->path().filename()).string());
    }
    // Several names for one port (rare): the same one every time.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::vector<PortInfo> listSerialPortsIn(const std::string& devRoot, const std::string& sysRoot) {
    std::vector<PortInfo> ports;
    std::error_code ec;
    fs::directory_iterator it(devRoot, ec), end;
    const fs::path classRoot = fs::path(sysRoot) / "class" / "tty";
    const auto byId = stableNames(devRoot);
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        auto kind = kindOf(name);
        if (!kind)
            continue;
        const fs::path classDir = classRoot / name;
        if (*kind == Kind::Builtin && !builtinHasHardware(classDir))
            continue;
        PortInfo info;
        info.path = devRoot + "/" + name;
        if (*kind != Kind::Builtin)
            describeUsb(info, classDir, sysRoot);
        std::error_code nodeError;
        const fs::path node = fs::canonical(it->path(), nodeError);
        for (const auto& [target, stable] : byId) {
            if (!nodeError && target == node) {
                info.by_id = stable;
                break;
            }
        }
        ports.push_back(std::move(info));
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& x, const PortInfo& y) { return naturalLess(x.path, y.path); });
    return ports;
}

std::vector<PortInfo> listSerialPorts() {
    return listSerialPortsIn("/dev", "/sys");
}

std::vector<std::string> scanCandidates() {
    std::vector<std::string> paths;
    for (const auto& info : listSerialPorts())
        paths.push_back(info.path);
    return paths;
}

std::string defaultPortName() {
    return "/dev/ttyACM0";
}

} // namespace velsa::platform
