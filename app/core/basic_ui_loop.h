#pragma once
// A toolkit-free UI loop: posted tasks and timers run on the thread that created it, inside
// runUntil. The window layer's tests drive the layer with it, as a window would.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "app/core/ui_loop.h"

namespace velsa::app {

class BasicUiLoop : public UiLoop {
public:
    BasicUiLoop();
    ~BasicUiLoop() override;

    void post(Task task) override;
    std::unique_ptr<Timer> makeTimer(Task task) override;
    bool onUiThread() const override;
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override;

    // Runs what is due now (posted tasks and expired timers) without waiting.
    void runPending();

private:
    class LoopTimer;
    using Clock = std::chrono::steady_clock;
    struct TimerEntry {
        Clock::time_point due;
        Task task;
    };
    // Runs one posted task or one due timer; false when nothing was due.
    bool runOne();

    const std::thread::id uiThread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> posted_;
    std::map<std::uint64_t, TimerEntry> timers_; // armed timers by id
    std::uint64_t nextTimerId_ = 1;
};

} // namespace velsa::app
