#pragma once
// The window layer's UI loop on the thread's Win32 message queue. Posted tasks and timer expiries
// arrive as messages to a hidden window, so they run in every message loop of the thread: the
// program's own, a modal window's, a message box's, a file dialog's, and while a window is moved.
//
// Timers are kept to the millisecond (SetTimer's come 10 to 16 ms late; the updates' own pace is
// kept by the device worker, see app/paced_upload.h): a thread of the loop waits on a
// high-resolution waitable timer for the earliest deadline and then posts the expiry. Where the
// system has no high-resolution timers (before Windows 10 1803), it raises the system timer to
// 1 ms with timeBeginPeriod while any timer is armed, and lowers it again when none is.
#include <windows.h>

#include <memory>

#include "app/core/ui_loop.h"

namespace velsa::win32 {

class Win32UiLoop : public app::UiLoop {
public:
    // On the thread that runs the windows.
    Win32UiLoop();
    ~Win32UiLoop() override;

    Win32UiLoop(const Win32UiLoop&) = delete;
    Win32UiLoop& operator=(const Win32UiLoop&) = delete;

    void post(app::Task task) override;
    std::unique_ptr<app::Timer> makeTimer(app::Task task) override;
    bool onUiThread() const override;
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override;

    // True when the timers wait on a high-resolution waitable timer, false when they raise the
    // system timer instead.
    bool highResolutionTimers() const;

    struct State;

private:
    class LoopTimer;
    std::shared_ptr<State> state_;
};

} // namespace velsa::win32
