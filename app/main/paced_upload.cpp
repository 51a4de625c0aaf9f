#include "app/main/paced_upload.h"

#include <utility>

#include "platform/precise_wait.h"

namespace velsa::app {

using updates::Upload;

PacedUpload::PacedUpload(Upload upload, std::chrono::milliseconds pace, Progress progress)
    : upload_(std::move(upload)), pace_(pace), progressMaximum_(upload_.progressMaximum()),
      progress_(std::move(progress)) {}

std::shared_ptr<PacedUpload> PacedUpload::start(DeviceWorker& worker, Upload upload,
                                                std::chrono::milliseconds pace, Progress progress,
                                                Done done) {
    auto self = std::make_shared<PacedUpload>(std::move(upload), pace, std::move(progress));
    worker.call<Outcome>([self, &worker](B220_Device&) { return self->run(worker); },
                         [self, done = std::move(done)](const Outcome& o) { done(self, o); });
    return self;
}

PacedUpload::Outcome PacedUpload::run(DeviceWorker& worker) {
    Outcome o;
    for (;;) {
        if (stop_) {
            o.stopped = true;
            return o;
        }
        o.last = upload_.step(worker.jobDevice());
        auto replied = std::chrono::steady_clock::now();
        o.fragmentsSent = upload_.fragmentsSent();
        if (o.last.step != Upload::Step::FragmentSent)
            return o;
        report(worker, o.fragmentsSent);
        // What was asked meanwhile goes between this fragment and the next, the wait after its reply.
        if (worker.runQueued())
            replied = std::chrono::steady_clock::now();
        if (stop_) {
            o.stopped = true;
            return o;
        }
        platform::sleepUntil(replied + pace_);
    }
}

void PacedUpload::report(DeviceWorker& worker, int fragmentsSent) {
    sent_ = fragmentsSent;
    const auto now = std::chrono::steady_clock::now();
    // One report on its way at a time, and none sooner than a person would see the difference.
    if (now - lastReport_ < kProgressInterval || reportPosted_.exchange(true))
        return;
    lastReport_ = now;
    worker.postToUi([self = shared_from_this()] {
        self->reportPosted_ = false;
        if (!self->stop_ && self->progress_)
            self->progress_(self->sent_);
    });
}

} // namespace velsa::app
