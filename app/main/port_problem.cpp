#include "app/main/port_problem.h"

#include "device/device.h"
#include "platform/serial_handle.h"

namespace velsa::app {

std::string withPortProblem(const std::string& text, int result, const DeviceInterface* anyDevice) {
    const auto* device = dynamic_cast<const B220_Device*>(anyDevice);
    if (result != kResultNoPort || !device || device->port->lastError() == 0)
        return text;
    const std::string reason = platform::portOpenProblemRu(device->port->lastError());
    const auto lineEnd = text.find('\n');
    if (lineEnd == std::string::npos)
        return text + "\n" + reason;
    return text.substr(0, lineEnd) + "\n" + reason + text.substr(lineEnd);
}

} // namespace velsa::app
