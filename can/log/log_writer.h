#pragma once
// Writing CAN logs: a writer per format, picked by LogFormat or by the extension of the file it
// goes to, and the channel numbers that the numbered formats give a log's channel names.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/log/log_format.h"

namespace velsa::can {

// The lines `velsa can` prints and the monitor records, "\n" ended; channels by name as given.
std::unique_ptr<LogFormatWriter> makeCandumpLogWriter();
// PCAN-View trace, file version 2.1 with the columns N O T B I d R L D, CR LF ended.
std::unique_ptr<LogFormatWriter> makeTrcLogWriter();
// python-can's CSV: timestamp,arbitration_id,extended,remote,error,dlc,data (base64); no channel.
std::unique_ptr<LogFormatWriter> makeCsvLogWriter();

// A writer of the format; nullptr for one that is only read (SavvyCAN's CSV).
std::unique_ptr<LogFormatWriter> makeLogFormatWriter(LogFormat format);

// The format an output file's name asks for by its extension, in any case: .log candump, .trc
// PCAN-View, .asc Vector ASCII, .blf Vector binary, .csv python-can's CSV. Nothing for another.
std::optional<LogFormat> logFormatOfOutput(std::string_view path);
inline constexpr const char* kLogOutputExtensions = ".log, .trc, .asc, .blf or .csv";

// Channel numbers counted from 0 for the names a log gives its channels: a name that ends in a
// number (can1, vcan0) is that channel; the others take the lowest numbers no such name took, in
// the order they come. Numbers past 65534 count as no number (the binary formats keep 16 bits).
std::vector<std::uint16_t> logChannelNumbers(const std::vector<std::string>& names);

// "SECONDS.MICROSECONDS" of a time in microseconds, with its sign ("-0.000500").
std::string formatLogSeconds(std::int64_t us);

} // namespace velsa::can
