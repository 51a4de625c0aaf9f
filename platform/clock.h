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

} // namespace velsa::platform
