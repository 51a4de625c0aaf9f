// The station layer against virtual controllers on real pseudo-terminals: the faults a run meets
// (a table), what it refuses to start with, stopping, and the report's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/basic_ui_loop.h"
#include "app/station/station.h"
#include "app/station/station_texts.h"
#include "platform/serial_handle.h"
#include "sim/controller_rack.h"

#include "tests/support/temp_folder.h"

namespace velsa::testing {
namespace {

namespace st = app::station;
using namespace std::chrono_literals;

// What the view heard, in order.
class RecordingView : public st::StationView {
public:
    void stationEvent(const st::StationEvent& e) override { events.push_back(e); }
    void runRecorded(const st::RunRecord& r) override { records.push_back(r); }
    void stationEnded(const st::StationSummary& s) override {
        ended = true;
        summary = s;
    }

    std::vector<const st::StationEvent*> finished() const {
        std::vector<const st::StationEvent*> out;
        for (const auto& e : events) {
            if (e.kind == st::StationEvent::Kind::Finished)
                out.push_back(&e);
        }
        return out;
    }
    // The most runs that were going at once.
    int mostAtOnce() const {
        int now = 0, most = 0;
        for (const auto& e : events) {
            if (e.kind == st::StationEvent::Kind::Started)
                most = std::max(most, ++now);
            else if (e.kind == st::StationEvent::Kind::Finished)
                --now;
        }
        return most;
    }

    std::vector<st::StationEvent> events;
    std::vector<st::RunRecord> records;
    bool ended = false;
    st::StationSummary summary;
};

// "done", "already done", or "failed: STEP".
std::string outcome(const st::StationEvent& e) {
    if (e.result == st::Result::Failed)
        return std::string("failed: ") + st::stepWord(e.step);
    return st::resultWord(e.result);
}

constexpr const char* kTemplate = "MicLevel=12\r\nNoteKick=1\r\n";

class StationTest : public ::testing::Test {
public:
    void startRack(sim::RackOptions o) {
        o.linkBase = (dir.path() / "tty").string();
        o.unit.versionText = "VelsaR2\n000.046\nApr 1 2020";
        if (o.unit.settings.empty())
            o.unit.settings = "PinCod=4321\nMicLevel=5\n";
        rack = std::make_unique<sim::ControllerRack>(std::move(o));
        ASSERT_TRUE(rack->start()) << rack->error();
    }

    st::StationOptions options() {
        st::StationOptions o;
        o.patterns = {(dir.path() / "tty*").string()};
        o.backupFolder = dir.path() / "backups";
        o.replyTimeout = 300ms;
        o.relistInterval = 50ms;
        return o;
    }

    std::string templateFile(const std::string& text = kTemplate) {
        const auto path = dir.path() / "template.txt";
        writeBytes(path, text);
        return path.string();
    }

    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
        return loop.runUntil(condition, limit);
    }
    bool finishedCount(std::size_t n, std::chrono::milliseconds limit = 10s) {
        return runUntil([&] { return view.finished().size() >= n; }, limit);
    }
    void stopAndEnd() {
        station->stop();
        ASSERT_TRUE(runUntil([&] { return view.ended; }));
    }

    TempFolder dir;
    app::BasicUiLoop loop;
    RecordingView view;
    std::unique_ptr<sim::ControllerRack> rack;
    // Declared after the rack: destroyed first, so no run outlives its controller.
    std::unique_ptr<st::Station> station =
        std::make_unique<st::Station>(loop, view, [] { return std::vector<platform::PortInfo>{}; });
};

// What happens to a port in a run, and what follows.
enum class Then {
    Nothing,
    PlugAgainAfterFirst, // unplug and plug the unit once its first run finished
    HoldPort,            // another program holds the port at start; released, then plugged again
};

struct FaultCase {
    const char* name;
    std::function<void(sim::RackOptions&)> rack;
    std::function<void(st::StationOptions&, StationTest&)> station;
    Then then;
    std::vector<std::string> outcomes; // of unit 0's runs, in order
    std::string reason;                // in the first failed run's reason
};

class StationFaults : public StationTest, public ::testing::WithParamInterface<FaultCase> {
public:
    void fullRun(st::StationOptions& o) {
        o.firmware = true;
        o.settingsTemplate = templateFile();
    }
};

const std::vector<FaultCase> kFaultCases = {
    // A unit that answers everything: firmware, template, read-back.
    {"AllWell",
     [](sim::RackOptions&) {},
     [](st::StationOptions& o, StationTest& t) { static_cast<StationFaults&>(t).fullRun(o); },
     Then::Nothing,
     {"done"},
     ""},

    // Unplugged while fragments go: failed at the firmware; plugged again it is served whole.
    {"UnpluggedMidUpdate",
     [](sim::RackOptions& r) {
         r.unplugAtFragment = 20;
         r.replugAfter = 100ms;
     },
     [](st::StationOptions& o, StationTest& t) { static_cast<StationFaults&>(t).fullRun(o); },
     Then::Nothing,
     {"failed: firmware", "done"},
     "unplugged"},

    // No reply at all: not taken for a controller.
    {"NoReply",
     [](sim::RackOptions& r) { r.faults.silent = true; },
     [](st::StationOptions& o, StationTest& t) { static_cast<StationFaults&>(t).fullRun(o); },
     Then::Nothing,
     {"failed: identify"},
     "no reply"},

    // Every fragment taken, the commit left unconfirmed.
    {"CommitRefused",
     [](sim::RackOptions& r) { r.faults.refuseCommit = true; },
     [](st::StationOptions& o, StationTest& t) { static_cast<StationFaults&>(t).fullRun(o); },
     Then::Nothing,
     {"failed: firmware"},
     "did not confirm the update's length and CRC"},

    // The settings acknowledged, the old ones kept.
    {"ValueNotKept",
     [](sim::RackOptions& r) { r.faults.keepsOldSettings = true; },
     [](st::StationOptions& o, StationTest& t) { static_cast<StationFaults&>(t).fullRun(o); },
     Then::Nothing,
     {"failed: verify"},
     "MicLevel: written \"12\", the controller has \"5\""},

    // Held by another program: said once with the system's reason; served once it came back.
    {"HeldByAnotherProgram",
     [](sim::RackOptions&) {},
     [](st::StationOptions& o, StationTest& t) { static_cast<StationFaults&>(t).fullRun(o); },
     Then::HoldPort,
     {"failed: identify", "done"},
     "cannot open port"},

    // Answers that stop half-way, or a controller that answers some requests and not the next:
    // never done.
    {"CutShort",
     [](sim::RackOptions& r) { r.faults.cutShort = true; },
     [](st::StationOptions& o, StationTest& t) { static_cast<StationFaults&>(t).fullRun(o); },
     Then::Nothing,
     {"failed: identify"},
     "no reply"},
    {"NoVersionAnswer",
     [](sim::RackOptions& r) { r.faults.dropNth = 2; },
     [](st::StationOptions& o, StationTest& t) { static_cast<StationFaults&>(t).fullRun(o); },
     Then::Nothing,
     {"failed: identify"},
     "the version request"},
    {"SettingsUnanswered",
     [](sim::RackOptions& r) { r.faults.dropNth = 4; },
     [](st::StationOptions& o, StationTest& t) { static_cast<StationFaults&>(t).fullRun(o); },
     Then::Nothing,
     {"failed: backup"},
     "reading the settings"},

    // Plugged twice in one session: the second time it is left alone, unless --again.
    {"AlreadyDone",
     [](sim::RackOptions&) {},
     [](st::StationOptions& o, StationTest& t) { o.settingsTemplate = t.templateFile(); },
     Then::PlugAgainAfterFirst,
     {"done", "already done"},
     ""},
    {"Again",
     [](sim::RackOptions&) {},
     [](st::StationOptions& o, StationTest& t) {
         o.settingsTemplate = t.templateFile();
         o.again = true;
     },
     Then::PlugAgainAfterFirst,
     {"done", "done"},
     ""},
};

TEST_P(StationFaults, RunsEndAsExpected) {
    const FaultCase& c = GetParam();
    sim::RackOptions r;
    c.rack(r);
    startRack(r);
    std::unique_ptr<platform::SerialHandle> holder;
    if (c.then == Then::HoldPort) {
        holder = platform::makeSerialHandle();
        ASSERT_TRUE(holder->open(rack->portPath(0)));
    }
    st::StationOptions o = options();
    c.station(o, *this);
    ASSERT_FALSE(station->start(o));

    ASSERT_TRUE(finishedCount(1)) << c.name;
    if (c.then == Then::HoldPort) {
        holder->close();
    }
    if (c.then == Then::HoldPort || c.then == Then::PlugAgainAfterFirst) {
        // Unplugged and plugged between two listings: the link made anew is a new port all the same.
        rack->unplug(0);
        ASSERT_TRUE(rack->plug(0));
    }
    ASSERT_TRUE(finishedCount(c.outcomes.size())) << c.name;
    stopAndEnd();

    const auto finished = view.finished();
    std::vector<std::string> got;
    for (const auto* e : finished)
        got.push_back(outcome(*e));
    EXPECT_EQ(got, c.outcomes);
    for (const auto* e : finished) {
        EXPECT_EQ(e->port, rack->portPath(0));
        if (e->result == st::Result::Failed) {
            EXPECT_NE(e->reason.find(c.reason), std::string::npos) << e->reason;
            break;
        }
    }
    // A run that was done left the controller with the template's keys and its own others.
    if (c.outcomes.back() == "done" && !o.settingsTemplate.empty()) {
        const std::string settings = rack->settings(0);
        EXPECT_NE(settings.find("MicLevel=12"), std::string::npos) << settings;
        EXPECT_NE(settings.find("NoteKick=1"), std::string::npos) << settings;
        EXPECT_NE(settings.find("PinCod=4321"), std::string::npos) << settings;
    }
    EXPECT_EQ(view.summary.failed, std::count_if(got.begin(), got.end(), [](const std::string& s) {
                  return s.rfind("failed", 0) == 0;
              }));
}

INSTANTIATE_TEST_SUITE_P(Faults, StationFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(StationTest, RunsSideBySideWithinTheJobsBound) {
    struct Row {
        int jobs;
        int expectMost; // at most this many at once
    };
    for (const Row row : {Row{1, 1}, Row{2, 2}}) {
        SCOPED_TRACE(row.jobs);
        view = RecordingView{};
        sim::RackOptions r;
        r.count = 3;
        startRack(r);
        station = std::make_unique<st::Station>(loop, view, [] { return std::vector<platform::PortInfo>{}; });
        st::StationOptions o = options();
        o.firmware = true;
        o.jobs = row.jobs;
        ASSERT_FALSE(station->start(o));
        ASSERT_TRUE(finishedCount(3));
        stopAndEnd();
        EXPECT_LE(view.mostAtOnce(), row.expectMost);
        EXPECT_EQ(view.summary.done, 3);
        station.reset();
        rack.reset();
    }
}

TEST_F(StationTest, APortThatComesLaterIsTaken) {
    // Nothing matches at start: no error, the station waits.
    st::StationOptions o = options();
    ASSERT_FALSE(station->start(o));
    EXPECT_FALSE(runUntil([&] { return !view.events.empty(); }, 100ms));
    sim::RackOptions r;
    startRack(r);
    ASSERT_TRUE(finishedCount(1));
    EXPECT_EQ(outcome(*view.finished()[0]), "done");
    // Only the backup and the check: nothing updated.
    ASSERT_EQ(view.records.size(), 1u);
    EXPECT_EQ(view.records[0].firmware, st::Part::Skipped);
    EXPECT_EQ(view.records[0].settings, st::Part::Skipped);
    EXPECT_FALSE(view.records[0].backup.empty());
}

// Without patterns only the catalogue's USB ports are served: a built-in serial port (no USB vendor
// id) is no controller, and one that never answers would fail a run after every time-out.
TEST_F(StationTest, ACatalogueWithoutPatternsIsWatchedForUsbPortsOnly) {
    sim::RackOptions r;
    r.count = 3;
    startRack(r);
    std::vector<platform::PortInfo> ports = {{rack->portPath(0)}, {rack->portPath(1)}, {rack->portPath(2)}};
    ports[1].vid = 0x0483; // the USB one
    ports[1].pid = 0x5740;
    ports[2].vid = 0x0483;
    ports[2].present = false; // listed, not there
    station = std::make_unique<st::Station>(loop, view, [ports] { return ports; });
    st::StationOptions o = options();
    o.patterns.clear();
    ASSERT_FALSE(station->start(o));
    ASSERT_TRUE(finishedCount(1));
    // Every port the first listing offered was started at once: what ran by now is all there is.
    stopAndEnd();
    ASSERT_EQ(view.finished().size(), 1u);
    EXPECT_EQ(view.finished()[0]->port, rack->portPath(1));
    EXPECT_EQ(view.finished()[0]->serial, "12346");
    for (const auto& e : view.events)
        EXPECT_EQ(e.port, rack->portPath(1)) << st::eventWord(e.kind);
}

// A unit pulled out (its pseudo-terminal closes) at each kind of wait fails at once as unplugged, at
// the step it was in: the reply time-out here is longer than the test waits.
struct PulledCase {
    const char* name;
    std::function<void(sim::RackOptions&)> rack;
    bool firmware;
    st::Step step;
};

class StationPulledOut : public StationTest, public ::testing::WithParamInterface<PulledCase> {};

TEST_P(StationPulledOut, FailsAtOnceAsUnplugged) {
    const PulledCase& c = GetParam();
    sim::RackOptions r;
    c.rack(r);
    startRack(r);
    st::StationOptions o = options();
    o.firmware = c.firmware;
    o.replyTimeout = 20s;
    ASSERT_FALSE(station->start(o));
    ASSERT_TRUE(finishedCount(1, 10s)) << "not at once: after a reply time-out";
    const st::StationEvent& e = *view.finished()[0];
    EXPECT_EQ(e.result, st::Result::Failed);
    EXPECT_EQ(st::stepWord(e.step), std::string(st::stepWord(c.step)));
    EXPECT_EQ(e.reason, "unplugged");
    EXPECT_EQ(e.reasonRu, "отключён");
    ASSERT_EQ(view.records.size(), 1u);
    EXPECT_EQ(view.records[0].reason, "unplugged");
    const auto rows = station->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].result, std::string("ошибка: ") + st::stepCaption(c.step) + ": отключён");
    EXPECT_EQ(rows[0].reasonText, std::string(st::stepWord(c.step)) + ": unplugged");
}

// Requests: 1 identity, 2 version, 3 identity and 4 settings for the backup, 5 the update's begin.
const std::vector<PulledCase> kPulledCases = {
    {"AtItsIdentity", [](sim::RackOptions& r) { r.faults.hangUpAtRequest = 1; }, false, st::Step::Identify},
    {"WhileItsSettingsAreSaved", [](sim::RackOptions& r) { r.faults.hangUpAtRequest = 4; }, false,
     st::Step::Backup},
    {"AsItsUpdateBegins", [](sim::RackOptions& r) { r.faults.hangUpAtRequest = 5; }, true,
     st::Step::Firmware},
    {"MidUpdate", [](sim::RackOptions& r) { r.unplugAtFragment = 20; }, true, st::Step::Firmware},
};

INSTANTIATE_TEST_SUITE_P(Waits, StationPulledOut, ::testing::ValuesIn(kPulledCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The rows stand in port order whichever run reports first.
TEST_F(StationTest, RowsStandInPortOrder) {
    sim::RackOptions r;
    r.count = 3;
    startRack(r);
    st::StationOptions o = options();
    // Named backwards and one at a time: the last port's run reports first.
    o.patterns = {rack->portPath(2), rack->portPath(1), rack->portPath(0)};
    o.jobs = 1;
    ASSERT_FALSE(station->start(o));
    ASSERT_TRUE(runUntil([&] { return !view.events.empty(); }));
    EXPECT_EQ(view.events[0].port, rack->portPath(2));
    ASSERT_TRUE(finishedCount(3));
    std::vector<std::string> ports;
    for (const auto& row : station->rows())
        ports.push_back(row.port);
    EXPECT_EQ(ports, (std::vector<std::string>{rack->portPath(0), rack->portPath(1), rack->portPath(2)}));
}

// The first stop lets an update that is sending finish; a second one ends it between fragments.
TEST_F(StationTest, StopLetsAnUpdateFinishAndASecondStopEndsIt) {
    for (const int stops : {1, 2}) {
        SCOPED_TRACE(stops);
        view = RecordingView{};
        startRack({});
        station = std::make_unique<st::Station>(loop, view, [] { return std::vector<platform::PortInfo>{}; });
        st::StationOptions o = options();
        o.firmware = true;
        o.firmwarePace = 5ms;
        ASSERT_FALSE(station->start(o));
        ASSERT_TRUE(runUntil([&] {
            return std::any_of(view.events.begin(), view.events.end(), [](const auto& e) {
                return e.kind == st::StationEvent::Kind::Progress && e.percent > 0;
            });
        }));
        for (int i = 0; i < stops; ++i)
            station->stop();
        ASSERT_TRUE(runUntil([&] { return view.ended; }));
        ASSERT_EQ(view.finished().size(), 1u);
        if (stops == 1) {
            EXPECT_EQ(outcome(*view.finished()[0]), "done");
            EXPECT_TRUE(rack->lastUpdate(0).confirmed);
        } else {
            EXPECT_EQ(outcome(*view.finished()[0]), "failed: firmware");
            EXPECT_NE(view.finished()[0]->reason.find("may be left without firmware"), std::string::npos);
        }
        station.reset();
        rack.reset();
    }
}

TEST_F(StationTest, OnceEndsAfterThatManyRuns) {
    sim::RackOptions r;
    r.count = 2;
    startRack(r);
    st::StationOptions o = options();
    o.once = 2;
    ASSERT_FALSE(station->start(o));
    ASSERT_TRUE(runUntil([&] { return view.ended; }));
    EXPECT_EQ(view.summary.done, 2);
}

TEST_F(StationTest, ProgressComesAtMostFiveTimesASecondAndEndsAtAHundred) {
    startRack({});
    st::StationOptions o = options();
    o.firmware = true;
    o.firmwarePace = 10ms; // about 1.5 s of fragments
    ASSERT_FALSE(station->start(o));
    ASSERT_TRUE(finishedCount(1));
    std::vector<const st::StationEvent*> progress;
    for (const auto& e : view.events) {
        if (e.kind == st::StationEvent::Kind::Progress)
            progress.push_back(&e);
    }
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.back()->percent, 100);
    // The last one, the end's, may come sooner.
    for (std::size_t i = 1; i + 1 < progress.size(); ++i)
        EXPECT_GE(progress[i]->time - progress[i - 1]->time, 195ms);
}

// Bad options are refused before any port is touched.
struct StartCase {
    const char* name;
    std::function<void(st::StationOptions&, const std::filesystem::path&)> setup;
    st::StartError::Kind kind;
    std::string line; // in the first line
};

class StationRefuses : public StationTest, public ::testing::WithParamInterface<StartCase> {};

const std::vector<StartCase> kStartCases = {
    {"NegativeJobs", [](st::StationOptions& o, const auto&) { o.jobs = -1; }, st::StartError::Kind::Usage,
     "--jobs"},
    {"TemplateMissing",
     [](st::StationOptions& o, const std::filesystem::path& d) {
         o.settingsTemplate = (d / "none.txt").string();
     },
     st::StartError::Kind::BadInput, "cannot read"},
    {"TemplateUnknownKey",
     [](st::StationOptions& o, const std::filesystem::path& d) {
         writeBytes(d / "t.txt", "MicLevel=12\r\nNoSuchKey=1\r\n");
         o.settingsTemplate = (d / "t.txt").string();
     },
     st::StartError::Kind::BadInput, "t.txt:2: NoSuchKey: unknown key"},
    {"TemplateBadValue",
     [](st::StationOptions& o, const std::filesystem::path& d) {
         writeBytes(d / "t.txt", "MicLevel=abc\r\n");
         o.settingsTemplate = (d / "t.txt").string();
     },
     st::StartError::Kind::BadInput, "t.txt:1: MicLevel: "},
    {"TemplateNotKeyValue",
     [](st::StationOptions& o, const std::filesystem::path& d) {
         writeBytes(d / "t.txt", "MicLevel=12\r\njunk\r\n");
         o.settingsTemplate = (d / "t.txt").string();
     },
     st::StartError::Kind::BadInput, "t.txt:2: \"junk\" is no KEY=VALUE line"},
    {"TemplateWithANul",
     [](st::StationOptions& o, const std::filesystem::path& d) {
         writeBytes(d / "t.txt", std::string("MicLevel=12\r\n\0x", 15));
         o.settingsTemplate = (d / "t.txt").string();
     },
     st::StartError::Kind::BadInput, "NUL"},
    {"ReportInAFolderThatIsNot",
     [](st::StationOptions& o, const std::filesystem::path& d) {
         o.report = (d / "none" / "r.csv").string();
     },
     st::StartError::Kind::BadInput, "cannot write the report"},
    {"TemplateIsAFolder",
     [](st::StationOptions& o, const std::filesystem::path& d) { o.settingsTemplate = d.string(); },
     st::StartError::Kind::BadInput, "Is a directory"},
    {"ReportIsAFolder", [](st::StationOptions& o, const std::filesystem::path& d) { o.report = d.string(); },
     st::StartError::Kind::BadInput, "Is a directory"},
};

TEST_P(StationRefuses, NothingIsTouched) {
    const StartCase& c = GetParam();
    startRack({});
    st::StationOptions o = options();
    o.firmware = true;
    c.setup(o, dir.path());
    const auto error = station->start(o);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, c.kind);
    ASSERT_FALSE(error->lines.empty());
    EXPECT_NE(error->lines[0].find(c.line), std::string::npos) << error->lines[0];
    EXPECT_FALSE(runUntil([&] { return !view.events.empty(); }, 200ms));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "backups"));
}

INSTANTIATE_TEST_SUITE_P(Start, StationRefuses, ::testing::ValuesIn(kStartCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The report: RFC 4180 fields, CR LF, the header once on a new file.
TEST(StationReport, LinesAreRfc4180) {
    st::RunRecord r;
    r.time = std::chrono::system_clock::now();
    r.port = "/dev/ttyACM0";
    r.serial = "12345";
    r.type = "VelsaR2";
    r.versionBefore = "000.046";
    r.versionAfter = "000.047";
    r.firmware = st::Part::Updated;
    r.settings = st::Part::Failed;
    r.result = st::Result::Failed;
    r.failedStep = st::Step::Verify;
    r.reason = "MicLevel: written \"12\", the controller has \"5\"\nand more";
    r.seconds = 3.25;
    r.backup = "/home/u/b,1.txt";
    const std::string time = st::localTimeText(r.time);
    EXPECT_EQ(st::reportLine(r),
              time + ",/dev/ttyACM0,12345,VelsaR2,000.046,000.047,updated,skipped,failed,failed,"
                     "verify,\"MicLevel: written \"\"12\"\", the controller has \"\"5\"\"\nand "
                     "more\",3.3,\"/home/u/b,1.txt\"\r\n");
    EXPECT_EQ(st::reportHeader(),
              "time,port,serial,type,version_before,version_after,firmware,sound,settings,"
              "result,step,reason,seconds,backup\r\n");
    EXPECT_EQ(time.size(), 25u) << time; // 2026-12-13T14:05:09+03:00
}

TEST_F(StationTest, ReportGetsItsHeaderOnceAndALinePerRun) {
    startRack({});
    const auto report = dir.path() / "r.csv";
    for (int session = 0; session < 2; ++session) {
        view = RecordingView{};
        station = std::make_unique<st::Station>(loop, view, [] { return std::vector<platform::PortInfo>{}; });
        st::StationOptions o = options();
        o.report = report.string();
        o.once = 1;
        ASSERT_FALSE(station->start(o));
        ASSERT_TRUE(runUntil([&] { return view.ended; }));
        station.reset();
    }
    const std::string bytes = readBytes(report);
    ASSERT_EQ(bytes.rfind(st::reportHeader(), 0), 0u);
    EXPECT_EQ(bytes.find("time,", 1), std::string::npos);
    int lines = 0;
    for (std::size_t at = 0; (at = bytes.find("\r\n", at)) != std::string::npos; at += 2)
        ++lines;
    EXPECT_EQ(lines, 3);
    EXPECT_NE(bytes.find(",12345,VelsaR2,000.046,000.046,skipped,skipped,skipped,done,,,"), std::string::npos)
        << bytes;
}

} // namespace
} // namespace velsa::testing
