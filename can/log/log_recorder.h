#pragma once
// The monitor's recording: every received frame written as it comes to a log in the format the
// file's extension names (.trc, .asc, .blf, .csv; a candump log for .log and any other name).
// A candump log is appended to, as candump -l and our earlier recordings were; the other formats
// have one header, so their file is written anew.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "can/can_record.h"
#include "can/log/log_format.h"

namespace velsa::can {

class LogRecorder {
public:
    LogRecorder() = default;
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // Opens the file (path in UTF-8); false with a reason in error().
    bool open(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    LogFormat format() const { return format_; }
    // False (and error()) when the frame could not be written; the file stays open.
    bool write(const CanRecord& record, std::int64_t timeUs);
    // Hands what was written to the system (BLF keeps its last container until it is full).
    bool flush();
    // Writes what the format keeps back and closes; false when the last bytes could not be written.
    bool close();
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    bool failed();

    std::FILE* file_ = nullptr;
    std::unique_ptr<LogFormatWriter> writer_;
    LogFormat format_ = LogFormat::Candump;
    bool begun_ = false;
    std::string path_;
    std::string error_;
};

} // namespace velsa::can
