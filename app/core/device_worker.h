#pragma once
// The one device object and the thread its work runs on. Every device operation of the windows
// goes through here: one at a time, in the order asked, off the UI thread, with its result handed
// back on the UI thread. The UI thread never touches the device object itself.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/core/ui_loop.h"
#include "device/device.h"

namespace velsa::app {

class DeviceWorker {
public:
    using Factory = std::function<std::unique_ptr<B220_Device>()>;
    using Job = std::function<void(B220_Device&)>;

    // Creates the first device object at once (the thread with the first work); the factory makes
    // every later one.
    DeviceWorker(UiLoop& ui, Factory factory);
    // Lets the running job end (its result is dropped; queued jobs are not started), then stops.
    ~DeviceWorker();

    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;

    // UI thread. `job` runs on the worker with the device object; then `done`, if any, runs on the
    // UI thread. An exception from the job is thrown again on the UI thread in done's place.
    void run(Job job, Task done = {});
    // The same with a result: done(job(device)).
    template <class R, class JobFn, class DoneFn> void call(JobFn job, DoneFn done);

    // UI thread. A new device object from the factory, made after the work already asked for.
    void replaceDevice();

    // Worker thread, inside a job that takes long (an update's transfer): runs the work asked for
    // since, in order, so that it is done between two of the job's steps; true when there was any.
    // The device object may have been replaced by it: the job goes on with jobDevice().
    bool runQueued();
    B220_Device& jobDevice() { return *device_; }
    // Worker thread, inside a job: runs `task` on the UI thread, before the job's `done`, unless the
    // worker has gone by then.
    void postToUi(Task task);

    // UI thread: work asked for whose `done` has not run yet.
    bool busy() const { return pending_ > 0; }
    // UI thread: keeps the UI loop going until nothing is pending; false when `limit` passed first.
    bool waitIdle(std::chrono::milliseconds limit);

    // The device object while nothing is pending (tests set time-outs on it). UI thread only.
    B220_Device& idleDevice();

private:
    struct Shared;
    void loop();

    UiLoop& ui_;
    Factory factory_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<B220_Device> device_;
    int pending_ = 0;
    std::thread thread_;
};

template <class R, class JobFn, class DoneFn> void DeviceWorker::call(JobFn job, DoneFn done) {
    auto result = std::make_shared<std::optional<R>>();
    run([job = std::move(job), result](B220_Device& device) mutable { result->emplace(job(device)); },
        [done = std::move(done), result]() mutable { done(std::move(**result)); });
}

} // namespace velsa::app
