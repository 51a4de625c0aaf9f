#include "app/core/basic_ui_loop.h"

#include <algorithm>
#include <utility>

namespace velsa::app {

class BasicUiLoop::LoopTimer : public Timer {
public:
    LoopTimer(BasicUiLoop& loop, Task task) : loop_(loop), task_(std::make_shared<Task>(std::move(task))) {}
    ~LoopTimer() override { stop(); }

    void start(int ms) override {
        stop();
        const std::lock_guard lock(loop_.mutex_);
        id_ = loop_.nextTimerId_++;
        // The entry runs the task through a shared copy, so a timer destroyed while its own task
        // runs does not pull the task from under itself.
        loop_.timers_[id_] = TimerEntry{Clock::now() + std::chrono::milliseconds(std::max(ms, 0)),
                                        [task = task_] { (*task)(); }};
        loop_.wake_.notify_all();
    }
    void stop() override {
        const std::lock_guard lock(loop_.mutex_);
        if (id_)
            loop_.timers_.erase(id_);
        id_ = 0;
    }
    bool active() const override {
        const std::lock_guard lock(loop_.mutex_);
        return id_ && loop_.timers_.count(id_);
    }

private:
    BasicUiLoop& loop_;
    std::shared_ptr<Task> task_;
    std::uint64_t id_ = 0;
};

BasicUiLoop::BasicUiLoop() : uiThread_(std::this_thread::get_id()) {}

BasicUiLoop::~BasicUiLoop() = default;

void BasicUiLoop::post(Task task) {
    const std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    wake_.notify_all();
}

std::unique_ptr<Timer> BasicUiLoop::makeTimer(Task task) {
    return std::make_unique<LoopTimer>(*this, std::move(task));
}

bool BasicUiLoop::onUiThread() const {
    return std::this_thread::get_id() == uiThread_;
}

bool BasicUiLoop::runOne() {
    Task task;
    {
        const std::lock_guard lock(mutex_);
        if (!posted_.empty()) {
            task = std::move(posted_.front());
            posted_.pop_front();
        } else {
            const auto now = Clock::now();
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.due <= now && (due == timers_.end() || it->second.due < due->second.due))
                    due = it;
            if (due == timers_.end())
                return false;
            task = std::move(due->second.task);
            timers_.erase(due);
        }
    }
    task();
    return true;
}

void BasicUiLoop::runPending() {
    while (runOne()) {
    }
}

bool BasicUiLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        while (!done() && runOne()) {
        }
        if (done())
            return true;
        std::unique_lock lock(mutex_);
        if (Clock::now() >= deadline)
            return false;
        auto until = deadline;
        for (const auto& [id, entry] : timers_)
            until = std::min(until, entry.due);
        wake_.wait_until(lock, until, [&] { return !posted_.empty(); });
    }
}

} // namespace velsa::app
