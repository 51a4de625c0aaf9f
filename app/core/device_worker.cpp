#include "app/core/device_worker.h"

#include <utility>

namespace velsa::app {

// What the worker thread and the tasks it posts share; outlives the worker object, so a result
// posted just before the worker went away finds it gone and is dropped.
struct DeviceWorker::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    bool stopping = false;
    bool finished = false; // the thread has left its loop
    bool alive = true;     // UI thread only
};

DeviceWorker::DeviceWorker(UiLoop& ui, Factory factory)
    : ui_(ui), factory_(std::move(factory)), shared_(std::make_shared<Shared>()), device_(factory_()) {
    CurrentDevice = device_.get();
}

DeviceWorker::~DeviceWorker() {
    // Results still on their way are dropped from here on.
    shared_->alive = false;
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->queue.clear();
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
    if (!thread_.joinable()) {
        // Never asked for anything: no thread was started.
        if (CurrentDevice == device_.get())
            CurrentDevice = nullptr;
        return;
    }
    // A running job may be waiting for a box that only the UI thread can show: keep the loop going
    // until the worker has ended (every job ends within its device time-out).
    ui_.runUntil(
        [this] {
            const std::lock_guard lock(shared_->mutex);
            return shared_->finished;
        },
        std::chrono::minutes(1));
    thread_.join();
    if (CurrentDevice == device_.get())
        CurrentDevice = nullptr;
}

void DeviceWorker::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(shared_->mutex);
            shared_->wake.wait(lock, [&] { return shared_->stopping || !shared_->queue.empty(); });
            if (shared_->queue.empty()) {
                shared_->finished = true;
                lock.unlock();
                ui_.post([] {}); // wakes a loop waiting for the end
                return;
            }
            job = std::move(shared_->queue.front());
            shared_->queue.pop_front();
        }
        job(*device_);
    }
}

void DeviceWorker::run(Job job, Task done) {
    ++pending_;
    auto shared = shared_;
    Job wrapped = [this, shared, job = std::move(job), done = std::move(done)](B220_Device& device) mutable {
        std::exception_ptr failure;
        try {
            job(device);
        } catch (...) {
            failure = std::current_exception();
        }
        ui_.post([this, shared, done = std::move(done), failure]() mutable {
            if (!shared->alive)
                return;
            --pending_;
            if (failure)
                std::rethrow_exception(failure);
            if (done)
                done();
        });
    };
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back(std::move(wrapped));
    }
    // The thread comes with the first work: a window that is never asked for any starts none, and
    // one that is starts it after it has shown itself (a thread costs tens of ms under Wine).
    if (!thread_.joinable())
        thread_ = std::thread([this] { loop(); });
    shared_->wake.notify_all();
}

bool DeviceWorker::runQueued() {
    bool any = false;
    for (;;) {
        Job job;
        {
            const std::lock_guard lock(shared_->mutex);
            if (shared_->stopping || shared_->queue.empty())
                return any;
            job = std::move(shared_->queue.front());
            shared_->queue.pop_front();
        }
        job(*device_);
        any = true;
    }
}

void DeviceWorker::postToUi(Task task) {
    ui_.post([shared = shared_, task = std::move(task)] {
        if (shared->alive)
            task();
    });
}

void DeviceWorker::replaceDevice() {
    // Made now, so that it reads the port stored for this change: by the worker's turn a later
    // change may be stored, and work asked for in between must go to this port.
    auto next = std::make_shared<std::unique_ptr<B220_Device>>(factory_());
    run([this, next](B220_Device&) {
        device_ = std::move(*next);
        CurrentDevice = device_.get();
    });
}

bool DeviceWorker::waitIdle(std::chrono::milliseconds limit) {
    return ui_.runUntil([this] { return pending_ == 0; }, limit);
}

B220_Device& DeviceWorker::idleDevice() {
    return *device_;
}

} // namespace velsa::app
