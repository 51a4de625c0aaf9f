// The Win32 main window's figures: process start (and main()) to the first painted window, CPU
// while idle, and how closely a 1 ms timer keeps its pace. Prints figures; passes or fails nothing.
#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "app/ui_thread_dialogs.h"
#include "platform/dialogs.h"
#include "ui/win32/main_form.h"
#include "ui/win32/message_pump.h"
#include "ui/win32/win32_ui_loop.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<double>(v.QuadPart) / 1e7;
}

double cpuSeconds() {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    return seconds(kernel) + seconds(user);
}

// Milliseconds since the process was created, by the system's clock.
double msSinceProcessStart() {
    FILETIME created, exited, kernel, user, now;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    ::GetSystemTimePreciseAsFileTime(&now);
    return (seconds(now) - seconds(created)) * 1000.0;
}

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace

int main() {
    const auto mainEntered = Clock::now();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    velsa::win32::Win32UiLoop loop;
    velsa::platform::ScriptedDialogs boxes;
    velsa::app::UiThreadDialogs marshalled(loop, boxes);
    velsa::platform::ScopedDialogs scoped(marshalled);

    auto form = std::make_unique<TMainForm>(loop);
    form->show();
    // Painted: the window's own paint done and no control left with anything to paint.
    loop.runUntil([&] { return form->painted() && !(::GetQueueStatus(QS_PAINT) & QS_PAINT); },
                  std::chrono::seconds(30));
    const double sinceStart = msSinceProcessStart();
    const double sinceMain = msBetween(mainEntered, Clock::now());
    std::printf("start to first painted window: %.1f ms from process start, %.1f ms from main()\n",
                sinceStart, sinceMain);

    // Idle: the window shown, nothing to do.
    const double idleSeconds = 3.0;
    const double cpuBefore = cpuSeconds();
    const auto idleStart = Clock::now();
    loop.runUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(idleSeconds * 1000)));
    const double wall = msBetween(idleStart, Clock::now()) / 1000.0;
    std::printf("idle CPU: %.4f s of CPU per second (%.2f %%) over %.1f s\n",
                (cpuSeconds() - cpuBefore) / wall, 100.0 * (cpuSeconds() - cpuBefore) / wall, wall);

    // The firmware update's pacing: a 1 ms timer armed again each time it fires.
    constexpr int kTicks = 500;
    int ticks = 0;
    std::unique_ptr<velsa::app::Timer> timer;
    timer = loop.makeTimer([&] {
        if (++ticks < kTicks)
            timer->start(1);
    });
    const auto pacingStart = Clock::now();
    timer->start(1);
    loop.runUntil([&] { return ticks == kTicks; }, std::chrono::seconds(60));
    std::printf("1 ms timer: %.2f ms per tick over %d ticks (%s)\n",
                msBetween(pacingStart, Clock::now()) / ticks, ticks,
                loop.highResolutionTimers() ? "high-resolution waitable timer" : "system timer at 1 ms");
    form.reset();
    return 0;
}
