#include "platform/precise_wait.h"

#include <windows.h>

#include <timeapi.h>

#include <algorithm>
#include <cstdint>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace velsa::platform {

namespace {

// One waitable timer per thread: high-resolution where the system has them (Windows 10 1803 on);
// elsewhere an ordinary one, with the system timer raised to 1 ms for the wait.
struct ThreadTimer {
    HANDLE handle = nullptr;
    bool highResolution = false;
    ThreadTimer() {
        handle = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
        highResolution = handle != nullptr;
        if (!handle)
            handle = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    ~ThreadTimer() {
        if (handle)
            ::CloseHandle(handle);
    }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;
};

} // namespace

void sleepUntil(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return;
    thread_local ThreadTimer timer;
    // Relative due times are negative, in units of 100 ns.
    LARGE_INTEGER due;
    due.QuadPart =
        -std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100);
    if (!timer.handle || !::SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE)) {
        ::Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        return;
    }
    if (!timer.highResolution)
        ::timeBeginPeriod(1);
    ::WaitForSingleObject(timer.handle, INFINITE);
    if (!timer.highResolution)
        ::timeEndPeriod(1);
}

} // namespace velsa::platform
