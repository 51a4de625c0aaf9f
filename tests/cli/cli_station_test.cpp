// velsa station end to end: the printed lines, the JSON lines, the live table, the report's bytes,
// refused input; in-process against a rack of virtual controllers, and once as programs against
// velsa-sim --count.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "sim/controller_rack.h"

#include "../support/temp_folder.h"

namespace velsa::testing {
namespace {

using namespace std::chrono_literals;

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

class CliStation : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        writeBytes(dir.path() / "template.txt", "MicLevel=12\r\nNoteKick=1\r\n");
        writeBytes(dir.path() / "unknown.txt", "Nope=1\r\n");
        writeBytes(dir.path() / "bad.txt", "NoteKick=1\r\nMicLevel=abc\r\n");
    }

    void startRack(int count) {
        sim::RackOptions o;
        o.count = count;
        o.linkBase = (dir.path() / "tty").string();
        o.unit.versionText = "VelsaR2\n000.046\nApr 1 2020";
        o.unit.settings = "PinCod=4321\nMicLevel=5\n";
        rack = std::make_unique<sim::ControllerRack>(o);
        ASSERT_TRUE(rack->start()) << rack->error();
    }

    Result run(std::vector<std::string> args, bool terminal = false) {
        args.insert(args.begin(), "velsa");
        std::vector<const char*> argv;
        for (const auto& a : args)
            argv.push_back(a.c_str());
        std::ostringstream out, err;
        cli::Io io{out, err, false, terminal};
        Result r;
        r.code = cli::run(static_cast<int>(argv.size()), argv.data(), io);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    std::string pattern() const { return (dir.path() / "tty*").string(); }
    std::string path(const char* name) const { return (dir.path() / name).string(); }

    TempFolder dir;
    std::unique_ptr<sim::ControllerRack> rack;
};

TEST_F(CliStation, PlainLinesPerEventAndTheReport) {
    startRack(2);
    const Result r = run({"station", "--ports", pattern(), "--firmware", "--settings", path("template.txt"),
                          "--report", path("r.csv"), "--once", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Each port's lines in order: PORT, SERIAL (empty until known), EVENT, DETAIL.
    std::map<std::string, std::vector<std::string>> byPort;
    for (const auto& line : lines(r.out)) {
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        byPort[line.substr(0, tab)].push_back(line.substr(tab + 1));
    }
    ASSERT_EQ(byPort.size(), 2u);
    for (int unit = 0; unit < 2; ++unit) {
        const std::string serial = std::to_string(12345 + unit);
        EXPECT_EQ(byPort[rack->portPath(unit)],
                  (std::vector<std::string>{"\tstarted\t", "\tstep\tidentify", serial + "\tstep\tbackup",
                                            serial + "\tstep\tfirmware", serial + "\tstep\tsettings",
                                            serial + "\tstep\tverify", serial + "\tfinished\tdone"}));
        EXPECT_NE(rack->settings(unit).find("MicLevel=12"), std::string::npos);
    }
    EXPECT_NE(r.err.find("done: 2, failed: 0, already done: 0"), std::string::npos) << r.err;

    // The report: the header, then a line per run, CR LF, as a CSV reader no one here wrote reads it.
    const std::string report = readBytes(dir.path() / "r.csv");
    EXPECT_EQ(
        report.rfind("time,port,serial,type,version_before,version_after,firmware,sound,settings,result,step,"
                     "reason,seconds,backup\r\n",
                     0),
        0u);
    EXPECT_EQ(countOf(report, "\r\n"), 3);
    const std::string check = "/usr/bin/python3 -c \"import csv,sys; rows=list(csv.reader(open(sys.argv[1], "
                              "newline='', encoding='utf-8'))); print(len(rows), set(len(r) for r in rows), "
                              "sorted(r[2]+' '+r[5]+' '+r[6]+' '+r[8]+' '+r[9] for r in rows[1:]))\" " +
                              path("r.csv");
    FILE* p = ::popen(check.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[512] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, p);
    ::pclose(p);
    EXPECT_EQ(std::string(buffer, n), "3 {14} ['12345 000.047 updated updated done', '12346 000.047 updated "
                                      "updated done']\n");
}

TEST_F(CliStation, PluggedTwiceIsAlreadyDone) {
    startRack(1);
    // Once the first run is in the report, the unit is pulled out and plugged in again.
    std::thread hand([&] {
        rack->waitFor([&] { return countOf(readBytes(dir.path() / "r.csv"), "\r\n") >= 2; }, 10s);
        rack->unplug(0);
        rack->plug(0);
    });
    const Result r = run({"station", "--ports", pattern(), "--report", path("r.csv"), "--once", "2"});
    hand.join();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(countOf(r.out, "\tfinished\tdone"), 1) << r.out;
    EXPECT_EQ(countOf(r.out, "12345\tfinished\talready done"), 1) << r.out;
    EXPECT_NE(readBytes(dir.path() / "r.csv").find(",already done,,,"), std::string::npos);
}

TEST_F(CliStation, JsonLines) {
    // --json before the command, or among its options.
    for (const bool after : {false, true}) {
        SCOPED_TRACE(after ? "--json after the command" : "--json before the command");
        rack.reset();
        startRack(1);
        std::vector<std::string> args = {"station", "--ports", pattern(), "--firmware", "--once", "1"};
        args.insert(after ? args.begin() + 3 : args.begin(), "--json");
        const Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> events;
        for (const auto& line : lines(r.out)) {
            const auto j = nlohmann::ordered_json::parse(line);
            std::vector<std::string> keys;
            for (const auto& [key, value] : j.items())
                keys.push_back(key);
            EXPECT_EQ(keys, (std::vector<std::string>{"time", "port", "serial", "event", "step", "percent",
                                                      "result", "reason"}));
            events.push_back(j["event"].get<std::string>() +
                             (j["step"].is_null() ? "" : " " + j["step"].get<std::string>()));
            EXPECT_EQ(j["port"], rack->portPath(0));
            if (j["event"] == "finished") {
                EXPECT_EQ(j["result"], "done");
                EXPECT_EQ(j["serial"], 12345);
                EXPECT_TRUE(j["reason"].is_null());
            }
            if (j["event"] == "progress") {
                EXPECT_TRUE(j["percent"].is_number());
            }
        }
        ASSERT_GE(events.size(), 6u);
        EXPECT_EQ(events.front(), "started");
        EXPECT_EQ(events.back(), "finished");
        EXPECT_NE(std::find(events.begin(), events.end(), "progress firmware"), events.end());
    }
}

TEST_F(CliStation, LiveTableOnATerminal) {
    startRack(2);
    const Result r = run({"station", "--ports", pattern(), "--once", "2"}, true);
    ASSERT_EQ(r.code, 0) << r.err;
    // Drawn over itself: the cursor goes back up, each line is cleared and written again.
    EXPECT_NE(r.out.find("\x1b[2F"), std::string::npos);
    EXPECT_NE(r.out.find("\x1b[2K"), std::string::npos);
    const auto all = lines(r.out);
    ASSERT_GE(all.size(), 2u);
    for (const auto& last : {all[all.size() - 2], all.back()}) {
        EXPECT_NE(last.find("1234"), std::string::npos) << last;
        EXPECT_NE(last.find("done"), std::string::npos) << last;
    }
    EXPECT_EQ(r.out.find('\t'), std::string::npos);
}

// A unit pulled out mid-update (its pseudo-terminal closes): its run fails as unplugged, in each
// output and in the report, while the other unit is served.
TEST_F(CliStation, APulledUnitIsUnplugged) {
    sim::RackOptions o;
    o.count = 2;
    o.linkBase = (dir.path() / "tty").string();
    o.unit.versionText = "VelsaR2\n000.046\nApr 1 2020";
    o.faultyUnits = {1};
    o.unplugAtFragment = 20;
    rack = std::make_unique<sim::ControllerRack>(o);
    ASSERT_TRUE(rack->start()) << rack->error();
    const Result r = run(
        {"--json", "station", "--ports", pattern(), "--firmware", "--report", path("r.csv"), "--once", "2"});
    EXPECT_EQ(r.code, 1) << r.err;
    std::map<std::string, std::string> outcome; // port: result, step, reason
    for (const auto& line : lines(r.out)) {
        const auto j = nlohmann::json::parse(line);
        if (j["event"] == "finished")
            outcome[j["port"].get<std::string>()] =
                j["result"].get<std::string>() +
                (j["step"].is_null() ? "" : " " + j["step"].get<std::string>()) +
                (j["reason"].is_null() ? "" : " " + j["reason"].get<std::string>());
    }
    EXPECT_EQ(outcome, (std::map<std::string, std::string>{
                           {rack->portPath(0), "done"}, {rack->portPath(1), "failed firmware unplugged"}}));
    EXPECT_NE(readBytes(dir.path() / "r.csv").find(",failed,firmware,unplugged,"), std::string::npos)
        << readBytes(dir.path() / "r.csv");
}

// Ctrl+C while fragments go: the update finishes; a second Ctrl+C stops it between two fragments.
TEST_F(CliStation, InterruptedOnceOrTwice) {
    for (const int interrupts : {1, 2}) {
        SCOPED_TRACE(interrupts);
        sim::RackOptions o;
        o.linkBase = (dir.path() / ("i" + std::to_string(interrupts) + "tty")).string();
        o.unit.versionText = "VelsaR2\n000.046\nApr 1 2020";
        o.faults.delay = 10ms; // about a second of fragments
        rack = std::make_unique<sim::ControllerRack>(o);
        ASSERT_TRUE(rack->start()) << rack->error();
        std::thread hand([&] {
            rack->waitFor([&] { return rack->lastUpdate(0).bytes.size() > 4096; }, 10s);
            for (int i = 0; i < interrupts; ++i)
                std::raise(SIGINT);
        });
        const Result r = run({"station", "--ports", o.linkBase + "*", "--firmware"});
        hand.join();
        EXPECT_NE(r.err.find("velsa: stopping: no new run starts"), std::string::npos) << r.err;
        if (interrupts == 1) {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_NE(r.out.find("\tfinished\tdone"), std::string::npos) << r.out;
            EXPECT_TRUE(rack->lastUpdate(0).confirmed);
        } else {
            EXPECT_EQ(r.code, 1) << r.err;
            EXPECT_NE(r.out.find("\tfinished\tfailed: firmware: stopped after "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("the unit may be left without firmware"), std::string::npos) << r.out;
        }
        rack.reset();
    }
}

// Refused before any port is touched: one line, and the exit code says why.
struct BadCase {
    const char* name;
    std::vector<std::string> args; // after "station --ports PATTERN"; "@" stands for the test's folder
    int code;
    std::string message;
};

class CliStationRefuses : public CliStation, public ::testing::WithParamInterface<BadCase> {};

TEST_P(CliStationRefuses, WithOneLineAndNothingTouched) {
    const BadCase& c = GetParam();
    startRack(1);
    std::vector<std::string> args = {"station", "--ports", pattern(), "--firmware"};
    for (std::string a : c.args) {
        if (const auto at = a.find('@'); at != std::string::npos)
            a.replace(at, 1, dir.path().string());
        args.push_back(a);
    }
    const Result r = run(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(countOf(r.err, "\n"), 1) << r.err;
    EXPECT_EQ(r.err.rfind("velsa: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "velsa" / "backups"));
    EXPECT_EQ(rack->lastUpdate(0).kind, sim::Update::Kind::None);
}

const std::vector<BadCase> kBadCases = {
    {"JobsZero", {"--jobs", "0"}, 2, "--jobs"},
    {"JobsNotANumber", {"--jobs", "many"}, 2, "--jobs"},
    {"OnceZero", {"--once", "0"}, 2, "--once"},
    {"TemplateMissing", {"--settings", "@/none.txt"}, 3, "cannot read"},
    {"TemplateUnknownKey", {"--settings", "@/unknown.txt"}, 3, "unknown.txt:1: Nope: unknown key"},
    {"TemplateBadValue", {"--settings", "@/bad.txt"}, 3, "bad.txt:2: MicLevel: "},
    {"ReportNotWritable", {"--report", "@/no/such/folder/r.csv"}, 3, "cannot write the report"},
    {"TemplateIsAFolder", {"--settings", "@"}, 3, "Is a directory"},
    {"ReportIsAFolder", {"--report", "@"}, 3, "Is a directory"},
    {"JobsBeyondAnyNumber", {"--jobs", "99999999999"}, 2, "--jobs"},
    {"OnceNegative", {"--once", "-1"}, 2, "--once"},
};

INSTANTIATE_TEST_SUITE_P(Bad, CliStationRefuses, ::testing::ValuesIn(kBadCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The programs themselves: velsa-sim serving several units, velsa watching their links.
TEST_F(CliStation, ProgramsEndToEnd) {
    const std::string links = (dir.path() / "unit").string();
    const std::string sim = std::string(VELSA_SIM_BINARY) + " --count 3 --link " + links +
                            " --version-text 'VelsaR2\\n000.046\\nApr 1 2020' > " + path("sim.out") +
                            " 2>&1 & echo $!";
    FILE* p = ::popen(sim.c_str(), "r");
    ASSERT_NE(p, nullptr);
    int pid = 0;
    ASSERT_EQ(std::fscanf(p, "%d", &pid), 1);
    ::pclose(p);
    const std::string command = std::string(VELSA_CLI_BINARY) + " station --ports '" + links +
                                "*' --firmware --once 3 --report " + path("r.csv") + " > " + path("out") +
                                " 2> " + path("err");
    // The links appear once velsa-sim has started; a pattern matching nothing yet is no error.
    const int status = std::system(command.c_str());
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readBytes(dir.path() / "err");
    const std::string out = readBytes(dir.path() / "out");
    EXPECT_EQ(countOf(out, "\tfinished\tdone\n"), 3) << out;
    EXPECT_EQ(countOf(readBytes(dir.path() / "r.csv"), ",updated,skipped,skipped,done,,,"), 3);
}

} // namespace
} // namespace velsa::testing
