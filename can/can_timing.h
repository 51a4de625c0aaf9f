#pragma once
// How often each identifier sends: its frame count, the mean of its last 16 intervals, and whether
// it has gone quiet (silent longer than a chosen time, by the clock the frames come by: the host's
// live, the log's own while a log plays).
#include <cstdint>
#include <limits>

namespace velsa::can {

inline constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kDefaultFadeAfterUs = 3'000'000;

class CanTiming {
public:
    static constexpr int kIntervals = 16;

    // One frame at timeUs (kNoTime: counted, not timed). A time before the last counts as no gap.
    void add(std::int64_t timeUs);
    // Counts and intervals start afresh; the identifier counts as heard at nowUs.
    void reset(std::int64_t nowUs);

    std::uint32_t count() const { return count_; }
    // Mean of the last (up to 16) intervals in milliseconds; negative before a second frame.
    double periodMs() const;
    // Silent for longer than fadeAfterUs at nowUs.
    bool silent(std::int64_t nowUs, std::int64_t fadeAfterUs) const {
        return heardUs_ != kNoTime && nowUs != kNoTime && nowUs - heardUs_ > fadeAfterUs;
    }
    std::int64_t lastUs() const { return lastUs_; }

private:
    std::uint32_t count_ = 0;
    std::int64_t lastUs_ = kNoTime;  // the last frame, for the next interval
    std::int64_t heardUs_ = kNoTime; // the last frame or reset, for fading
    std::int64_t intervals_[kIntervals] = {};
    std::int64_t sum_ = 0;
    int filled_ = 0;
    int next_ = 0;
};

// What a table row shows of its identifier's timing.
struct CanRowTiming {
    std::uint32_t count = 0;
    double periodMs = -1; // negative: not known yet
    bool faded = false;
    bool operator==(const CanRowTiming&) const = default;
};

inline CanRowTiming rowTiming(const CanTiming& t, std::int64_t nowUs, std::int64_t fadeAfterUs) {
    return {t.count(), t.periodMs(), t.silent(nowUs, fadeAfterUs)};
}

} // namespace velsa::can
