#include "ui/win32/common/win32_ui_loop.h"

#include <timeapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/core/escaped_error.h"
#include "ui/win32/common/message_pump.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace velsa::win32 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr UINT kTaskMessage = WM_APP + 1;
constexpr UINT kTimerMessage = WM_APP + 2;
constexpr const wchar_t* kWindowClass = L"VelsaUiLoop";

LRESULT CALLBACK loopWindowProc(HWND window, UINT message, WPARAM w, LPARAM l);

void registerWindowClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = loopWindowProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        return ::RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

} // namespace

struct Win32UiLoop::State {
    DWORD uiThread = ::GetCurrentThreadId();
    HWND window = nullptr;

    std::mutex mutex;
    std::deque<app::Task> tasks;
    // Armed timers: id -> deadline, and the same by deadline for the timer thread.
    std::map<std::uint64_t, Clock::time_point> armed;
    std::multimap<Clock::time_point, std::uint64_t> schedule;
    bool expiryPosted = false;
    bool stopping = false;

    // UI thread only.
    std::map<std::uint64_t, app::Task*> timerTasks;
    std::uint64_t nextTimerId = 1;

    HANDLE changed = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE waitable = nullptr;
    bool highResolution = false;
    std::thread timerThread;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Timers may outlive the loop; the handles they signal live as long as they do.
    ~State() {
        if (waitable)
            ::CloseHandle(waitable);
        ::CloseHandle(changed);
    }

    void disarmLocked(std::uint64_t id) {
        const auto it = armed.find(id);
        if (it == armed.end())
            return;
        auto [first, last] = schedule.equal_range(it->second);
        for (auto s = first; s != last; ++s) {
            if (s->second == id) {
                schedule.erase(s);
                break;
            }
        }
        armed.erase(it);
    }

    void runTasks() {
        for (;;) {
            app::Task task;
            {
                const std::lock_guard lock(mutex);
                if (tasks.empty())
                    return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            app::runGuarded(task);
        }
    }

    void runExpiredTimers() {
        std::vector<std::uint64_t> due;
        {
            const std::lock_guard lock(mutex);
            expiryPosted = false;
            const auto now = Clock::now();
            for (auto it = schedule.begin(); it != schedule.end() && it->first <= now; ++it)
                due.push_back(it->second);
        }
        for (const std::uint64_t id : due) {
            {
                const std::lock_guard lock(mutex);
                if (!armed.contains(id))
                    continue; // stopped by an earlier task of this round
                disarmLocked(id);
            }
            const auto it = timerTasks.find(id);
            if (it == timerTasks.end())
                continue;
            // A copy: the task may destroy its own timer.
            app::Task task = *it->second;
            app::runGuarded(task);
        }
        ::SetEvent(changed);
    }

    // The timer thread: waits for the earliest deadline, then posts the expiry to the UI thread.
    void waitForDeadlines() {
        bool raised = false;
        for (;;) {
            std::optional<Clock::time_point> next;
            bool anyArmed = false;
            {
                const std::lock_guard lock(mutex);
                if (stopping)
                    break;
                anyArmed = !armed.empty();
                if (!schedule.empty() && !expiryPosted)
                    next = schedule.begin()->first;
            }
            if (!highResolution && anyArmed != raised) {
                raised = anyArmed;
                if (raised)
                    ::timeBeginPeriod(1);
                else
                    ::timeEndPeriod(1);
            }
            if (!next) {
                ::WaitForSingleObject(changed, INFINITE);
                continue;
            }
            const auto left = *next - Clock::now();
            if (left <= Clock::duration::zero()) {
                {
                    const std::lock_guard lock(mutex);
                    expiryPosted = true;
                }
                ::PostMessageW(window, kTimerMessage, 0, 0);
                continue;
            }
            // Relative due times are negative, in units of 100 ns.
            LARGE_INTEGER due;
            due.QuadPart = -std::max<std::int64_t>(
                1, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100);
            ::SetWaitableTimer(waitable, &due, 0, nullptr, nullptr, FALSE);
            const HANDLE handles[] = {changed, waitable};
            ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        }
        if (raised)
            ::timeEndPeriod(1);
    }
};

namespace {

LRESULT CALLBACK loopWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* state = reinterpret_cast<Win32UiLoop::State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state && message == kTaskMessage) {
        state->runTasks();
        return 0;
    }
    if (state && message == kTimerMessage) {
        state->runExpiredTimers();
        return 0;
    }
    return ::DefWindowProcW(window, message, w, l);
}

} // namespace

class Win32UiLoop::LoopTimer : public app::Timer {
public:
    LoopTimer(std::shared_ptr<State> state, app::Task task)
        : state_(std::move(state)), task_(std::move(task)) {
        id_ = state_->nextTimerId++;
        state_->timerTasks[id_] = &task_;
    }
    ~LoopTimer() override {
        stop();
        state_->timerTasks.erase(id_);
    }
    void start(int ms) override {
        {
            const std::lock_guard lock(state_->mutex);
            state_->disarmLocked(id_);
            const auto due = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
            state_->armed[id_] = due;
            state_->schedule.emplace(due, id_);
        }
        ::SetEvent(state_->changed);
    }
    void stop() override {
        bool was = false;
        {
            const std::lock_guard lock(state_->mutex);
            was = state_->armed.contains(id_);
            state_->disarmLocked(id_);
        }
        if (was)
            ::SetEvent(state_->changed);
    }
    bool active() const override {
        const std::lock_guard lock(state_->mutex);
        return state_->armed.contains(id_);
    }

private:
    std::shared_ptr<State> state_;
    app::Task task_;
    std::uint64_t id_ = 0;
};

Win32UiLoop::Win32UiLoop() : state_(std::make_shared<State>()) {
    registerWindowClass();
    state_->window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowLongPtrW(state_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state_.get()));
    state_->waitable =
        ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    state_->highResolution = state_->waitable != nullptr;
    if (!state_->waitable)
        state_->waitable = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    State* s = state_.get();
    state_->timerThread = std::thread([s] { s->waitForDeadlines(); });
}

Win32UiLoop::~Win32UiLoop() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    ::SetEvent(state_->changed);
    state_->timerThread.join();
    ::SetWindowLongPtrW(state_->window, GWLP_USERDATA, 0);
    ::DestroyWindow(state_->window);
}

void Win32UiLoop::post(app::Task task) {
    {
        const std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    // One message may run several tasks; a task whose message could not be posted runs with the next.
    ::PostMessageW(state_->window, kTaskMessage, 0, 0);
}

std::unique_ptr<app::Timer> Win32UiLoop::makeTimer(app::Task task) {
    return std::make_unique<LoopTimer>(state_, std::move(task));
}

bool Win32UiLoop::onUiThread() const {
    return ::GetCurrentThreadId() == state_->uiThread;
}

bool Win32UiLoop::highResolutionTimers() const {
    return state_->highResolution;
}

bool Win32UiLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                      MWMO_INPUTAVAILABLE);
        if (!pumpWaiting())
            break;
    }
    return done();
}

} // namespace velsa::win32
