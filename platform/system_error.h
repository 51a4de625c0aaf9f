#pragma once
// The operating system's own words for an error code (errno on POSIX, GetLastError() on Windows),
// as UTF-8.
#include <string>

namespace velsa::platform {

std::string systemErrorText(int code);

} // namespace velsa::platform
