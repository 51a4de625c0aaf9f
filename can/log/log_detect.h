#pragma once
// Which CAN log format a file is, told from its first bytes and lines, never from its name.
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "can/log/log_format.h"

namespace velsa::can {

// How much of a file's start the detector looks at.
inline constexpr std::size_t kDetectBytes = 4096;

// The format of a file that starts with `head` (at most kDetectBytes of it are looked at);
// nothing when it is none of them.
std::optional<LogFormat> detectLogFormat(std::string_view head);

// "candump log", "PCAN-View trace", "Vector ASCII log", ...
const char* logFormatName(LogFormat format);

// A reader of the format; nullptr for a format this build does not read.
std::unique_ptr<LogFormatReader> makeLogFormatReader(LogFormat format);

} // namespace velsa::can
