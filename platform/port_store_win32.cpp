// The port name in the registry: value "Port" of the key SOFTWARE\ZV\QN_USB_PORT.
// Written under HKEY_CURRENT_USER, which needs no administrator rights; read from there first,
// then from HKEY_LOCAL_MACHINE, where earlier installations kept it.
#include "platform/port_store.h"

#include <windows.h>

#include <optional>

namespace velsa::platform {

namespace {

constexpr const char* kKey = "SOFTWARE\\ZV\\QN_USB_PORT";
constexpr const char* kValue = "Port";

// The value as stored; nullopt when the key or the value is absent or not a string.
std::optional<std::string> readFrom(HKEY root) {
    DWORD size = 0;
    constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    if (::RegGetValueA(root, kKey, kValue, kFlags, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The value may grow between the two calls; try again with the new size.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string text(size, '\0');
        LSTATUS rc = ::RegGetValueA(root, kKey, kValue, kFlags, nullptr, text.data(), &size);
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc != ERROR_SUCCESS)
            return std::nullopt;
        text.resize(size);
        // The count includes the terminating NUL.
        if (auto nul = text.find('\0'); nul != std::string::npos)
            text.resize(nul);
        return text;
    }
    return std::nullopt;
}

} // namespace

std::string PortStore::readPort() {
    if (auto user = readFrom(HKEY_CURRENT_USER))
        return *user;
    return readFrom(HKEY_LOCAL_MACHINE).value_or(std::string());
}

bool PortStore::writePort(const std::string& name) {
    // A NUL would end the stored text early.
    if (name.find('\0') != std::string::npos)
        return false;
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                          nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LSTATUS rc = ::RegSetValueExA(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                                        static_cast<DWORD>(name.size() + 1));
    ::RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

std::string PortStore::location() {
    return std::string("HKEY_CURRENT_USER\\") + kKey + "\\" + kValue;
}

} // namespace velsa::platform
