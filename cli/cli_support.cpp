#include "cli/cli_support.h"

#include "device/result_text.h"
#include "platform/port_catalogue.h"
#include "platform/port_store.h"
#include "platform/serial_handle.h"
#include "platform/text_codec.h"

#include "platform/system_error.h"

#include <cstdlib>

namespace velsa::cli {

std::string resolvePort(const Options& options) {
    if (!options.port.empty())
        return options.port;
    if (const char* env = std::getenv("VELSA_PORT"); env && *env)
        return env;
    std::string stored = platform::PortStore::readPort();
    if (!stored.empty())
        return stored;
    return platform::defaultPortName();
}

std::string toTerminal(const std::string& cp1251) {
    return platform::cp1251ToUtf8(cp1251);
}

std::string fromTerminal(const std::string& utf8, const std::string& what) {
    std::string bad;
    auto converted = platform::utf8ToCp1251(utf8, &bad);
    if (!converted) {
        if (bad.empty())
            throw Failure(BadInput, what + ": not valid UTF-8 text");
        throw Failure(BadInput, what + ": the character \"" + bad + "\" cannot be stored (code page 1251)");
    }
    return *converted;
}

std::filesystem::path fileArgument(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string describeDeviceResult(int result, const std::string& port, int openError) {
    return device::describeResult(result, port, openError);
}

} // namespace velsa::cli
