#pragma once
// Reading candump logs: our Record… and `velsa can` output, can-utils' `candump -l` files and
// python-can's .log files. A log is read through the file, never held as one string: opening scans
// it once, counting frames and what is skipped and keeping where every 256th frame starts, so a
// frame anywhere is reached by a short read from its checkpoint.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "can/can_record.h"

namespace velsa::can {

// What one log line holds.
enum class LogLine : std::uint8_t {
    Frame,      // a classic CAN data frame
    Blank,      // nothing but blanks
    Fd,         // a CAN FD frame (ID##FLAGSDATA): skipped
    Remote,     // a remote frame (ID#R...): skipped
    ErrorFrame, // the error flag in the identifier: skipped
    Malformed,  // anything else: skipped
};

struct LogFrame {
    CanRecord record;          // made with resetCanRecord; length is the number of data bytes
    std::int64_t timeUs = 0;   // the line's own time, microseconds
    std::uint16_t channel = 0; // index into the log's channel names
};

// One line, with or without its line end. The form is "(SECONDS.FRACTION) IFACE ID#DATA", with an
// optional direction " R" or " T" after the frame (python-can); ID is 3 hex digits (11-bit, up to
// 0xFFF as the adapter's lines allow) or 8 (29-bit); DATA up to 8 bytes of 2 hex digits.
// `frame` is written only for LogLine::Frame.
LogLine parseCandumpLogLine(std::string_view line, LogFrame& frame);

// What a log held besides its frames.
struct LogSkipped {
    std::uint64_t fd = 0;
    std::uint64_t remote = 0;
    std::uint64_t errorFrames = 0;
    std::uint64_t malformed = 0;
    std::uint64_t backwards = 0; // frames whose time is earlier than the frame's before them

    std::uint64_t lines() const { return fd + remote + errorFrames + malformed; }
    bool any() const { return lines() > 0 || backwards > 0; }
};

// "skipped 2 CAN FD lines, 1 remote frame; the time went backwards once" (empty when nothing was).
std::string describeSkipped(const LogSkipped& skipped);

class CandumpLogReader {
public:
    static constexpr std::uint64_t kCheckpointEvery = 256;
    // A longer line is no log line: it is skipped as malformed without being held.
    static constexpr std::size_t kMaxLine = 1024;

    CandumpLogReader() = default;
    ~CandumpLogReader();
    CandumpLogReader(const CandumpLogReader&) = delete;
    CandumpLogReader& operator=(const CandumpLogReader&) = delete;

    // Opens and scans the file (path in UTF-8); false with the reason in error(). An empty file or
    // one without a frame opens, with size() 0. A scan of a huge file stops when *cancel turns true.
    bool open(const std::string& path, const std::atomic<bool>* cancel = nullptr);
    void close();
    bool isOpen() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

    std::uint64_t size() const { return frames_; }
    const LogSkipped& skipped() const { return skipped_; }
    // Times of the first and the last frame (0 without frames).
    std::int64_t firstTimeUs() const { return firstUs_; }
    std::int64_t lastTimeUs() const { return lastUs_; }

    // The index of the frame next() gives.
    std::uint64_t position() const { return position_; }
    // Moves to frame `index` (size() for the end); false when beyond the end or unreadable.
    bool seek(std::uint64_t index);
    // The frame at position() and on to the next; false at the end or when the file cannot be
    // read any more (error() then says why).
    bool next(LogFrame& frame);

private:
    enum class Read { Line, TooLong, End };
    Read readLine(std::string_view& line, std::uint64_t& offset);
    bool seekFile(std::uint64_t offset);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string error_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t bufferOffset_ = 0; // file offset of buffer_[0]
    bool eof_ = false;

    std::vector<std::uint64_t> checkpoints_; // file offset of frame k * kCheckpointEvery
    std::uint64_t frames_ = 0;
    LogSkipped skipped_;
    std::int64_t firstUs_ = 0;
    std::int64_t lastUs_ = 0;
    std::uint64_t position_ = 0;
};

} // namespace velsa::can
