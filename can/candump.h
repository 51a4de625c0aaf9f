#pragma once
// candump log lines "(SECONDS.MICROSECONDS) can0 III#DD.." (8 id digits for a 29-bit identifier):
// what `velsa can` prints, what the monitor records and what velsa-sim --can-log replays.
#include <cstdint>
#include <cstdio>
#include <string>

#include "can/can_record.h"

namespace velsa::can {

// timeUs: microseconds since the epoch. The data are the first min(length, 8) bytes, upper-case hex.
// No line end.
std::string formatCandumpLine(const CanRecord& record, std::int64_t timeUs, const char* interface = "can0");

// Microseconds since the epoch, now.
std::int64_t candumpNowUs();

// Appends log lines to a file. Callers flush after each batch (a reader tick), so what was received
// is handed to the system within a tick.
class CandumpWriter {
public:
    CandumpWriter() = default;
    ~CandumpWriter();
    CandumpWriter(const CandumpWriter&) = delete;
    CandumpWriter& operator=(const CandumpWriter&) = delete;

    // Opens (creating or appending); false with a reason in error().
    bool open(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    // False (and error()) when the line could not be written; the file stays open.
    bool write(const CanRecord& record, std::int64_t timeUs);
    bool flush();
    // Flushes and closes; false when the last bytes could not be written.
    bool close();
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    std::uint64_t linesWritten() const { return lines_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string error_;
    std::uint64_t lines_ = 0;
};

} // namespace velsa::can
