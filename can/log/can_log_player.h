#pragma once
// Plays a CAN log at its own pace (times a speed) or as fast as possible: which frames are due
// at a moment of the wall clock, one frame forward, back to the start. The caller owns the clock
// and feeds the frames it is handed to the same CanMonitor the channel feeds.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "can/log/can_log.h"

namespace velsa::can {

class CanLogPlayer {
public:
    // Speeds the monitor offers; 0 is as fast as possible.
    static constexpr int kSpeeds[] = {1, 10, 100, 0};

    // Opens and scans the log; false with a reason in error(). Stopped at the start.
    bool open(const std::string& path, const std::atomic<bool>* cancel = nullptr);
    void close() { log_.close(); }
    bool isOpen() const { return log_.isOpen(); }
    const CanLog& log() const { return log_; }
    const std::string& error() const { return log_.error(); }

    // From nowUs on (wall clock, microseconds) frames come at their pace; at the end it stops.
    void play(std::int64_t nowUs);
    void pause() { playing_ = false; }
    bool playing() const { return playing_; }
    // 1, 10, 100 times the recorded pace, or 0: as fast as possible.
    void setSpeed(int speed, std::int64_t nowUs);
    int speed() const { return speed_; }

    // Hands the frames due at nowUs to onFrame(const LogFrame&); takes at most `limit` frames
    // (those of the channels not chosen among them) and says how many.
    template <class OnFrame> std::size_t pump(std::int64_t nowUs, std::size_t limit, OnFrame&& onFrame);
    // The wall time the next frame is due at; nothing when paused, at the end, or not paced.
    std::optional<std::int64_t> nextDueUs();
    // One frame forward, paused; false at the end.
    bool step(LogFrame& frame);
    // Back to the first frame, paused.
    bool rewind();

    // Frames played so far (the frame i of N shown is this) and the log's size.
    std::uint64_t played() const { return played_; }
    std::uint64_t size() const { return log_.size(); }
    bool atEnd() const { return played_ >= log_.size(); }
    // The log's time of the last frame played (of the first before any).
    std::int64_t timeUs() const { return played_ > 0 ? lastUs_ : log_.firstTimeUs(); }
    // Plays the frames of one channel (an index into the log's channel names), or of all (-1);
    // the others pass at their pace unseen, counted as played.
    void setChannel(int channel) { channel_ = channel; }
    int channel() const { return channel_; }
    // The log's clock at nowUs: while playing at a pace it runs on between frames, so that an
    // identifier that fell silent fades in the log's own time.
    std::int64_t clockUs(std::int64_t nowUs) const;
    // The read failed half-way (the file went or changed).
    bool failed() const { return failed_; }

private:
    bool fetch();
    void take(LogFrame& out);
    bool chosen(const LogFrame& frame) const { return channel_ < 0 || frame.channel == channel_; }

    // The wall time at which the log reaches logUs, at the speed (saturating, never overflowing).
    std::int64_t wallAt(std::int64_t logUs) const;

    CanLog log_;
    LogFrame next_;
    bool haveNext_ = false;
    bool playing_ = false;
    bool failed_ = false;
    int speed_ = 0;
    int channel_ = -1;
    std::uint64_t played_ = 0;
    std::int64_t lastUs_ = 0;   // log time of the last frame played (never goes backwards)
    std::int64_t baseWall_ = 0; // wall time at which the log's clock read baseLog_
    std::int64_t baseLog_ = 0;
};

template <class OnFrame>
std::size_t CanLogPlayer::pump(std::int64_t nowUs, std::size_t limit, OnFrame&& onFrame) {
    std::size_t n = 0;
    LogFrame frame;
    while (playing_ && n < limit && fetch()) {
        if (speed_ != 0) {
            if (wallAt(std::max(next_.timeUs, lastUs_)) > nowUs)
                break;
        }
        take(frame);
        ++n;
        if (chosen(frame))
            onFrame(static_cast<const LogFrame&>(frame));
    }
    if (!fetch())
        playing_ = false;
    return n;
}

} // namespace velsa::can
