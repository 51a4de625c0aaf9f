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
    Reason reason;
};

Reason said(std::string en, std::string ru, std::string brief = {}) {
    return {std::move(en), std::move(ru), std::move(brief)};
}

// How soon a run notices that its unit was pulled out while it waits for a reply.
constexpr std::chrono::milliseconds kLineCheck{50};

// A run's unit pulled out: once its handle saw the line hang up or the device go, every wait of the
// run's device ends at once, so the run fails as unplugged instead of after a reply time-out.
class LineWatch : public platform::TimeSource {
public:
    void lose() {
        {
            std::lock_guard lock(mutex_);
            lostFlag_ = true;
        }
        lost_ = true;
        wake_.notify_all();
    }
    bool lost() const { return lost_; }

    // Once lost, each reading lies a day past the one before, so every deadline has passed.
    platform::Clock::time_point now() override {
        if (!lost_)
            return platform::Clock::now();
        last_ = std::max(last_, platform::Clock::now()) + std::chrono::hours(24);
        return last_;
    }
    void sleepFor(std::chrono::milliseconds d) override {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, d, [this] { return lostFlag_; });
    }

private:
    std::atomic<bool> lost_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool lostFlag_ = false;
    platform::Clock::time_point last_{};
};

// The platform's handle, telling the watch when its line is lost: an open that finds the port gone,
// any call after which the handle says so, and a wait for a reply cut into short pieces (a handle
// that saw a hang-up sleeps out the rest of its wait).
class WatchedHandle : public platform::SerialHandle {
public:
    WatchedHandle(std::unique_ptr<platform::SerialHandle> inner, LineWatch& watch)
        : inner_(std::move(inner)), watch_(watch) {}
    bool open(const std::string& devicePath) override {
        const bool opened = inner_->open(devicePath);
        if (!opened && platform::portGone(inner_->error()))
            watch_.lose();
        return opened;
    }
    bool isOpen() const override { return inner_->isOpen(); }
    void close() override { inner_->close(); }
    bool getLineSettings(platform::LineSettings& out) override { return seen(inner_->getLineSettings(out)); }
    bool setLineSettings(const platform::LineSettings& s) override {
        return seen(inner_->setLineSettings(s));
    }
    bool getTimeouts(platform::Timeouts& out) override { return seen(inner_->getTimeouts(out)); }
    bool setTimeouts(const platform::Timeouts& t) override { return seen(inner_->setTimeouts(t)); }
    std::uint32_t pendingInput() override { return seen(inner_->pendingInput()); }
    std::uint32_t pendingOutput() override { return seen(inner_->pendingOutput()); }
    int write(const void* buffer, int n) override { return seen(inner_->write(buffer, n)); }
    int read(void* buffer, int n) override { return seen(inner_->read(buffer, n)); }
    int error() const override { return inner_->error(); }
    bool lineLost() const override { return inner_->lineLost(); }
    int nativeHandle() const override { return inner_->nativeHandle(); }

    bool waitForInput(std::chrono::milliseconds timeout) override {
        const auto deadline = platform::Clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - platform::Clock::now());
            if (watch_.lost() || left.count() <= 0)
                return false;
            if (seen(inner_->waitForInput(std::min(left, kLineCheck))))
                return true;
        }
    }

private:
    template <class T> T seen(T result) {
        if (inner_->lineLost())
            watch_.lose();
        return result;
    }

    std::unique_ptr<platform::SerialHandle> inner_;
    LineWatch& watch_;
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
    void execute(const std::string& port, RunRecord& record, B220_Device& device, const LineWatch& line,
                 std::string& serial);
    void upload(const std::string& port, const std::string& serial, Step step, updates::Upload& upload,
                B220_Device& device, const LineWatch& line, std::chrono::milliseconds pace);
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
        // In port order, whichever run reports first.
        const auto at = std::find_if(rows.begin(), rows.end(),
                                     [&](const PortRow& r) { return platform::naturalLess(e.port, r.port); });
        row = rows.insert(at, PortRow{});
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
        row->details.clear();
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
            row->result = failedCell(e.step, e.reasonBrief.empty() ? e.reasonRu : e.reasonBrief);
            row->details = failedDetails(e.port, e.step, e.reasonRu);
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
    auto problem = [&error](std::string en, std::string ru) {
        error.lines.push_back(std::move(en));
        error.linesRu.push_back(std::move(ru));
    };
    if (o.jobs < 0) {
        error.kind = StartError::Kind::Usage;
        problem("--jobs: " + std::to_string(o.jobs) + " is not a number of runs (1 or more)",
                ru::notANumberOfRuns("--jobs", o.jobs));
        return error;
    }
    if (o.once < 0) {
        error.kind = StartError::Kind::Usage;
        problem("--once: " + std::to_string(o.once) + " is not a number of runs (1 or more)",
                ru::notANumberOfRuns("--once", o.once));
        return error;
    }
    if (!o.settingsTemplate.empty()) {
        std::string text;
        if (auto status = params::readSettingsFile(platform::pathFromUtf8(o.settingsTemplate), text);
            !status) {
            if (status.notSettingsText)
                problem(o.settingsTemplate + ": " + status.reason,
                        ru::notSettingsText(o.settingsTemplate, status.reason));
            else
                problem("cannot read " + o.settingsTemplate + ": " + status.reason,
                        ru::cannotRead(o.settingsTemplate, status.reason));
            return error;
        }
        params::ParameterList list;
        if (!list.loadError().empty()) {
            problem("the parameter description could not be loaded: " + list.loadError(),
                    ru::descriptionNotLoaded(list.loadError()));
            return error;
        }
        templateEntries = params::settingsTextEntries(text);
        for (const auto& entry : templateEntries) {
            const std::string where = o.settingsTemplate + ":" + std::to_string(entry.line) + ": ";
            if (!entry.hasValue) {
                problem(where + "\"" + utf8(entry.key) + "\" is no KEY=VALUE line",
                        ru::noKeyValueLine(where, utf8(entry.key)));
                continue;
            }
            const params::Parameter* p = list.parameterAt(list.indexOfKey(entry.key));
            if (!p) {
                problem(where + utf8(entry.key) + ": unknown key", ru::unknownKey(where, utf8(entry.key)));
                continue;
            }
            // The editor's message is Russian already.
            if (auto message = params::checkSettingValue(list, *p, entry.value))
                problem(where + utf8(entry.key) + ": " + utf8(*message),
                        where + utf8(entry.key) + ": " + utf8(*message));
        }
        if (templateEntries.empty())
            problem(o.settingsTemplate + ": no KEY=VALUE line: the template sets nothing",
                    ru::templateSetsNothing(o.settingsTemplate));
        if (!error.lines.empty())
            return error;
    }
    if (o.firmware) {
        std::span<const std::uint8_t> bytes = o.firmwareImage.empty()
                                                  ? updates::builtInFirmware()
                                                  : std::span<const std::uint8_t>(o.firmwareImage);
        std::string why;
        auto image = updates::makeFirmwareImage(bytes, &why);
        if (!image) {
            problem("firmware image: " + why, ru::badFirmwareImage(why));
            return error;
        }
        firmware = std::move(*image);
    }
    if (o.sound) {
        std::span<const std::uint8_t> bytes =
            o.soundImage.empty() ? updates::builtInSound() : std::span<const std::uint8_t>(o.soundImage);
        if (bytes.size() < updates::kSoundHeaderSize) {
            problem("sound image: missing its header", ru::badSoundImage("нет заголовка"));
            return error;
        }
        if (!o.soundImage.empty()) {
            if (auto why = updates::checkSoundImage(bytes)) {
                problem("sound image: " + *why, ru::badSoundImage(*why));
                return error;
            }
        }
        sound.assign(bytes.begin(), bytes.end());
    }
    backupFolder = o.backupFolder.empty() ? safety::backupFolder() : o.backupFolder;
    if (backupFolder.empty()) {
        problem("no folder for the settings backups (no home folder is known)", ru::kNoBackupFolder);
        return error;
    }
    if (!o.report.empty()) {
        std::string reason = report.open(o.report);
        if (reason.empty() && report.wasEmpty())
            reason = report.append(reportHeader());
        if (!reason.empty()) {
            problem("cannot write the report " + o.report + ": " + reason,
                    ru::reportNotWritten(o.report, reason));
            return error;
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
            // Only USB ports: a PC's built-in serial ports are no controllers, and one that never
            // answers would fail a run after every time-out.
            if (!info.present || !info.vid)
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
            view.reportFailed(said("cannot write the report " + options.report + ": " + reason,
                                   ru::reportNotAppended(options.report, reason)));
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
    Reason why;
    {
        platform::ScopedThreadDialogs keep(boxes);
        LineWatch line;
        B220_Device device(std::make_unique<VCOM_Port>(
            port, std::make_unique<WatchedHandle>(platform::makeSerialHandle(), line)));
        device.setTimeSource(&line);
        if (options.replyTimeout) {
            const auto ms = static_cast<std::uint32_t>(options.replyTimeout->count());
            device.setReplyTimeout(ms);
            device.setBeginUpdateTimeouts(ms, ms);
        }
        try {
            execute(port, record, device, line, serial);
        } catch (const RunFailed& failed) {
            record.result = Result::Failed;
            record.failedStep = failed.step;
            why = failed.reason;
            // A box the port raised as the unit went says nothing more than that it went.
            if (!line.lost()) {
                for (const auto& box : boxes.kept()) {
                    const std::string kept = " (" + box.caption + ": " + box.text + ")";
                    why.en += kept;
                    why.ru += kept;
                }
            }
            record.reason = why.en;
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
    finished.reasonRu = why.ru;
    finished.reasonBrief = why.brief;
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
                            const LineWatch& line, std::string& serial) {
    auto step = [&](Step s) {
        StationEvent e;
        e.kind = StationEvent::Kind::Step;
        e.time = std::chrono::system_clock::now();
        e.port = port;
        e.serial = serial;
        e.step = s;
        emit(e);
    };
    // A failed request: what was asked (English, Russian; empty for the plain requests) and why.
    auto check = [&](Step s, int result, const std::string& what = {}, const std::string& whatRu = {}) {
        if (result == kResultOk)
            return;
        if (line.lost())
            throw RunFailed{s, said(kUnplugged, ru::kUnplugged)};
        const int openError = result == kResultNoPort ? device.port->lastError() : 0;
        const std::string en = device::describeResult(result, port, openError);
        const std::string ruText = ru::deviceResult(result, port, openError);
        throw RunFailed{s, said(what.empty() ? en : what + ": " + en,
                                whatRu.empty() ? ruText : whatRu + ": " + ruText,
                                ru::deviceResultBrief(result))};
    };
    auto stopped = [&](Step s) {
        if (abort)
            throw RunFailed{s, said("stopped", ru::kStopped)};
    };

    step(Step::Identify);
    std::uint32_t id = 0;
    check(Step::Identify, device.readIdInfo(id));
    serial = std::to_string(id);
    std::string versionText;
    check(Step::Identify, device.readVersion(versionText), "the version request", ru::kVersionRequest);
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
        check(Step::Backup, backup.result, "reading the settings", ru::kReadingSettings);
        break;
    case safety::BackupOutcome::Kind::WriteFailed: {
        // Nothing is changed on a controller whose settings could not be kept.
        const std::string path = platform::utf8FromPath(backup.path);
        throw RunFailed{Step::Backup,
                        said("cannot write in " + path + ": " + backup.reason,
                             ru::backupNotWritten(path, backup.reason), ru::kBackupNotWrittenBrief)};
    }
    }
    if (backup.serial != id)
        throw RunFailed{Step::Backup,
                        said("another controller answered (serial number " + std::to_string(backup.serial) +
                                 " after " + serial + ")",
                             ru::anotherController(backup.serial, serial), ru::kAnotherControllerBrief)};

    if (options.firmware) {
        stopped(Step::Firmware);
        step(Step::Firmware);
        if (options.force || !updates::controllerUpToDate(version, firmware)) {
            {
                std::lock_guard lock(mutex);
                if (stopRequested)
                    throw RunFailed{Step::Firmware, said("stopped before the update began",
                                                         ru::kStoppedBeforeUpdate, ru::kStopped)};
            }
            check(Step::Firmware, device.beginFirmwareUpdate(), "the controller did not begin the update",
                  ru::kUpdateNotBegun);
            keepReplyTimeout(device);
            auto up = updates::Upload::firmware(firmware);
            upload(port, serial, Step::Firmware, up, device, line, options.firmwarePace);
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
                throw RunFailed{Step::Sound, said("stopped before the update began", ru::kStoppedBeforeUpdate,
                                                  ru::kStopped)};
        }
        check(Step::Sound, device.beginWaveUpdate(), "the controller did not begin the update",
              ru::kUpdateNotBegun);
        keepReplyTimeout(device);
        auto up = updates::Upload::sound(sound);
        upload(port, serial, Step::Sound, up, device, line, options.soundPace);
        record.sound = Part::Updated;
    }

    std::string written;
    if (!templateEntries.empty()) {
        stopped(Step::Settings);
        step(Step::Settings);
        std::string current;
        check(Step::Settings, device.readSettings(current), "reading the settings", ru::kReadingSettings);
        params::ParameterList list;
        list.parseSettingsText(current);
        // Keys the template does not name keep the controller's value.
        for (const auto& entry : templateEntries)
            list.setValueByKey(entry.key, entry.value);
        written = list.formatSettingsText();
        if (written.size() > kMaxSendableText)
            throw RunFailed{
                Step::Settings,
                said("the settings text is " + std::to_string(written.size()) + " bytes long; at most " +
                         std::to_string(kMaxSendableText) + " can be sent",
                     ru::settingsTooLong(written.size(), kMaxSendableText), ru::kSettingsTooLongBrief)};
        check(Step::Settings, device.writeSettings(written), "writing the settings", ru::kWritingSettings);
    }

    stopped(Step::Verify);
    step(Step::Verify);
    std::uint32_t again = 0;
    check(Step::Verify, device.readIdInfo(again));
    if (again != id)
        throw RunFailed{Step::Verify,
                        said("another controller answered (serial number " + std::to_string(again) +
                                 " after " + serial + ")",
                             ru::anotherController(again, serial), ru::kAnotherControllerBrief)};
    if (!templateEntries.empty()) {
        params::ParameterList list;
        const auto outcome = safety::verifyWrittenSettings(device, list, written);
        if (outcome.readFailed())
            check(Step::Verify, outcome.readResult, "reading the settings back", ru::kReadingBack);
        if (!outcome.differences.empty()) {
            Reason reason = said({}, {}, ru::kValuesNotKeptBrief);
            for (const auto& d : outcome.differences) {
                const params::Parameter& p = *list.parameterAt(d.index);
                if (!reason.en.empty()) {
                    reason.en += "; ";
                    reason.ru += "; ";
                }
                const std::string wrote = utf8(params::shownValue(list, p, d.left));
                const std::string kept = utf8(params::shownValue(list, p, d.right));
                reason.en += utf8(d.key) + ": written \"" + wrote + "\", the controller has \"" + kept + "\"";
                reason.ru += ru::valueNotKept(utf8(d.key), wrote, kept);
            }
            throw RunFailed{Step::Verify, reason};
        }
        record.settings = Part::Updated;
    }
    record.result = Result::Done;
}

void Station::Impl::upload(const std::string& port, const std::string& serial, Step step, updates::Upload& up,
                           B220_Device& device, const LineWatch& line, std::chrono::milliseconds pace) {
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
    const int count = static_cast<int>(up.fragmentCount());
    while (!up.finished()) {
        const int sent = static_cast<int>(up.fragmentsSent());
        if (abort)
            throw RunFailed{step,
                            said("stopped after " + std::to_string(sent) + " of " + std::to_string(count) +
                                     " fragments; the unit may be left without " + what,
                                 ru::updateStopped(sent, count, step == Step::Firmware), ru::kStopped)};
        const auto r = up.step(device);
        if (r.step != updates::Upload::Step::FragmentSent && r.step != updates::Upload::Step::Committed &&
            line.lost())
            throw RunFailed{step, said(kUnplugged, ru::kUnplugged)};
        switch (r.step) {
        case updates::Upload::Step::FragmentSent:
            progress(static_cast<int>(up.fragmentsSent() * 99LL / up.fragmentCount()));
            if (!up.allSent()) {
                std::unique_lock lock(mutex);
                aborted.wait_for(lock, pace, [this] { return abort.load(); });
            }
            break;
        case updates::Upload::Step::FragmentFailed: {
            const int openError = r.result == kResultNoPort ? device.port->lastError() : 0;
            const long long offset = static_cast<long long>(up.cursor());
            throw RunFailed{
                step,
                said("fragment " + std::to_string(sent + 1) + " of " + std::to_string(count) + " at offset " +
                         std::to_string(offset) + ": " + device::describeResult(r.result, port, openError) +
                         "; the update is incomplete",
                     ru::fragmentFailed(sent + 1, count, offset, ru::deviceResult(r.result, port, openError)),
                     ru::deviceResultBrief(r.result))};
        }
        case updates::Upload::Step::CommitFailed:
            throw RunFailed{step, said("the controller did not confirm the update's length and CRC (" +
                                           device::describeResult(r.result, port, 0) + ")",
                                       ru::commitNotConfirmed(ru::deviceResult(r.result, port, 0)),
                                       ru::kCommitNotConfirmedBrief)};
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
        e.linesRu.push_back(ru::kAlreadyStarted);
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
