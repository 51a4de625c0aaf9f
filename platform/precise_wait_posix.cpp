#include "platform/precise_wait.h"

#include <cerrno>
#include <ctime>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace velsa::platform {

void sleepUntil(Clock::time_point deadline) {
#ifdef __linux__
    // The kernel may delay a sleeper's wake-up by the thread's timer slack (50 us by default) to
    // batch wake-ups; this thread's waits are short and counted, so it asks for none.
    thread_local const bool slackSet = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)slackSet;
#endif
    // steady_clock is CLOCK_MONOTONIC here.
    const auto since = deadline.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec at{};
    at.tv_sec = static_cast<time_t>(secs.count());
    at.tv_nsec =
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

} // namespace velsa::platform
