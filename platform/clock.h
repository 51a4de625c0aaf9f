#pragma once
// The millisecond tick: a clock that never goes backwards.
#include <chrono>
#include <cstdint>

namespace velsa::platform {

using Clock = std::chrono::steady_clock;

// Milliseconds since an arbitrary start, wrapping at 2^32 like the Windows tick count.
inline std::uint32_t tickCountMs() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// Time as waiting code sees it: the steady clock and a sleep. Fuzzing hands in a fake that moves only
// when the code waits, so that time-outs run out at once and every run is the same.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual Clock::time_point now() = 0;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

// The real clock and std::this_thread::sleep_for.
TimeSource& systemTime();

} // namespace velsa::platform
