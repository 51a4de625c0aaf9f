// velsa can against the virtual controller's CAN adapter mode.
#include "cli_fixture.h"
#include "sim/can_log.h"

#include <regex>

namespace velsa::testing {
namespace {

using namespace std::chrono_literals;

const std::regex kLogLine(R"(\((\d+)\.(\d{6})\) can0 ([0-9A-F]{3}|[0-9A-F]{8})#((?:[0-9A-F]{2}){0,8}))");

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// "III#DATA" of every printed line; fails the test on a line that is not a candump line.
std::vector<std::string> frames(const std::string& out) {
    std::vector<std::string> result;
    for (const auto& line : lines(out)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, kLogLine)) << line;
        result.push_back(m[3].str() + "#" + m[4].str());
    }
    return result;
}

std::string frameText(const sim::CanFrame& f) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03X#", f.id);
    std::string s = buf;
    for (int i = 0; i < f.length; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", f.data[i]);
        s += buf;
    }
    return s;
}

class CliCan : public CliTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CliCan, PrintsEveryFrameOfARecordedDriveOnceInOrder) {
    const std::filesystem::path log = std::filesystem::path(VELSA_CAN_DATA_DIR) / GetParam();
    if (!std::filesystem::exists(log))
        GTEST_SKIP() << "no CAN logs at " << log.parent_path()
                     << " (the shared data folder beside the sources)";
    auto expected = sim::loadCandumpLog(log.string());
    ASSERT_TRUE(expected && !expected->empty());
    sim.setCanSource({.logFile = log.string(), .realTime = false});

    auto r = runOnSim({"can", "--count", std::to_string(expected->size()), "--duration", "120"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "V1013\nvSTM32\n");
    const auto got = frames(r.out);
    ASSERT_EQ(got.size(), expected->size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], frameText((*expected)[i])) << "frame " << i;
    EXPECT_TRUE(sim.waitFor(
        [&] { return sim.canCommands() == std::vector<std::string>{"V", "V", "v", "S6", "O", "C"}; },
        2000ms));
}

INSTANTIATE_TEST_SUITE_P(Logs, CliCan, ::testing::Values("durango-dooropen.log", "lancer-drive.log"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string n = p.param;
                             return n.substr(0, n.find('-'));
                         });

TEST_F(CliTest, CanChangesPrintsNewIdentifiersAndWatchedChangesOnly) {
    const auto log = dir.path() / "changes.log";
    writeBytes(log,
               "(1.000000) can0 100#00\n"
               "(1.001000) can0 100#01\n" // bit 0 changes
               "(1.002000) can0 100#00\n" // bit 0 again: no longer watched under bit, whole byte under byte
               "(1.003000) can0 200#FF\n" // a new identifier
               "(1.004000) can0 100#02\n" // bit 1: watched under bit only
               "(1.005000) can0 100#02\n" // no change
               "(1.006000) can0 300#\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"--count", "7"}, {"100#00", "100#01", "100#00", "200#FF", "100#02", "100#02", "300#"}},
        {{"--changes", "bit", "--count", "5"}, {"100#00", "100#01", "200#FF", "100#02", "300#"}},
        {{"--changes", "byte", "--count", "4"}, {"100#00", "100#01", "200#FF", "300#"}},
    };
    sim.setCanSource({.logFile = log.string(), .realTime = false});
    for (const Case& c : cases) {
        std::vector<std::string> args = {"can", "--bitrate", "125", "--duration", "10"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = runOnSim(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(frames(r.out), c.expected) << c.args[0];
    }
    EXPECT_EQ(sim.canCommands()[3], "S4");
}

TEST_F(CliTest, CanStopsAfterItsDuration) {
    sim.setFaults({.silent = false});
    const auto started = std::chrono::steady_clock::now();
    auto r = runOnSim({"can", "--duration", "0.3"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_FALSE(frames(r.out).empty()) << "the built-in pattern runs at 100 frames a second";
    EXPECT_TRUE(sim.waitFor([&] { return sim.canCommands().back() == "C"; }, 2000ms));
}

TEST_F(CliTest, CanLogListsTheSameChangesAsLiveWithTheLogsOwnTimes) {
    // Both kinds of identifiers, bits that change, lines that are skipped; a recorded drive as well
    // when the shared data are there.
    const auto log = dir.path() / "mixed.log";
    std::string text = "(1700000000.000000) can0 123##1000102030405060708090A0B\n";
    for (int i = 0; i < 300; ++i) {
        char line[96];
        const bool extended = i % 4 == 3;
        std::snprintf(line, sizeof line,
                      extended ? "(1700000000.%06d) can0 %08X#%02X\r\n"
                               : "(1700000000.%06d) can0 %03X#%02X%02X\r\n",
                      i * 1000, extended ? 0x18DAF100 + i % 3 : 0x100 + i % 5, (i / 9) & 0xFF, i & 0x0F);
        text += line;
    }
    writeBytes(log, text);
    std::vector<std::filesystem::path> logs = {log};
    const auto drive = std::filesystem::path(VELSA_CAN_DATA_DIR) / "durango-dooropen.log";
    if (std::filesystem::exists(drive))
        logs.push_back(drive);
    for (const auto& path : logs) {
        SCOPED_TRACE(path.filename().string());
        for (const char* mode : {"bit", "byte"}) {
            auto offline = run({"can", "--log", path.string(), "--changes", mode});
            ASSERT_EQ(offline.code, 0) << offline.err;
            const auto expected = frames(offline.out);
            ASSERT_FALSE(expected.empty());

            sim.setCanSource({.logFile = path.string(), .realTime = false});
            auto live = runOnSim(
                {"can", "--changes", mode, "--count", std::to_string(expected.size()), "--duration", "30"});
            ASSERT_EQ(live.code, 0) << live.err;
            EXPECT_EQ(frames(live.out), expected) << mode;
            sim.waitFor([&] { return sim.canCommands().back() == "C"; }, 2000ms);
        }
    }

    // The log's own times; 8 digits for 29-bit identifiers; what was skipped said once.
    auto r = run({"can", "--log", log.string(), "--count", "4"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "(1700000000.000000) can0 100#0000\n(1700000000.001000) can0 101#0001\n"
                     "(1700000000.002000) can0 102#0002\n(1700000000.003000) can0 18DAF100#00\n");
    EXPECT_EQ(r.err, "velsa: " + log.string() + ": skipped 1 CAN FD line\n");
    // At a pace: 300 ms of log at x100 is quick, and the same frames.
    auto paced = run({"can", "--log", log.string(), "--speed", "100"});
    ASSERT_EQ(paced.code, 0) << paced.err;
    EXPECT_EQ(frames(paced.out).size(), 300u);
}

TEST_F(CliTest, CanLogFailures) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const auto empty = dir.path() / "empty.log";
    writeBytes(empty, "");
    const Case cases[] = {
        {{"can", "--log", (dir.path() / "missing.log").string()}, 3, "missing.log: No such file"},
        {{"can", "--speed", "10"}, 2, "--speed goes with --log"},
        {{"can", "--log", empty.string(), "--speed", "0"}, 2, ""},
        {{"can", "--log", empty.string()}, 3, "empty.log: an empty file, not a CAN log"},
    };
    for (const Case& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

TEST_F(CliTest, CanLogReadsEveryFormatAndRefusesWhatHoldsNoFrame) {
    const auto trc = dir.path() / "drive.trc";
    writeBytes(trc, ";$FILEVERSION=2.1\r\n;$COLUMNS=N,O,T,B,I,d,R,L,D\r\n"
                    "      1         1.000 DT 1      0300 Rx -  2    01 02\r\n"
                    "      2         2.000 DT 2  18DAF110 Tx -  1    03\r\n"
                    "      3         3.000 FD 1      0500 Rx -  9    01 02 03 04 05 06 07 08 09 0A 0B 0C\r\n"
                    "      4         4.000 RR 1      0700 Rx -  8\r\n");
    const auto savvy = dir.path() / "savvy.csv";
    writeBytes(savvy, "Time Stamp,ID,Extended,Dir,Bus,LEN,D1,D2,D3,D4,D5,D6,D7,D8\n"
                      "1700000000000100,0x00000123,false,Rx,0,1,0A,,,,,,,\n");
    const auto cut = dir.path() / "cut.log";
    writeBytes(cut, "(1.000000) can0 123#01\n(1.100000) can0 124#0");
    const auto text = dir.path() / "notes.txt";
    writeBytes(text, "Dear driver,\nthe car is ready.\n");
    const auto header = dir.path() / "header.trc";
    writeBytes(header, ";$FILEVERSION=2.1\r\n;$COLUMNS=N,O,T,B,I,d,R,L,D\r\n");
    const auto folder = dir.path() / "logs";
    std::filesystem::create_directory(folder);

    struct Case {
        std::filesystem::path log;
        int code;
        const char* out;
        std::string err; // after "velsa: LOG: "
    };
    const Case cases[] = {
        // A trace's channels and times, and what the adapter cannot carry named.
        {trc, 0, "(0.001000) can0 300#0102\n(0.002000) can1 18DAF110#03\n",
         "skipped 1 CAN FD line, 1 remote frame\n"},
        {savvy, 0, "(1700000000.000100) can0 123#0A\n", ""},
        {cut, 0, "(1.000000) can0 123#01\n", "cut short after 1 frame: the last item stops mid-way\n"},
        {text, 3, "",
         "not a CAN log: neither a candump log, a PCAN-View trace, a Vector ASCII or binary log, "
         "nor python-can's or SavvyCAN's CSV\n"},
        {header, 3, "", "a PCAN-View trace that holds no CAN frame\n"},
        {folder, 3, "", "a folder, not a CAN log\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log.filename().string());
        const std::string prefix = c.err.empty() ? "" : "velsa: " + c.log.string() + ": ";
        auto r = run({"can", "--log", c.log.string()});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, prefix + c.err);
        // The skeleton reads the same logs and refuses the same files, writing nothing.
        const auto dbc = dir.path() / "skeleton.dbc";
        std::filesystem::remove(dbc);
        auto s = run({"can", "skeleton", c.log.string(), "-o", dbc.string()});
        EXPECT_EQ(s.code, c.code);
        EXPECT_EQ(std::filesystem::exists(dbc), c.code == 0);
        EXPECT_EQ(s.err, prefix + c.err);
    }
}

TEST_F(CliTest, CanNumberOptionsHaveRangesAndShortMessages) {
    const auto log = dir.path() / "drive.log";
    writeBytes(log, "(1.000000) can0 123#01\n(1.001000) can0 124#02\n");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--speed", "1e20"}, "--speed: 1e20 is not a number from 0.001 to 1000"},
        {{"--speed", "5e18"}, "--speed: 5e18 is not a number from 0.001 to 1000"},
        {{"--speed", "0"}, "--speed: 0 is not a number from 0.001 to 1000"},
        {{"--speed", "-2"}, "--speed: -2 is not a number from 0.001 to 1000"},
        {{"--speed", "nan"}, "--speed: nan is not a number from 0.001 to 1000"},
        {{"--duration", "1e10"}, "--duration: 1e10 is not a number from 0.001 to 31536000"},
        {{"--duration", "0"}, "--duration: 0 is not a number from 0.001 to 31536000"},
        {{"--count", "99999999999"}, "--count: 99999999999 is not a number from 1 to 1073741824"},
        {{"--count", "1e20"}, "--count: 1e20 is not a number from 1 to 1073741824"},
        {{"--count", "0"}, "--count: 0 is not a number from 1 to 1073741824"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"can", "--log", log.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run(args);
        EXPECT_EQ(r.code, 2) << c.message;
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(r.err, std::string("velsa: ") + c.message + " (velsa --help shows the usage)\n");
    }
    // The ends of the ranges play.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--speed", "1000"},
                                                 {"--speed", "0.001", "--count", "1"},
                                                 {"--duration", "31536000"},
                                                 {"--count", "1073741824"}}) {
        std::vector<std::string> all = {"can", "--log", log.string()};
        all.insert(all.end(), args.begin(), args.end());
        auto r = run(all);
        EXPECT_EQ(r.code, 0) << args[0] << ' ' << r.err;
        EXPECT_EQ(r.out.rfind("(1.000000) can0 123#01\n", 0), 0u) << r.out;
    }
    // An empty log name is refused, not taken for "no log": the stored port is not opened.
    auto r = run({"-p", (dir.path() / "no-such-port").string(), "can", "--log", ""});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "velsa: --log: the file name is empty\n");
}

TEST_F(CliTest, CanSkeletonNeverWritesOverItsLog) {
    const auto log = dir.path() / "drive.log";
    const std::string text = "(1.000000) can0 123#01\n(1.100000) can0 123#02\n";
    writeBytes(log, text);
    std::filesystem::create_directory(dir.path() / "sub");
    std::filesystem::create_symlink(log, dir.path() / "link.log");
    for (const auto& output : {log, dir.path() / "sub" / ".." / "drive.log", dir.path() / "link.log"}) {
        SCOPED_TRACE(output.string());
        auto r = run({"can", "skeleton", log.string(), "-o", output.string()});
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, "velsa: " + output.string() + ": is the log " + log.string() +
                             " itself; the DBC would overwrite it\n");
        EXPECT_EQ(readBytes(log), text);
    }
    // Through the link as the log, to the file itself.
    auto r = run({"can", "skeleton", (dir.path() / "link.log").string(), "-o", log.string()});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(readBytes(log), text);
    auto ok = run({"can", "skeleton", log.string(), "-o", (dir.path() / "drive.dbc").string()});
    EXPECT_EQ(ok.code, 0) << ok.err;
}

TEST_F(CliTest, CanFailures) {
    struct Case {
        std::vector<std::string> args;
        int mute;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {{"can", "--bitrate", "33"}, 0, 2, ""},
        {{"can", "--changes", "word"}, 0, 2, ""},
        {{"can", "--duration", "1"}, 2, 1, "did not answer"},
        {{"can", "--duration", "1"}, 4, 1, "did not answer"},
    };
    for (const Case& c : cases) {
        // The previous run's "C" is in before the next run's commands are counted.
        sim.waitFor(
            [&] {
                const auto cmds = sim.canCommands();
                return cmds.empty() || cmds.back() == "C";
            },
            2000ms);
        sim.setFaults({.canMuteNth = c.mute > 0 ? static_cast<int>(sim.canCommands().size()) + c.mute : 0});
        auto r = runOnSim(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    auto r = run({"-p", (dir.path() / "no-such-port").string(), "can"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;
}

} // namespace
} // namespace velsa::testing
