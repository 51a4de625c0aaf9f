#pragma once
// The one stored setting: the chosen port name (stand-in for the registry value
// "Port" under "SOFTWARE\ZV\QN_USB_PORT\"). Shared by the device object, the windows and the CLI.
// POSIX: an INI file $XDG_CONFIG_HOME/velsa/port.ini (default ~/.config) with the section
// [SOFTWARE\ZV\QN_USB_PORT] and the value Port, written atomically.
// Windows: the registry value itself, written under HKEY_CURRENT_USER (no administrator rights
// needed) and read from there first, then from HKEY_LOCAL_MACHINE.
#include <string>
#include <string_view>

namespace velsa::platform {

class PortStore {
public:
    // Reads "Port"; empty when absent or unreadable.
    static std::string readPort();
    // Writes "Port" (any text, also empty); false when the file cannot be written.
    static bool writePort(const std::string& name);
    // Path of the backing file (for messages and tests).
    static std::string location();

    // What the reader and the writer do to the file's bytes: the port a file holds, and the
    // file's bytes with the port set (everything else kept).
    static std::string portInText(std::string_view fileText);
    static std::string textWithPort(std::string_view fileText, const std::string& name);
};

} // namespace velsa::platform
