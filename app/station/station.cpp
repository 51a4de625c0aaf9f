#include "app/station/station.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/station/station_texts.h"
#include "device/device.h"
#include "device/result_text.h"
#include "params/parameter_list.h"
#include "params/settings_diff.h"
#include "params/settings_file.h"
#include "params/validation.h"
#include "platform/dialogs.h"
#include "platform/station_io.h"
#include "platform/text_codec.h"
#include "platform/utf8.h"
#include "safety/backups.h"
#include "safety/verify.h"
#include "updates/images.h"
#include "updates/upload.h"

namespace velsa::app::station {

const char* stepWord(Step step) {
    switch (step) {
    case Step::Identify:
        return "identify";
    case Step::Backup:
        return "backup";
    case Step::Firmware:
        return "firmware";
    case Step::Sound:
        return "sound";
    case Step::Settings:
        return "settings";
    case Step::Verify:
        return "verify";
    }
    return "";
}

const char* resultWord(Result result) {
    switch (result) {
    case Result::Done:
        return "done";
    case Result::AlreadyDone:
        return "already done";
    case Result::Failed:
        return "failed";
    }
    return "";
}

const char* partWord(Part part) {
    switch (part) {
    case Part::Skipped:
        return "skipped";
    case Part::Updated:
        return "updated";
    case Part::Failed:
        return "failed";
    }
    return "";
}

const char* eventWord(StationEvent::Kind kind) {
    switch (kind) {
    case StationEvent::Kind::Started:
        return "started";
    case StationEvent::Kind::Step:
        return "step";
    case StationEvent::Kind::Progress:
        return "progress";
    case StationEvent::Kind::Finished:
        return "finished";
    }
    return "";
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// A settings text as long as one Settings message can carry (its 16-bit length counts the NUL).
constexpr std::size_t kMaxSendableText = 65534;
// Progress events of one port at most this often (and always at the end of a transfer).
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

std::string utf8(const std::string& cp1251) {
    return platform::cp1251ToUtf8(cp1251);
}

// Ends a run: the step it failed at and why.
struct RunFailed {
    Step step;
    std::string reason;
};

} // namespace

struct Station::Impl {
    Impl(UiLoop& l, StationView& v, platform::PortMonitor::Catalogue c,
         std::unique_ptr<platform::PortEventSource> e)
        : loop(l), view(v), catalogue(std::move(c)), events(std::move(e)) {}

    UiLoop& loop;
    StationView& view;
    platform::PortMonitor::Catalogue catalogue;
    std::unique_ptr<platform::PortEventSource> events;

    // Set at start, read-only afterwards.
    StationOptions options;
    std::vector<params::SettingsEntry> templateEntries; // cp1251
    updates::FirmwareImage firmware;
    std::vector<std::uint8_t> sound;
    std::filesystem::path backupFolder;

    std::mutex reportMutex;
    platform::AppendFile report;

    // Shared by the watcher, the runs and the UI thread.
    struct Seen {
        std::string identity;
    };
    struct RunThread {
        std::thread thread;
        bool finished = false;
    };
    std::mutex mutex;
    std::condition_variable aborted;
    bool stopRequested = false;
    bool quit = false;
    std::atomic<bool> abort{false};
    std::map<std::string, Seen> present; // ports seen and not gone since
    std::deque<std::string> queue;       // waiting for a free place (--jobs)
    int active = 0;
    int finishedRuns = 0;
    std::set<std::uint32_t> doneSerials;
    std::set<std::string> busy; // ports with a run going
    std::list<RunThread> runs;
    std::thread watcher;
    platform::EventWait wake;

    // The UI thread's own.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    bool startedFlag = false;
    bool endedFlag = false;
    int stopCalls = 0;
    std::vector<PortRow> rows;
    StationSummary summary;

    // Any thread: hands a task to the UI thread, dropped when the station is gone by then.
    void post(std::function<void()> task) {
        loop.post([alive = alive, task = std::move(task)] {
            if (*alive)
                task();
        });
    }
    void emit(StationEvent event) {
        post([this, event = std::move(event)] { deliver(event); });
    }

    // UI thread.
    void deliver(const StationEvent& e);
    void watch();
    void scan();
    void startQueued(std::unique_lock<std::mutex>& lock);
    void run(const std::string& port, RunThread* self);
    void execute(const std::string& port, RunRecord& record, B220_Device& device, std::string& serial);
    void upload(const std::string& port, const std::string& serial, Step step, updates::Upload& upload,
                B220_Device& device, std::chrono::milliseconds pace);
    void writeReport(const RunRecord& record);
    // A begun update puts the device's default reply time-out back; a shorter one asked for stays.
    void keepReplyTimeout(B220_Device& device) const {
        if (options.replyTimeout)
            device.setReplyTimeout(static_cast<std::uint32_t>(options.replyTimeout->count()));
    }
    std::optional<StartError> prepare(const StationOptions& o);
};

void Station::Impl::deliver(const StationEvent& e) {
    auto row = std::find_if(rows.begin(), rows.end(), [&](const PortRow& r) { return r.port == e.port; });
    if (row == rows.end()) {
        rows.push_back({});
        row = rows.end() - 1;
        row->port = e.port;
    }
    if (!e.serial.empty())
        row->serial = e.serial;
    switch (e.kind) {
    case StationEvent::Kind::Started:
        row->serial = e.serial;
        row->step = stepCaption(Step::Identify);
        row->stepWord = stepWord(Step::Identify);
        row->percent = -1;
        row->result.clear();
        row->resultWord.clear();
        row->reasonText.clear();
        row->running = true;
        break;
    case StationEvent::Kind::Step:
        row->step = stepCaption(e.step);
        row->stepWord = stepWord(e.step);
        row->percent = -1;
        break;
    case StationEvent::Kind::Progress:
        row->percent = e.percent;
        break;
    case StationEvent::Kind::Finished:
        row->running = false;
        row->percent = -1;
        row->step.clear();
        row->stepWord.clear();
        row->result = resultCaption(e.result);
        row->resultWord = resultWord(e.result);
        if (e.result == Result::Failed) {
            row->reasonText = std::string(stepWord(e.step)) + ": " + e.reason;
            row->result += std::string(": ") + stepCaption(e.step) + ": " + e.reason;
            ++summary.failed;
        } else if (e.result == Result::AlreadyDone) {
            ++summary.alreadyDone;
        } else {
            ++summary.done;
        }
        break;
    }
    view.stationEvent(e);
}

std::optional<StartError> Station::Impl::prepare(const StationOptions& o) {
    options = o;
    StartError error;
    if (o.jobs < 0) {
        error.kind = StartError::Kind::Usage;
        error.lines.push_back("--jobs: " + std::to_string(o.jobs) + " is not a number of runs (1 or more)");
        return error;
    }
    if (o.once < 0) {
        error.kind = StartError::Kind::Usage;
        error.lines.push_back("--once: " + std::to_string(o.once) + " is not a number of runs (1 or more)");
        return error;
    }
    if (!o.settingsTemplate.empty()) {
        std::string text;
        if (auto status = params::readSettingsFile(platform::pathFromUtf8(o.settingsTemplate), text);
            !status) {
            error.lines.push_back(
                (status.notSettingsText ? o.settingsTemplate : "cannot read " + o.settingsTemplate) + ": " +
                status.reason);
            return error;
        }
        params::ParameterList list;
        if (!list.loadError().empty()) {
            error.lines.push_back("the parameter description could not be loaded: " + list.loadError());
            return error;
        }
        templateEntries = params::settingsTextEntries(text);
        for (const auto& entry : templateEntries) {
            const std::string where = o.settingsTemplate + ":" + std::to_string(entry.line) + ": ";
            if (!entry.hasValue) {
                error.lines.push_back(where + "\"" + utf8(entry.key) + "\" is no KEY=VALUE line");
                continue;
            }
            const params::Parameter* p = list.parameterAt(list.indexOfKey(entry.key));
            if (!p) {
                error.lines.push_back(where + utf8(entry.key) + ": unknown key");
                continue;
            }
            if (auto message = params::checkSettingValue(list, *p, entry.value))
                error.lines.push_back(where + utf8(entry.key) + ": " + utf8(*message));
        }
        if (templateEntries.empty())
            error.lines.push_back(o.settingsTemplate + ": no KEY=VALUE line: the template sets nothing");
        if (!error.lines.empty())
            return error;
    }
    if (o.firmware) {
        std::span<const std::uint8_t> bytes = o.firmwareImage.empty()
                                                  ? updates::builtInFirmware()
                                                  : std::span<const std::uint8_t>(o.firmwareImage);
        std::string problem;
        auto image = updates::makeFirmwareImage(bytes, &problem);
        if (!image) {
            error.lines.push_back("firmware image: " + problem);
            return error;
        }
        firmware = std::move(*image);
    }
    if (o.sound) {
        std::span<const std::uint8_t> bytes =
            o.soundImage.empty() ? updates::builtInSound() : std::span<const std::uint8_t>(o.soundImage);
        if (bytes.size() < updates::kSoundHeaderSize) {
            error.lines.push_back("sound image: missing its header");
            return error;
        }
        if (!o.soundImage.empty()) {
            if (auto problem = updates::checkSoundImage(bytes)) {
                error.lines.push_back("sound image: " + *problem);
                return error;
            }
        }
        sound.assign(bytes.begin(), bytes.end());
    }
    backupFolder = o.backupFolder.empty() ? safety::backupFolder() : o.backupFolder;
    if (backupFolder.empty()) {
        error.lines.push_back("no folder for the settings backups (no home folder is known)");
        return error;
    }
    if (!o.report.empty()) {
        if (auto reason = report.open(o.report); !reason.empty()) {
            error.lines.push_back("cannot write the report " + o.report + ": " + reason);
            return error;
        }
        if (report.wasEmpty()) {
            if (auto reason = report.append(reportHeader()); !reason.empty()) {
                error.lines.push_back("cannot write the report " + o.report + ": " + reason);
                return error;
            }
        }
    }
    return std::nullopt;
}

void Station::Impl::watch() {
    for (;;) {
        scan();
        {
            std::unique_lock lock(mutex);
            // Runs that ended are joined here, off the UI thread.
            for (auto it = runs.begin(); it != runs.end();) {
                if (it->finished) {
                    it->thread.join();
                    it = runs.erase(it);
                } else {
                    ++it;
                }
            }
            startQueued(lock);
            if (quit)
                return;
            if (stopRequested && active == 0 && runs.empty()) {
                post([this] {
                    endedFlag = true;
                    view.stationEnded(summary);
                });
                return;
            }
        }
        const int fd = events ? events->descriptor() : -1;
        if (wake.wait(fd, options.relistInterval) == platform::EventWait::Woken::Descriptor)
            events->takeEvents();
    }
}

void Station::Impl::scan() {
    std::vector<std::pair<std::string, std::string>> now; // port, identity
    if (options.patterns.empty()) {
        for (const auto& info : catalogue()) {
            if (!info.present)
                continue;
            now.emplace_back(info.path, platform::portInstance(info.path).value_or(info.description));
        }
    } else {
        for (const auto& port : platform::matchPorts(options.patterns)) {
            if (auto identity = platform::portInstance(port))
                now.emplace_back(port, *identity);
        }
    }
    std::lock_guard lock(mutex);
    for (auto it = present.begin(); it != present.end();) {
        auto found =
            std::find_if(now.begin(), now.end(), [&](const auto& p) { return p.first == it->first; });
        if (found == now.end() || found->second != it->second.identity) {
            // Gone (or replaced): it is taken again when it comes back.
            queue.erase(std::remove(queue.begin(), queue.end(), it->first), queue.end());
            it = present.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [port, identity] : now) {
        if (present.count(port))
            continue;
        present[port] = {identity};
        if (!stopRequested)
            queue.push_back(port);
    }
}

void Station::Impl::startQueued(std::unique_lock<std::mutex>&) {
    for (auto it = queue.begin(); it != queue.end();) {
        if (stopRequested || (options.jobs > 0 && active >= options.jobs))
            return;
        // A port plugged again while its last run still waits on the old device waits for that run.
        if (busy.count(*it)) {
            ++it;
            continue;
        }
        const std::string port = *it;
        it = queue.erase(it);
        ++active;
        busy.insert(port);
        runs.emplace_back();
        RunThread* self = &runs.back();
        self->thread = std::thread([this, port, self] { run(port, self); });
    }
}

void Station::Impl::writeReport(const RunRecord& record) {
    if (options.report.empty())
        return;
    std::string reason;
    {
        std::lock_guard lock(reportMutex);
        reason = report.append(reportLine(record));
    }
    if (!reason.empty())
        post([this, reason] {
            view.reportFailed("cannot write the report " + options.report + ": " + reason);
        });
}

void Station::Impl::run(const std::string& port, RunThread* self) {
    const auto began = SteadyClock::now();
    RunRecord record;
    record.port = port;
    std::string serial;
    StationEvent started;
    started.kind = StationEvent::Kind::Started;
    started.time = std::chrono::system_clock::now();
    started.port = port;
    emit(started);

    // Boxes the port would raise on the way are kept; their texts become the reason.
    platform::KeptDialogs boxes;
    {
        platform::ScopedThreadDialogs keep(boxes);
        B220_Device device(std::make_unique<VCOM_Port>(port));
        if (options.replyTimeout) {
            const auto ms = static_cast<std::uint32_t>(options.replyTimeout->count());
            device.setReplyTimeout(ms);
            device.setBeginUpdateTimeouts(ms, ms);
        }
        try {
            execute(port, record, device, serial);
        } catch (const RunFailed& failed) {
            record.result = Result::Failed;
            record.failedStep = failed.step;
            record.reason = failed.reason;
            for (const auto& box : boxes.kept())
                record.reason += " (" + box.caption + ": " + box.text + ")";
            if (failed.step == Step::Firmware)
                record.firmware = Part::Failed;
            else if (failed.step == Step::Sound)
                record.sound = Part::Failed;
            else if (failed.step == Step::Settings ||
                     (failed.step == Step::Verify && !templateEntries.empty()))
                record.settings = Part::Failed;
        }
        device.close();
    }
    record.serial = serial;
    record.time = std::chrono::system_clock::now();
    record.seconds = std::chrono::duration<double>(SteadyClock::now() - began).count();
    if (record.result == Result::Done) {
        std::lock_guard lock(mutex);
        doneSerials.insert(static_cast<std::uint32_t>(std::stoul(serial)));
    }
    writeReport(record);

    StationEvent finished;
    finished.kind = StationEvent::Kind::Finished;
    finished.time = record.time;
    finished.port = port;
    finished.serial = serial;
    finished.result = record.result;
    if (record.failedStep)
        finished.step = *record.failedStep;
    finished.reason = record.reason;
    // The record right after its event, in one task: a view that saw the one has the other.
    post([this, finished, record] {
        deliver(finished);
        view.runRecorded(record);
    });

    std::lock_guard lock(mutex);
    --active;
    busy.erase(port);
    ++finishedRuns;
    if (options.once > 0 && finishedRuns >= options.once) {
        stopRequested = true;
        queue.clear();
    }
    self->finished = true;
    wake.wake();
}

void Station::Impl::execute(const std::string& port, RunRecord& record, B220_Device& device,
                            std::string& serial) {
    auto step = [&](Step s) {
        StationEvent e;
        e.kind = StationEvent::Kind::Step;
        e.time = std::chrono::system_clock::now();
        e.port = port;
        e.serial = serial;
        e.step = s;
        emit(e);
    };
    auto check = [&](Step s, int result, const std::string& what) {
        if (result == kResultOk)
            return;
        std::string reason =
            device::describeResult(result, port, result == kResultNoPort ? device.port->lastError() : 0);
        throw RunFailed{s, what.empty() ? reason : what + ": " + reason};
    };
    auto stopped = [&](Step s) {
        if (abort)
            throw RunFailed{s, "stopped"};
    };

    step(Step::Identify);
    std::uint32_t id = 0;
    check(Step::Identify, device.readIdInfo(id), {});
    serial = std::to_string(id);
    std::string versionText;
    check(Step::Identify, device.readVersion(versionText), "the version request");
    VersionRecord version{};
    device.parseVersionInfo(version, versionText);
    record.type = utf8(shownDeviceType(version.type));
    record.versionBefore = utf8(version.version);
    record.versionAfter = record.versionBefore;
    {
        std::lock_guard lock(mutex);
        if (doneSerials.count(id) && !options.again) {
            record.result = Result::AlreadyDone;
            return;
        }
    }

    stopped(Step::Backup);
    step(Step::Backup);
    params::ParameterList description;
    const auto backup = safety::backupSettings(device, description, backupFolder);
    switch (backup.kind) {
    case safety::BackupOutcome::Kind::Saved:
        record.backup = platform::utf8FromPath(backup.path);
        break;
    case safety::BackupOutcome::Kind::ReadFailed:
        check(Step::Backup, backup.result, "reading the settings");
        break;
    case safety::BackupOutcome::Kind::WriteFailed:
        // Nothing is changed on a controller whose settings could not be kept.
        throw RunFailed{Step::Backup,
                        "cannot write in " + platform::utf8FromPath(backup.path) + ": " + backup.reason};
    }
    if (backup.serial != id)
        throw RunFailed{Step::Backup, "another controller answered (serial number " +
                                          std::to_string(backup.serial) + " after " + serial + ")"};

    if (options.firmware) {
        stopped(Step::Firmware);
        step(Step::Firmware);
        if (options.force || !updates::controllerUpToDate(version, firmware)) {
            {
                std::lock_guard lock(mutex);
                if (stopRequested)
                    throw RunFailed{Step::Firmware, "stopped before the update began"};
            }
            check(Step::Firmware, device.beginFirmwareUpdate(), "the controller did not begin the update");
            keepReplyTimeout(device);
            auto up = updates::Upload::firmware(firmware);
            upload(port, serial, Step::Firmware, up, device, options.firmwarePace);
            record.firmware = Part::Updated;
            record.versionAfter = utf8(firmware.info.version);
        }
    }

    if (options.sound) {
        stopped(Step::Sound);
        step(Step::Sound);
        {
            std::lock_guard lock(mutex);
            if (stopRequested)
                throw RunFailed{Step::Sound, "stopped before the update began"};
        }
        check(Step::Sound, device.beginWaveUpdate(), "the controller did not begin the update");
        keepReplyTimeout(device);
        auto up = updates::Upload::sound(sound);
        upload(port, serial, Step::Sound, up, device, options.soundPace);
        record.sound = Part::Updated;
    }

    std::string written;
    if (!templateEntries.empty()) {
        stopped(Step::Settings);
        step(Step::Settings);
        std::string current;
        check(Step::Settings, device.readSettings(current), "reading the settings");
        params::ParameterList list;
        list.parseSettingsText(current);
        // Keys the template does not name keep the controller's value.
        for (const auto& entry : templateEntries)
            list.setValueByKey(entry.key, entry.value);
        written = list.formatSettingsText();
        if (written.size() > kMaxSendableText)
            throw RunFailed{Step::Settings, "the settings text is " + std::to_string(written.size()) +
                                                " bytes long; at most " + std::to_string(kMaxSendableText) +
                                                " can be sent"};
        check(Step::Settings, device.writeSettings(written), "writing the settings");
    }

    stopped(Step::Verify);
    step(Step::Verify);
    std::uint32_t again = 0;
    check(Step::Verify, device.readIdInfo(again), {});
    if (again != id)
        throw RunFailed{Step::Verify, "another controller answered (serial number " + std::to_string(again) +
                                          " after " + serial + ")"};
    if (!templateEntries.empty()) {
        params::ParameterList list;
        const auto outcome = safety::verifyWrittenSettings(device, list, written);
        if (outcome.readFailed())
            check(Step::Verify, outcome.readResult, "reading the settings back");
        if (!outcome.differences.empty()) {
            std::string reason;
            for (const auto& d : outcome.differences) {
                const params::Parameter& p = *list.parameterAt(d.index);
                if (!reason.empty())
                    reason += "; ";
                reason += utf8(d.key) + ": written \"" + utf8(params::shownValue(list, p, d.left)) +
                          "\", the controller has \"" + utf8(params::shownValue(list, p, d.right)) + "\"";
            }
            throw RunFailed{Step::Verify, reason};
        }
        record.settings = Part::Updated;
    }
    record.result = Result::Done;
}

void Station::Impl::upload(const std::string& port, const std::string& serial, Step step, updates::Upload& up,
                           B220_Device& device, std::chrono::milliseconds pace) {
    auto lastProgress = SteadyClock::now() - kProgressInterval;
    int lastPercent = -1;
    auto progress = [&](int percent) {
        const auto now = SteadyClock::now();
        if (percent == lastPercent || (percent < 100 && now - lastProgress < kProgressInterval))
            return;
        lastProgress = now;
        lastPercent = percent;
        StationEvent e;
        e.kind = StationEvent::Kind::Progress;
        e.time = std::chrono::system_clock::now();
        e.port = port;
        e.serial = serial;
        e.step = step;
        e.percent = percent;
        emit(e);
    };
    const std::string what = step == Step::Firmware ? "firmware" : "sound data";
    progress(0);
    while (!up.finished()) {
        if (abort)
            throw RunFailed{step, "stopped after " + std::to_string(up.fragmentsSent()) + " of " +
                                      std::to_string(up.fragmentCount()) +
                                      " fragments; the unit may be left without " + what};
        const auto r = up.step(device);
        switch (r.step) {
        case updates::Upload::Step::FragmentSent:
            progress(static_cast<int>(up.fragmentsSent() * 99LL / up.fragmentCount()));
            if (!up.allSent()) {
                std::unique_lock lock(mutex);
                aborted.wait_for(lock, pace, [this] { return abort.load(); });
            }
            break;
        case updates::Upload::Step::FragmentFailed:
            throw RunFailed{
                step, "fragment " + std::to_string(up.fragmentsSent() + 1) + " of " +
                          std::to_string(up.fragmentCount()) + " at offset " + std::to_string(up.cursor()) +
                          ": " +
                          device::describeResult(r.result, port,
                                                 r.result == kResultNoPort ? device.port->lastError() : 0) +
                          "; the update is incomplete"};
        case updates::Upload::Step::CommitFailed:
            throw RunFailed{step, "the controller did not confirm the update's length and CRC (" +
                                      device::describeResult(r.result, port, 0) + ")"};
        case updates::Upload::Step::Committed:
            progress(100);
            break;
        }
    }
}

Station::Station(UiLoop& loop, StationView& view, platform::PortMonitor::Catalogue catalogue,
                 std::unique_ptr<platform::PortEventSource> events)
    : impl_(std::make_unique<Impl>(loop, view, std::move(catalogue), std::move(events))) {}

Station::~Station() {
    *impl_->alive = false;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->quit = true;
        impl_->stopRequested = true;
        impl_->abort = true;
        impl_->queue.clear();
    }
    impl_->aborted.notify_all();
    impl_->wake.wake();
    if (impl_->watcher.joinable())
        impl_->watcher.join();
    for (auto& r : impl_->runs)
        r.thread.join();
}

std::optional<StartError> Station::start(const StationOptions& options) {
    if (impl_->startedFlag) {
        StartError e;
        e.kind = StartError::Kind::Usage;
        e.lines.push_back("the station is already started");
        return e;
    }
    if (auto error = impl_->prepare(options))
        return error;
    impl_->startedFlag = true;
    impl_->watcher = std::thread([this] { impl_->watch(); });
    return std::nullopt;
}

void Station::stop() {
    if (!impl_->startedFlag)
        return;
    ++impl_->stopCalls;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopRequested = true;
        impl_->queue.clear();
        if (impl_->stopCalls > 1)
            impl_->abort = true;
    }
    impl_->aborted.notify_all();
    impl_->wake.wake();
}

bool Station::stopping() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stopRequested;
}

bool Station::running() const {
    return impl_->startedFlag && !impl_->endedFlag;
}

bool Station::ended() const {
    return impl_->endedFlag;
}

StationSummary Station::summary() const {
    return impl_->summary;
}

const StationOptions& Station::options() const {
    return impl_->options;
}

std::vector<PortRow> Station::rows() const {
    return impl_->rows;
}

platform::PortEventSource* Station::events() const {
    return impl_->events.get();
}

void Station::eventsReady() {
    impl_->wake.wake();
}

} // namespace velsa::app::station
