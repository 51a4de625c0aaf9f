#include "can/log/can_log_player.h"

#include <algorithm>
#include <limits>

namespace velsa::can {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Log times come from outside: their sums, differences and products saturate instead of wrapping.
std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? kMax : kMin;
    return r;
}

std::int64_t sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? kMax : kMin;
    return r;
}

std::int64_t mul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) == (b < 0) ? kMax : kMin;
    return r;
}

} // namespace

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
    out.record.timeStamp = static_cast<std::int32_t>((sub(lastUs_, log_.firstTimeUs()) / 1000) & 0xFFFF);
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
    return wallAt(std::max(next_.timeUs, lastUs_));
}

std::int64_t CanLogPlayer::wallAt(std::int64_t logUs) const {
    return add(baseWall_, sub(logUs, baseLog_) / std::max(speed_, 1));
}

bool CanLogPlayer::step(LogFrame& frame) {
    playing_ = false;
    while (fetch()) {
        take(frame);
        if (chosen(frame))
            return true;
    }
    return false;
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
    std::int64_t t = add(baseLog_, mul(sub(nowUs, baseWall_), speed_));
    // Not beyond the next frame: the clock waits for it.
    if (haveNext_)
        t = std::min(t, std::max(next_.timeUs, lastUs_));
    return std::max(t, timeUs());
}

} // namespace velsa::can
