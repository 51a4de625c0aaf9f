#pragma once
// PCAN-View trace files (.trc), file versions 1.0 to 1.3 (fixed columns, "N)" message numbers) and
// 2.0 and 2.1 (the columns named in ";$COLUMNS="). Times are milliseconds from ";$STARTTIME=", days
// since 1899-12-30 in the machine's local time; without it they are the offsets themselves. Buses
// are numbered from 1 in the file and become channels can0, can1, ...
#include <cstdint>
#include <string>
#include <vector>

#include "can/log/log_format.h"
#include "can/log/log_lines.h"

namespace velsa::can {

// Microseconds since the Unix epoch of a ";$STARTTIME=" value read as local time; false when it is
// no such value or out of range.
bool trcStartTimeUs(std::string_view days, std::int64_t& us);

class PcanTrcReader : public LogFormatReader {
public:
    // A CAN FD line of 64 bytes is some 250 characters.
    static constexpr std::size_t kMaxLine = 4096;
    static constexpr unsigned kMaxBus = 64;

    bool open(std::FILE* file, const std::string& path) override;
    LogPlace place() const override { return {lines_.offset(), 0}; }
    bool seek(const LogPlace& place) override { return lines_.seek(place.offset); }
    LogItem next(LogFrame& frame) override;
    const std::vector<std::string>& channels() const override { return channels_; }
    const std::string& error() const override { return error_; }

    // 100, 101, 102, 103, 200 or 201; 100 also for a file that does not say.
    int version() const { return version_; }
    bool hasStartTime() const { return hasStart_; }

private:
    LogItem line1(std::string_view line, LogFrame& frame);
    LogItem line2(std::string_view line, LogFrame& frame);
    LogItem finish(LogFrame& frame, unsigned bus);

    LogLineSource lines_{kMaxLine};
    int version_ = 100;
    bool hasStart_ = false;
    std::int64_t startUs_ = 0;
    std::string columns_; // 2.x: one letter a column
    std::vector<std::string> channels_;
    std::string error_;
};

} // namespace velsa::can
