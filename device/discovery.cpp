// Detection: every candidate is asked at once, each on its own thread with its own device object,
// and the answer is the one the scan in order would have given.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "device/device.h"
#include "platform/dialogs.h"
#include "platform/port_catalogue.h"
#include "platform/port_store.h"
#include "platform/serial_handle.h"
#include "platform/text_codec.h"

using velsa::platform::Buttons;
using velsa::platform::Clock;

namespace {

// How soon a cancelled probe notices while it waits on a silent port.
constexpr std::chrono::milliseconds kCancelCheck{50};

// Once the scan no longer needs a probe (an earlier candidate answered), its waits end at once.
class Cancellation {
public:
    void cancel() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        flag_.store(true);
        wake_.notify_all();
    }
    bool cancelled() const { return flag_.load(); }
    void sleepFor(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, d, [this] { return cancelled_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    std::atomic<bool> flag_{false};
};

// The probe's clock: the real one until the probe is cancelled; from then on every reading lies a
// day past the one before, so that any deadline, whenever it was set, has passed.
class ProbeTime : public velsa::platform::TimeSource {
public:
    explicit ProbeTime(Cancellation& c) : cancel_(c) {}
    Clock::time_point now() override {
        if (!cancel_.cancelled())
            return Clock::now();
        last_ = std::max(last_, Clock::now()) + std::chrono::hours(24);
        return last_;
    }
    void sleepFor(std::chrono::milliseconds d) override { cancel_.sleepFor(d); }

private:
    Cancellation& cancel_;
    Clock::time_point last_{};
};

// The platform's handle, whose wait for a reply is cut into short pieces so a cancelled probe
// stops within one of them.
class ProbeHandle : public velsa::platform::SerialHandle {
public:
    ProbeHandle(std::unique_ptr<velsa::platform::SerialHandle> inner, Cancellation& c)
        : inner_(std::move(inner)), cancel_(c) {}
    bool open(const std::string& devicePath) override { return inner_->open(devicePath); }
    bool isOpen() const override { return inner_->isOpen(); }
    void close() override { inner_->close(); }
    bool getLineSettings(velsa::platform::LineSettings& out) override { return inner_->getLineSettings(out); }
    bool setLineSettings(const velsa::platform::LineSettings& s) override {
        return inner_->setLineSettings(s);
    }
    bool getTimeouts(velsa::platform::Timeouts& out) override { return inner_->getTimeouts(out); }
    bool setTimeouts(const velsa::platform::Timeouts& t) override { return inner_->setTimeouts(t); }
    std::uint32_t pendingInput() override { return inner_->pendingInput(); }
    std::uint32_t pendingOutput() override { return inner_->pendingOutput(); }
    int write(const void* buffer, int n) override { return inner_->write(buffer, n); }
    int read(void* buffer, int n) override { return inner_->read(buffer, n); }
    int error() const override { return inner_->error(); }
    int nativeHandle() const override { return inner_->nativeHandle(); }

    bool waitForInput(std::chrono::milliseconds timeout) override {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (cancel_.cancelled() || left.count() <= 0)
                return false;
            if (inner_->waitForInput(std::min(left, kCancelCheck)))
                return true;
            // A failing wait returns before its time; the inner handle has slept it out already.
        }
    }

private:
    std::unique_ptr<velsa::platform::SerialHandle> inner_;
    Cancellation& cancel_;
};

// One candidate asked on its own thread: the identity, then the version, as the scan asks them.
struct Probe {
    std::string candidate;
    Cancellation cancel;
    velsa::platform::KeptDialogs boxes; // boxes its port raised, shown when the scan reaches it
    bool answered = false;
    std::uint32_t serial = 0;
    std::string versionText;
    std::thread thread;

    void run(std::uint32_t replyTimeout) {
        velsa::platform::ScopedThreadDialogs keepBoxes(boxes);
        ProbeTime time(cancel);
        B220_Device device(std::make_unique<VCOM_Port>(
            candidate, std::make_unique<ProbeHandle>(velsa::platform::makeSerialHandle(), cancel)));
        device.setReplyTimeout(replyTimeout);
        device.setTimeSource(&time);
        std::uint32_t id = 0;
        if (cancel.cancelled() || device.readIdInfo(id) < 0)
            return;
        std::string text;
        if (cancel.cancelled() || device.readVersion(text) < 0)
            return;
        answered = true;
        serial = id;
        versionText = std::move(text);
    }
};

} // namespace

bool B220_Device::findDevice(const void* owner) {
    return findDeviceAmong(velsa::platform::scanCandidates(), owner, nullptr);
}

bool B220_Device::findDeviceAmong(const std::vector<std::string>& candidates, const void* owner,
                                  FoundDevice* found, bool announce) {
    // A port held open from an earlier operation would answer in every candidate's place.
    port->close();

    // The probe is quick (an open and a read of the line state); the exchanges are what wait.
    std::vector<std::unique_ptr<Probe>> probes;
    std::set<std::string> seen;
    for (const std::string& candidate : candidates) {
        const std::string path = velsa::platform::devicePathFor(candidate);
        if (!velsa::platform::probeSerialPort(path))
            continue;
        // A second name of a port already asked: in order it would be reached only when the first
        // had not answered, and it would not answer either. Asking both at once, one would find
        // the port busy.
        if (!seen.insert(velsa::platform::portIdentity(path)).second)
            continue;
        auto probe = std::make_unique<Probe>();
        probe->candidate = candidate;
        probes.push_back(std::move(probe));
    }
    for (auto& probe : probes) {
        try {
            probe->thread = std::thread([p = probe.get(), timeout = replyTimeout_] { p->run(timeout); });
        } catch (const std::system_error&) {
            probe->run(replyTimeout_); // no thread to spare: asked here, in turn
        }
    }

    // In scan order: a candidate counts only when every earlier one has given up, so the boxes its
    // port raised come up then, and the first that answered wins.
    Probe* winner = nullptr;
    for (auto& probe : probes) {
        if (probe->thread.joinable())
            probe->thread.join();
        probe->boxes.showThrough(velsa::platform::dialogs());
        if (probe->answered) {
            winner = probe.get();
            break;
        }
    }
    for (auto& probe : probes)
        probe->cancel.cancel();
    for (auto& probe : probes)
        if (probe->thread.joinable())
            probe->thread.join();

    if (!winner) {
        if (announce)
            velsa::platform::dialogs().show("Устройство не найдено", "Внимание", Buttons::Ok, owner);
        return false;
    }

    const std::string& candidate = winner->candidate;
    setPortName(candidate);
    VersionRecord record;
    parseVersionInfo(record, winner->versionText);
    if (announce) {
        const std::string box = "Порт:\t" + candidate + "\n" + "Тип:\t" +
                                velsa::platform::cp1251ToUtf8(record.type) + "\n" + "Версия:\t" +
                                velsa::platform::cp1251ToUtf8(record.version) + "\n" + "Номер:\t" +
                                std::to_string(winner->serial) + "\n";
        velsa::platform::dialogs().show(box, "Устройство найдено", Buttons::Ok, owner);
    }
    const bool stored = velsa::platform::PortStore::writePort(candidate);
    if (found)
        *found = FoundDevice{candidate, record.type, record.version, winner->serial, stored};
    return true;
}
