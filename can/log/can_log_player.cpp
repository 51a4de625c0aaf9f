#include "can/log/can_log_player.h"

#include <algorithm>

namespace velsa::can {

bool CanLogPlayer::open(const std::string& path, const std::atomic<bool>* cancel) {
    playing_ = false;
    failed_ = false;
    haveNext_ = false;
    played_ = 0;
    if (!log_.open(path, cancel))
        return false;
    lastUs_ = log_.firstTimeUs();
    return true;
}

bool CanLogPlayer::fetch() {
    if (!haveNext_ && played_ < log_.size()) {
        haveNext_ = log_.next(next_);
        if (!haveNext_)
            failed_ = true;
    }
    return haveNext_;
}

void CanLogPlayer::take(LogFrame& out) {
    out = next_;
    haveNext_ = false;
    ++played_;
    lastUs_ = std::max(lastUs_, out.timeUs);
    // The stamp the adapter would give it relaying the log: milliseconds since its first frame.
    out.record.timeStamp = static_cast<std::int32_t>(((lastUs_ - log_.firstTimeUs()) / 1000) & 0xFFFF);
}

void CanLogPlayer::play(std::int64_t nowUs) {
    if (!log_.isOpen() || !fetch())
        return;
    playing_ = true;
    baseWall_ = nowUs;
    // The first frame comes at once, the rest at their distance from it.
    baseLog_ = played_ > 0 ? lastUs_ : std::max(next_.timeUs, lastUs_);
}

void CanLogPlayer::setSpeed(int speed, std::int64_t nowUs) {
    if (speed == speed_)
        return;
    if (playing_ && speed_ != 0) {
        // The log's clock goes on from where it stands.
        baseLog_ = clockUs(nowUs);
        baseWall_ = nowUs;
    } else if (playing_) {
        baseLog_ = lastUs_;
        baseWall_ = nowUs;
    }
    speed_ = speed;
}

std::optional<std::int64_t> CanLogPlayer::nextDueUs() {
    if (!playing_ || speed_ == 0 || !fetch())
        return std::nullopt;
    return baseWall_ + (std::max(next_.timeUs, lastUs_) - baseLog_) / speed_;
}

bool CanLogPlayer::step(LogFrame& frame) {
    playing_ = false;
    if (!fetch())
        return false;
    take(frame);
    return true;
}

bool CanLogPlayer::rewind() {
    playing_ = false;
    haveNext_ = false;
    played_ = 0;
    failed_ = false;
    lastUs_ = log_.firstTimeUs();
    return log_.seek(0);
}

std::int64_t CanLogPlayer::clockUs(std::int64_t nowUs) const {
    if (!playing_ || speed_ == 0)
        return timeUs();
    std::int64_t t = baseLog_ + (nowUs - baseWall_) * speed_;
    // Not beyond the next frame: the clock waits for it.
    if (haveNext_)
        t = std::min(t, std::max(next_.timeUs, lastUs_));
    return std::max(t, timeUs());
}

} // namespace velsa::can
