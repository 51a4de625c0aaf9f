#pragma once
// The "device not connected or busy" boxes keep their first line; when the port could not be opened
// at all, a second line says why and what helps.
#include <string>

class DeviceInterface;

namespace velsa::app {

// text with the reason inserted as its second line when result is -1 and the port's error is known.
std::string withPortProblem(const std::string& text, int result, const DeviceInterface* device);

} // namespace velsa::app
