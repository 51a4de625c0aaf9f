#include "cli_fixture.h"

#include "platform/port_store.h"
#include "platform/serial_handle.h"

#include <nlohmann/json.hpp>

namespace velsa::testing {
namespace {

using ::testing::HasSubstr;

TEST_F(CliTest, InfoPrintsTheControllersIdentity) {
    sim.setSerial(4000000000u);
    auto r = runOnSim({"info"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "port: " + sim.portPath() +
                         "\nserial: 4000000000\ntype: VelsaR2\nversion: 000.047\nbuild: Apr 17 2020\n");
}

TEST_F(CliTest, InfoMapsTheTypeInTextButNotInJson) {
    sim.setVersionText("QN_r2\n001.002\n\xc8\xfe\xed\xfc 2021"); // build date with cp1251 letters
    auto text = runOnSim({"info"});
    EXPECT_THAT(text.out, HasSubstr("type: Quillo (r2)\n"));
    EXPECT_THAT(text.out, HasSubstr("build: Июнь 2021\n"));
    auto json = runOnSim({"--json", "info"});
    ASSERT_EQ(json.code, 0) << json.err;
    auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["type"], "QN_r2");
    EXPECT_EQ(j["version"], "001.002");
    EXPECT_EQ(j["serial"], 12345);
    EXPECT_EQ(j["port"], sim.portPath());
}

TEST_F(CliTest, PortComesFromOptionEnvironmentOrStore) {
    ASSERT_TRUE(platform::PortStore::writePort(sim.portPath()));
    EXPECT_EQ(run({"info"}).code, 0);
    setenv("VELSA_PORT", "/nonexistent/tty", 1);
    auto r = run({"info"});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("/nonexistent/tty"));
    EXPECT_EQ(runOnSim({"info"}).code, 0); // -p wins over the environment
}

TEST_F(CliTest, UnreachablePortsSayWhy) {
    auto missing = run({"-p", (dir.path() / "no-such-tty").string(), "info"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_THAT(missing.err, HasSubstr("No such file or directory"));
    EXPECT_EQ(missing.err.rfind("velsa: ", 0), 0u);

    auto holder = platform::makeSerialHandle();
    ASSERT_TRUE(holder->open(sim.portPath()));
    auto busy = runOnSim({"info"});
    EXPECT_EQ(busy.code, 1);
    EXPECT_THAT(busy.err, HasSubstr("busy; another program holds the port (on Linux usually ModemManager"));
    holder->close();
    EXPECT_EQ(runOnSim({"info"}).code, 0);
}

TEST_F(CliTest, UnexpectedReplyIsAFailure) {
    sim.setFaults({.wrongType = true});
    auto r = runOnSim({"info"});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("unexpected reply"));
}

TEST_F(CliTest, FindTakesTheFirstAnsweringPortAndStoresIt) {
    // The second answers sooner, but the first in the given order wins.
    sim.setFaults({.delay = std::chrono::milliseconds(300)});
    sim::Options quick;
    quick.serial = 777;
    sim::VirtualController second(quick);
    ASSERT_TRUE(second.start());
    std::string missing = (dir.path() / "gone").string();
    auto r = run({"find", missing, sim.portPath(), second.portPath()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, sim.portPath() + "\tVelsaR2\t000.047\t12345\n");
    EXPECT_EQ(platform::PortStore::readPort(), sim.portPath());
}

TEST(CliPorts, ListAndChangesInTextAndJson) {
    platform::PortInfo usb("/dev/ttyACM0", "Velsa GSM Controller, S/N 0001");
    usb.vid = 0x0483;
    usb.pid = 0x5740;
    usb.serial = "0001";
    usb.by_id = "/dev/serial/by-id/usb-Velsa_GSM_Controller_0001-if00";
    platform::PortInfo plain("/dev/ttyS0");
    platform::PortInfo absent("COM9");
    absent.present = false;
    using K = platform::PortChange::Kind;
    const std::vector<platform::PortChange> changes = {{K::Added, usb}, {K::Removed, plain}};

    struct Case {
        bool json;
        std::string list;
        std::string changes;
    };
    const Case cases[] = {
        {false, "/dev/ttyACM0\tVelsa GSM Controller, S/N 0001\n/dev/ttyS0\t\nCOM9\t\n",
         "+ /dev/ttyACM0\tVelsa GSM Controller, S/N 0001\n- /dev/ttyS0\n"},
        {true, "", // the list is checked below as parsed JSON
         R"({"event":"added","path":"/dev/ttyACM0","description":"Velsa GSM Controller, S/N 0001","vid":"0483",)"
         R"("pid":"5740","serial":"0001","by_id":"/dev/serial/by-id/usb-Velsa_GSM_Controller_0001-if00",)"
         R"("present":true})"
         "\n"
         R"({"event":"removed","path":"/dev/ttyS0","description":"","vid":null,"pid":null,"serial":null,)"
         R"("by_id":null,"present":true})"
         "\n"},
    };
    for (const auto& c : cases) {
        cli::Options o;
        o.json = c.json;
        std::ostringstream listOut, changesOut, err;
        cli::Io listIo{listOut, err, false}, changesIo{changesOut, err, false};
        cli::printPorts(o, listIo, {usb, plain, absent});
        cli::printPortChanges(o, changesIo, changes);
        if (!c.json) {
            EXPECT_EQ(listOut.str(), c.list);
        }
        EXPECT_EQ(changesOut.str(), c.changes);
    }

    cli::Options o;
    o.json = true;
    std::ostringstream out, err;
    cli::Io io{out, err, false};
    cli::printPorts(o, io, {usb, absent});
    const auto list = nlohmann::json::parse(out.str());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["vid"], "0483");
    EXPECT_EQ(list[0]["by_id"], usb.by_id);
    EXPECT_TRUE(list[1]["serial"].is_null());
    EXPECT_EQ(list[1]["present"], false);
    EXPECT_EQ(list[1]["description"], "");
}

TEST_F(CliTest, FindWithoutAnswerLeavesTheStoreAlone) {
    ASSERT_TRUE(platform::PortStore::writePort("/dev/ttyACM7"));
    auto r = run({"find", (dir.path() / "gone").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "velsa: device not found\n");
    EXPECT_EQ(platform::PortStore::readPort(), "/dev/ttyACM7");
}

TEST_F(CliTest, RawSettingsPassByteForByte) {
    const std::string controllerText = "MicLevel=10\nUnknownKey=\xc0\xe1\n";
    sim.setSettings(controllerText);
    auto read = runOnSim({"settings", "read", "--raw"});
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_EQ(read.out, controllerText);

    const std::string fileText = "NameBT=car\r\nWhatever=1\r\n";
    writeBytes(dir.path() / "raw.txt", fileText);
    auto write = runOnSim({"settings", "write", "--raw", (dir.path() / "raw.txt").string()});
    EXPECT_EQ(write.code, 0) << write.err;
    EXPECT_EQ(write.err, "settings written\n");
    EXPECT_EQ(sim.settings(), fileText);
}

TEST_F(CliTest, DiagPrintsEachReply) {
    auto r = runOnSim({"diag", "--interval", "1", "--count", "3"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sim.diagnosticPolls(), 3);
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
}

// --count counts polls, answered or not: a controller that stops answering cannot make a counted run
// endless. A failed poll is said on stderr and the run goes on, unless it is the first.
struct DiagCase {
    const char* name;
    sim::Faults faults;
    int count;
    int code;
    int polls;    // as the controller saw them
    int answered; // texts printed
};

class CliDiag : public CliTest, public ::testing::WithParamInterface<DiagCase> {};

TEST_P(CliDiag, CountsPollsAnsweredOrNot) {
    const DiagCase& c = GetParam();
    sim.setFaults(c.faults);
    auto r = runOnSim({"diag", "--interval", "1", "--count", std::to_string(c.count)});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(sim.diagnosticPolls(), c.polls);
    for (int poll = 1; poll <= c.polls; ++poll) {
        const bool printed = r.out.find("Poll: " + std::to_string(poll) + "\n") != std::string::npos;
        EXPECT_EQ(printed, poll <= c.answered) << "poll " << poll;
    }
    const int failed = c.polls - c.answered;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), failed) << r.err;
    if (failed > 0) {
        EXPECT_THAT(r.err, ::testing::StartsWith("velsa: unexpected reply from the controller on "));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliDiag,
    ::testing::Values(DiagCase{"EveryPollAnswered", {}, 3, 0, 3, 3},
                      // The controller answers the first poll and then only with frames of another type.
                      DiagCase{"AnsweredThenWrong", {.diagWrongAfter = 1}, 4, 1, 4, 1},
                      DiagCase{"LastPollWrong", {.diagWrongAfter = 2}, 3, 1, 3, 2},
                      // Nothing heard at all: a wrong port or no controller, the run ends at once.
                      DiagCase{"FirstPollFails", {.wrongType = true}, 3, 1, 1, 0}),
    [](const ::testing::TestParamInfo<DiagCase>& row) { return std::string(row.param.name); });

// --csv records the polls as the console does: the first reply's fields as columns, a failed poll
// as a line of empty cells, every line with the header's columns.
TEST_F(CliTest, DiagRecordsTheFieldsToCsv) {
    sim.setFaults({.diagWrongAfter = 2});
    const auto csv = dir.path() / "diag.csv";
    auto r = runOnSim({"diag", "--interval", "1", "--count", "3", "--csv", csv.string()});
    EXPECT_EQ(r.code, 1) << r.err;
    const std::string bytes = readBytes(csv);
    ASSERT_THAT(bytes, ::testing::StartsWith("\xEF\xBB\xBFtime,seconds,Poll,Uptime (s),Supply (V),GSM (dBm),"
                                             "Temperature (C),Ignition,Starter,Баланс (руб),other\r\n"));
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(bytes.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4u) << bytes;
    EXPECT_THAT(lines[1],
                ::testing::MatchesRegex("....-..-..T..:..:..\\....,0\\.[0-9]+,1,0,1[0-9]\\.[0-9]+,-[0-9]+,"
                                        "[0-9.]+,[01],[01],153\\.2,"));
    EXPECT_THAT(lines[3], ::testing::EndsWith(",,,,,,,,,")) << "the failed third poll";
    for (const auto& line : lines)
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 10) << line;

    // A file that cannot be made: nothing is asked of the controller.
    const int polls = sim.diagnosticPolls();
    auto bad = runOnSim({"diag", "--count", "1", "--csv", (dir.path() / "no" / "such.csv").string()});
    EXPECT_EQ(bad.code, 3);
    EXPECT_THAT(bad.err, HasSubstr("such.csv"));
    EXPECT_EQ(sim.diagnosticPolls(), polls);
}

// A recording that gets no answer leaves the file named for it as it was (or not there): a wrong
// port, or a controller that does not answer the first poll.
TEST_F(CliTest, DiagCsvTouchesNothingUntilTheFirstAnswer) {
    sim.setFaults({.wrongType = true});
    const std::string kept = "the user's own notes\n";
    struct Case {
        const char* name;
        std::string port;
        bool existing;
    };
    const Case cases[] = {
        {"no such port, a file there", (dir.path() / "ttyGONE").string(), true},
        {"no such port, no file yet", (dir.path() / "ttyGONE").string(), false},
        {"no answer, a file there", sim.portPath(), true},
        {"no answer, no file yet", sim.portPath(), false},
    };
    const auto csv = dir.path() / "keep.txt";
    for (const auto& c : cases) {
        std::filesystem::remove(csv);
        if (c.existing)
            writeBytes(csv, kept);
        auto r = run({"-p", c.port, "diag", "--csv", csv.string(), "--interval", "1", "--count", "3"});
        EXPECT_EQ(r.code, 1) << c.name << ": " << r.err;
        if (c.existing) {
            EXPECT_EQ(readBytes(csv), kept) << c.name;
        } else {
            EXPECT_FALSE(std::filesystem::exists(csv)) << c.name;
        }
    }
}

TEST_F(CliTest, DiagOnAMissingPortFails) {
    auto r = run({"-p", (dir.path() / "gone").string(), "diag", "--count", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("cannot open port"));
}

// Wrong usage exits with 2 and one line that names what is wrong: an unknown command by its name,
// wherever it stands.
TEST_F(CliTest, UsageErrorsExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    for (const auto& c : std::vector<Case>{{{}, "A subcommand is required"},
                                           {{"frobnicate"}, "unknown command: frobnicate"},
                                           {{"--json", "-q", "frobnicate"}, "unknown command: frobnicate"},
                                           {{"frobnicate", "--json", "x"}, "unknown command: frobnicate"},
                                           {{"frobnicate", "--bogus"}, "unknown command: frobnicate"},
                                           {{"dbc", "frobnicate"}, "unknown command: dbc frobnicate"},
                                           {{"settings", "--json", "rd"}, "unknown command: settings rd"},
                                           {{"--bogus"}, "not expected: --bogus"},
                                           {{"info", "--bogus"}, "not expected: --bogus"},
                                           {{"dbc", "--bogus"}, "not expected: --bogus"},
                                           {{"info", "extra"}, "not expected: extra"},
                                           {{"info", "-p"}, "-p"},
                                           {{"settings"}, "A subcommand is required"},
                                           {{"settings", "write"}, "FILE is required"},
                                           {{"diag", "--count", "x"}, "--count"},
                                           {{"diag", "--count", "0"}, "--count"},
                                           {{"diag", "--count", "99999999999"}, "--count"},
                                           {{"diag", "--interval", "0"}, "--interval"},
                                           {{"diag", "--interval", "-5"}, "--interval"},
                                           {{"diag", "--interval", "3600001"}, "--interval"},
                                           {{"diag", "--interval", "1.5"}, "--interval"},
                                           {{"settings", "set", "MicLevel"}, "expected KEY=VALUE"}}) {
        auto r = run(c.args);
        EXPECT_EQ(r.code, 2) << ::testing::PrintToString(c.args) << r.err;
        EXPECT_THAT(r.err, ::testing::StartsWith("velsa: ")) << ::testing::PrintToString(c.args);
        EXPECT_THAT(r.err, HasSubstr(c.says)) << ::testing::PrintToString(c.args);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(run({"--help"}).code, 0);
    EXPECT_EQ(run({"--version"}).code, 0);
    EXPECT_EQ(run({"dbc", "show", "--help"}).code, 0);
}

// The global options (-p, --json, -q) stand before or after the command, at any depth: every
// spelling prints what the one with the options first prints.
TEST_F(CliTest, GlobalOptionsStandAnywhere) {
    const std::string dbc = std::string(VELSA_DBC_DATA_DIR) + "/body.dbc";
    const std::string file = (dir.path() / "s.txt").string();
    writeBytes(file, "MicLevel=9\r\n");
    const std::string port = sim.portPath();
    struct Case {
        std::vector<std::string> first;
        std::vector<std::vector<std::string>> others;
    };
    const Case cases[] = {
        {{"--json", "dbc", "show", dbc}, {{"dbc", "show", dbc, "--json"}, {"dbc", "--json", "show", dbc}}},
        {{"-p", port, "info"}, {{"info", "-p", port}, {"info", "--port", port}}},
        {{"-p", port, "--json", "info"},
         {{"info", "--json", "-p", port}, {"--json", "info", "--port", port}}},
        {{"-q", "--json", "settings", "show", file},
         {{"settings", "show", file, "--json", "-q"}, {"settings", "--json", "show", "-q", file}}},
        {{"-p", port, "--json", "settings", "diff", file},
         {{"settings", "diff", "-p", port, file, "--json"},
          {"settings", "--port", port, "diff", "--json", file}}},
    };
    for (const auto& c : cases) {
        const auto first = run(c.first);
        ASSERT_NE(first.out, "") << ::testing::PrintToString(c.first) << first.err;
        for (const auto& other : c.others) {
            const auto r = run(other);
            EXPECT_EQ(r.code, first.code) << ::testing::PrintToString(other) << r.err;
            EXPECT_EQ(r.out, first.out) << ::testing::PrintToString(other);
        }
    }
}

} // namespace
} // namespace velsa::testing
