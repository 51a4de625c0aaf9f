#pragma once
// What the window layer needs of a toolkit's event loop: run a task on the UI thread, a one-shot
// timer, and a way to keep the loop going while waiting for something. Qt and Win32 implement it;
// tests use BasicUiLoop.
#include <chrono>
#include <functional>
#include <memory>

namespace velsa::app {

using Task = std::function<void()>;

// A one-shot timer whose task runs on the UI thread. Destroying it cancels it.
class Timer {
public:
    virtual ~Timer() = default;
    // (Re)starts the timer: the task runs once, `ms` after now.
    virtual void start(int ms) = 0;
    virtual void stop() = 0;
    virtual bool active() const = 0;
};

class UiLoop {
public:
    virtual ~UiLoop() = default;
    // Any thread: runs `task` on the UI thread soon, in posting order.
    virtual void post(Task task) = 0;
    // UI thread: a stopped timer that runs `task` when it fires.
    virtual std::unique_ptr<Timer> makeTimer(Task task) = 0;
    virtual bool onUiThread() const = 0;
    // UI thread: handles events (posted tasks, timers and, in a toolkit, input and painting) until
    // `done` holds or `limit` passes; answers `done()`.
    virtual bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) = 0;
};

} // namespace velsa::app
