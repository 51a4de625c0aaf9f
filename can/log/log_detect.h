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

// Every format, in the order file dialogs offer them.
inline constexpr LogFormat kLogFormats[] = {LogFormat::Candump,      LogFormat::PcanTrc,
                                            LogFormat::VectorAsc,    LogFormat::VectorBlf,
                                            LogFormat::PythonCanCsv, LogFormat::SavvyCsv};

// "candump log", "PCAN-View trace", "Vector ASCII log", ... (in messages: "a PCAN-View trace").
const char* logFormatName(LogFormat format);
// "candump", "PCAN-View", "Vector ASC", ... (beside a position, in a list of file kinds).
const char* logFormatShortName(LogFormat format);
// The file name extension the format's files usually have, without the dot.
const char* logFormatExtension(LogFormat format);

// A reader of the format; nullptr for a format this build does not read.
std::unique_ptr<LogFormatReader> makeLogFormatReader(LogFormat format);

} // namespace velsa::can
