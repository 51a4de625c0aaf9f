#pragma once
// One CAN log of any format the detector knows, read through the file, never held in memory:
// opening detects the format from the content, scans the file once counting frames and what is
// skipped and keeps where every 256th frame starts, so a frame anywhere is reached by a short read
// from its checkpoint.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "can/log/log_format.h"

namespace velsa::can {

// What a log held besides its frames.
struct LogSkipped {
    std::uint64_t fd = 0; // CAN FD frames of more than 8 data bytes
    std::uint64_t remote = 0;
    std::uint64_t errorFrames = 0;
    std::uint64_t malformed = 0;
    std::uint64_t other = 0;     // lines or objects of the format that are no frame (status, events)
    std::uint64_t backwards = 0; // frames whose time is earlier than the frame's before them
    bool cut = false;            // the log stops mid-way (see CanLog::cutShort())

    std::uint64_t lines() const { return fd + remote + errorFrames + malformed + other; }
    bool any() const { return lines() > 0 || backwards > 0; }
};

// "skipped 2 CAN FD lines, 1 remote frame; the time went backwards once" (empty when nothing was).
std::string describeSkipped(const LogSkipped& skipped);

// Whether `output` names the file `log` (a link to it, "sub/../LOG"): writing it would destroy the
// log. Paths in UTF-8.
bool sameLogFile(const std::string& log, const std::string& output);

class CanLog {
public:
    static constexpr std::uint64_t kCheckpointEvery = 256;

    CanLog();
    ~CanLog();
    CanLog(const CanLog&) = delete;
    CanLog& operator=(const CanLog&) = delete;

    // Opens, detects and scans the file (path in UTF-8); false with the reason in error() ("FILE:
    // ..."), among them a file of no known format and one that holds no frame. A scan of a huge
    // file stops when *cancel turns true.
    bool open(const std::string& path, const std::atomic<bool>* cancel = nullptr);
    void close();
    bool isOpen() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    LogFormat format() const { return format_; }
    const std::vector<std::string>& channels() const { return channels_; }
    // The channel name of a frame.
    const std::string& channelName(std::uint16_t channel) const;

    std::uint64_t size() const { return frames_; }
    const LogSkipped& skipped() const { return skipped_; }
    // "cut short: ..." when the log stops mid-way (its whole frames are read); empty otherwise.
    const std::string& cutShort() const { return cut_; }
    // Times of the first and the last frame.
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
    bool fail(const std::string& why);
    bool scan(const std::atomic<bool>* cancel);

    std::FILE* file_ = nullptr;
    std::unique_ptr<LogFormatReader> reader_;
    std::string path_;
    std::string error_;
    std::string cut_;
    LogFormat format_ = LogFormat::Candump;
    std::vector<std::string> channels_;
    std::vector<LogPlace> checkpoints_; // place of frame k * kCheckpointEvery
    std::uint64_t frames_ = 0;
    LogSkipped skipped_;
    std::int64_t firstUs_ = 0;
    std::int64_t lastUs_ = 0;
    std::uint64_t position_ = 0;
};

} // namespace velsa::can
