#pragma once
// Reading candump logs: our Record… and `velsa can` output, can-utils' `candump -l` files and
// python-can's .log files, one line a frame. The indexed log (can/log/can_log.h) reads them through
// this reader.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "can/log/log_format.h"
#include "can/log/log_lines.h"

namespace velsa::can {

// What one log line holds.
enum class LogLine : std::uint8_t {
    Frame,      // a classic CAN data frame
    Blank,      // nothing but blanks
    Fd,         // a CAN FD frame (ID##FLAGSDATA) of more than 8 bytes: skipped
    Remote,     // a remote frame (ID#R...): skipped
    ErrorFrame, // the error flag in the identifier: skipped
    Malformed,  // anything else: skipped
};

// One line, with or without its line end. The form is "(SECONDS.FRACTION) IFACE ID#DATA", with an
// optional direction " R" or " T" after the frame (python-can); ID is 3 hex digits (11-bit, up to
// 0xFFF as the adapter's lines allow) or 8 (29-bit); DATA up to 8 bytes of 2 hex digits. A CAN FD
// frame "ID##F..." (F its flags digit) of at most 8 bytes is read as a classic frame.
// `frame` is written only for LogLine::Frame (its channel never); `iface` gets the interface name
// of a line that is no Blank or Malformed.
LogLine parseCandumpLogLine(std::string_view line, LogFrame& frame, std::string_view* iface = nullptr);

// What one step of a log reader found, as a line's kind tells it.
LogItem logItemOf(LogLine kind);

class CandumpLogReader : public LogFormatReader {
public:
    // A longer line is no log line: it is skipped as malformed without being held.
    static constexpr std::size_t kMaxLine = 1024;
    // More interface names than this are no log of one car.
    static constexpr std::size_t kMaxChannels = 256;

    bool open(std::FILE* file, const std::string& path) override;
    LogPlace place() const override { return {lines_.offset(), 0}; }
    bool seek(const LogPlace& place) override { return lines_.seek(place.offset); }
    LogItem next(LogFrame& frame) override;
    const std::vector<std::string>& channels() const override { return channels_; }
    const std::string& error() const override { return error_; }

private:
    LogLineSource lines_{kMaxLine};
    std::vector<std::string> channels_;
    std::string error_;
    std::size_t lastChannel_ = 0;
};

} // namespace velsa::can
