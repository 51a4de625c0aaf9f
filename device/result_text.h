#pragma once
// A negative result of the device object in words (English, UTF-8), for the tool and the station.
#include <string>

namespace velsa::device {

// openError: the port's lastError() when the port could not be opened (0: unknown); the system's
// reason is given with it.
std::string describeResult(int result, const std::string& port, int openError);

} // namespace velsa::device
