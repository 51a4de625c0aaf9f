#pragma once
// An update's transfer at the controller's own pace. The device worker sends each fragment the
// controller's wait after the previous acknowledgement arrived (the commit likewise after the
// last), timed on its own thread: however busy the UI thread is, the pace stays the controller's.
// Work asked for meanwhile is done between two fragments. The UI thread hears of the progress as
// often as a person can see it, not once per fragment.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "app/core/device_worker.h"
#include "updates/upload.h"

namespace velsa::app {

class PacedUpload : public std::enable_shared_from_this<PacedUpload> {
public:
    struct Outcome {
        updates::Upload::StepResult last{updates::Upload::Step::FragmentSent, 0};
        int fragmentsSent = 0;
        bool stopped = false; // stop() came before the upload ended
    };
    using Progress = std::function<void(int fragmentsSent)>;
    using Done = std::function<void(const std::shared_ptr<PacedUpload>&, const Outcome&)>;

    // The progress is reported at most this often.
    static constexpr std::chrono::milliseconds kProgressInterval{16};

    // UI thread. Runs `upload` on the worker from its next step on, `pace` between an
    // acknowledgement and the next step. `progress` runs on the UI thread now and then until the
    // upload ends or is stopped; `done` runs there once it has ended, stopped or not.
    static std::shared_ptr<PacedUpload> start(DeviceWorker& worker, updates::Upload upload,
                                              std::chrono::milliseconds pace, Progress progress, Done done);

    // Any thread: nothing is sent after the step on the wire; no more progress is reported.
    void stop() { stop_ = true; }
    bool stopped() const { return stop_; }
    int progressMaximum() const { return progressMaximum_; }

    PacedUpload(updates::Upload upload, std::chrono::milliseconds pace, Progress progress);

private:
    Outcome run(DeviceWorker& worker);
    void report(DeviceWorker& worker, int fragmentsSent);

    updates::Upload upload_; // the worker's only, once started
    const std::chrono::milliseconds pace_;
    const int progressMaximum_;
    Progress progress_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::atomic<bool> reportPosted_{false};
    std::chrono::steady_clock::time_point lastReport_{}; // worker only
};

} // namespace velsa::app
