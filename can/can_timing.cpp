#include "can/can_timing.h"

namespace velsa::can {

void CanTiming::add(std::int64_t timeUs) {
    ++count_;
    if (timeUs == kNoTime)
        return;
    if (lastUs_ != kNoTime) {
        const std::int64_t gap = timeUs > lastUs_ ? timeUs - lastUs_ : 0;
        if (filled_ == kIntervals)
            sum_ -= intervals_[next_];
        else
            ++filled_;
        intervals_[next_] = gap;
        sum_ += gap;
        next_ = (next_ + 1) % kIntervals;
    }
    if (lastUs_ == kNoTime || timeUs > lastUs_)
        lastUs_ = timeUs;
    if (heardUs_ == kNoTime || timeUs > heardUs_)
        heardUs_ = timeUs;
}

void CanTiming::reset(std::int64_t nowUs) {
    *this = CanTiming{};
    heardUs_ = nowUs;
}

double CanTiming::periodMs() const {
    if (filled_ == 0)
        return -1;
    return static_cast<double>(sum_) / filled_ / 1000.0;
}

} // namespace velsa::can
