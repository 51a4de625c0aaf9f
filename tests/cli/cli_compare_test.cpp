// velsa can compare (what changed between a log at rest and one while something was done) and
// velsa can --dbc --csv (decoded signals for a spreadsheet).
#include "cli_fixture.h"

#include <nlohmann/json.hpp>

namespace velsa::testing {
namespace {

const std::string kDbcData = VELSA_DBC_DATA_DIR;

class CliCompare : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        base = (dir.path() / "base.log").string();
        action = (dir.path() / "action.log").string();
        writeBytes(base, "(1.000000) can0 100#0F00\n"
                         "(1.100000) can0 100#0F01\n"
                         "(1.200000) can0 18DAF110#01\n"
                         "(1.300000) can0 300#00\n"
                         "(1.400000) can0 200#AA\n");
        writeBytes(action, "(2.000000) can0 100#1F01\n"
                           "(2.100000) can0 200#AA80\n"
                           "(2.200000) can0 18DAF110#00\n"
                           "(2.300000) can0 400#01\n");
    }
    std::string base, action;
};

TEST_F(CliCompare, PrintsTheIdentifiersAndBitsAsTextAndJson) {
    auto r = run({"can", "compare", base, action});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "only in ACTION: 400\n"
                     "only in BASE: 300\n"
                     "100\t0.4\n"
                     "200\t1.0 1.1 1.2 1.3 1.4 1.5 1.6 1.7\n"
                     "18DAF110\t0.0\n");
    EXPECT_TRUE(r.err.empty()) << r.err;

    // --json before or after the command.
    for (const auto& args : {std::vector<std::string>{"--json", "can", "compare", base, action},
                             std::vector<std::string>{"can", "compare", base, action, "--json"}}) {
        r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out),
                  nlohmann::json::parse(R"({"only_in_action":["400"],"only_in_base":["300"],"changed":[
                      {"id":"100","bits":[[0,4]]},
                      {"id":"200","bits":[[1,0],[1,1],[1,2],[1,3],[1,4],[1,5],[1,6],[1,7]]},
                      {"id":"18DAF110","bits":[[0,0]]}]})"));
        EXPECT_EQ(r.out.find("\"only_in_action\""), r.out.find('"')); // the keys in their order
    }

    // A log compared with itself: nothing differs, the empty lines still printed.
    r = run({"can", "compare", base, base});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "only in ACTION:\nonly in BASE:\n");
}

TEST_F(CliCompare, RefusesALogItCannotRead) {
    const auto empty = dir.path() / "empty.log";
    writeBytes(empty, "");
    const auto junk = dir.path() / "junk.log";
    writeBytes(junk, "this is no log\n(1.0) can0 1234#00\n");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {{"can", "compare", (dir.path() / "missing.log").string(), action}, 3, "missing.log: No such file"},
        {{"can", "compare", base, empty.string()}, 3, "empty.log: an empty file, not a CAN log"},
        {{"can", "compare", junk.string(), action}, 3, "junk.log: not a CAN log"},
        {{"can", "compare", base}, 2, "ACTION"},
    };
    for (const Case& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// The door-open log: its first second as the rest, the whole log as the action. The body
// controller's 3AC goes from all zeros to 000000393C000000 when the door opens.
TEST_F(CliCompare, FindsTheDoorInARealLog) {
    const std::filesystem::path log = std::filesystem::path(VELSA_CAN_DATA_DIR) / "durango-dooropen.log";
    if (!std::filesystem::exists(log))
        GTEST_SKIP() << "no CAN logs at " << log.parent_path();
    std::istringstream in(readBytes(log));
    std::string rest;
    double first = -1;
    for (std::string line; std::getline(in, line);) {
        const double t = std::stod(line.substr(1));
        if (first < 0)
            first = t;
        if (t - first < 1.0)
            rest += line + "\n";
    }
    const auto restLog = dir.path() / "rest.log";
    writeBytes(restLog, rest);
    auto r = run({"can", "compare", restLog.string(), log.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    // Every identifier of the rest is in the whole; the door's bits are found.
    EXPECT_EQ(r.out.rfind("only in ACTION:\nonly in BASE:\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n3AC\t3.0 3.3 3.4 3.5 4.2 4.3 4.4 4.5\n"), std::string::npos) << r.out;
    // The other way round the door's bits are no news, and nothing is only in the rest.
    r = run({"can", "compare", log.string(), restLog.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 15), "only in ACTION:");
    EXPECT_EQ(r.out.find("3AC"), std::string::npos) << r.out;
}

TEST_F(CliTest, CanCsvWritesTheDecodedSignals) {
    const auto log = dir.path() / "drive.log";
    writeBytes(log, "(1765620000.000000) can0 123#0102\n"
                    "(1765620000.000250) can0 600#018813\n" // page 1, Fuel and Battery not reached
                    "(1765620001.000000) can0 420#1234560000000F00\n"
                    "(1765620001.500000) can0 600#02E8030000D6\n"); // page 2
    const auto csv = dir.path() / "signals.csv";
    auto r = run({"can", "--log", log.string(), "--dbc", kDbcData + "/export.dbc", "--csv", csv.string(),
                  "--signals", "Telemetry.Speed,Engine.Rpm,Telemetry.Coolant"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '('), 4); // the frames are printed as ever
    EXPECT_EQ(readBytes(csv),
              "\xEF\xBB\xBF"
              "time,seconds,Telemetry.Speed (km/h),Engine.Rpm (rpm),Telemetry.Coolant (degC)\r\n"
              "2025-12-13T10:00:00.000Z,0.000250,50,,\r\n"
              "2025-12-13T10:00:01.000Z,1.000000,50,1165,\r\n"
              "2025-12-13T10:00:01.500Z,1.500000,50,1165,-61\r\n");

    // Every signal without --signals: the header names them all in the file's order.
    r = run({"-q", "can", "--log", log.string(), "--dbc", kDbcData + "/export.dbc", "--csv", csv.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string all = readBytes(csv);
    EXPECT_EQ(
        all.substr(0, all.find("\r\n")),
        "\xEF\xBB\xBF"
        "time,seconds,Telemetry.Page,Telemetry.Speed (km/h),Telemetry.Fuel (%),Telemetry.Odometer (km),"
        "Telemetry.Coolant (degC),Telemetry.Battery (V),Engine.Rpm (rpm),Engine.Torque (Nm),Engine.Gear,"
        "BodyMux.Zone,\"BodyMux.Window (cm, up)\",BodyMux.Lamp,BodyMux.Heater");
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 4);
}

TEST_F(CliTest, CanCsvRefusalsLeaveNoFile) {
    const auto log = dir.path() / "drive.log";
    writeBytes(log, "(1.000000) can0 600#018813\n(1.100000) can0 123#00\n");
    const auto quiet = dir.path() / "quiet.log";
    writeBytes(quiet, "(1.000000) can0 123#00\n");
    const auto csv = (dir.path() / "out.csv").string();
    const std::string dbc = kDbcData + "/export.dbc";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
        bool printed; // frames on stdout
    };
    const Case cases[] = {
        {{"can", "--log", log.string(), "--dbc", dbc, "--csv", csv, "--signals",
          "Telemetry.Speed,Engine.Nope"},
         3,
         "velsa: --signals: Engine.Nope is no MESSAGE.SIGNAL of " + dbc + "\n",
         false},
        {{"can", "--log", log.string(), "--csv", csv}, 2, "--dbc", false},
        {{"can", "--log", log.string(), "--dbc", dbc, "--signals", "Telemetry.Speed"}, 2, "--csv", false},
        {{"can", "--log", log.string(), "--dbc", dbc, "--csv", log.string()},
         3,
         "is the file being read",
         false},
        {{"can", "--log", log.string(), "--dbc", dbc, "--csv", (dir.path() / "no" / "out.csv").string()},
         3,
         "out.csv: No such file",
         true},
        // Nothing to write: said, and no file made.
        {{"can", "--log", quiet.string(), "--dbc", dbc, "--csv", csv},
         0,
         "velsa: " + csv + ": no frame carried a chosen signal, nothing written\n",
         true},
    };
    for (const Case& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(!r.out.empty(), c.printed) << r.out;
        EXPECT_FALSE(std::filesystem::exists(csv));
    }
    EXPECT_EQ(readBytes(log), "(1.000000) can0 600#018813\n(1.100000) can0 123#00\n");
}

// From the channel: the host's times, the same lines.
TEST_F(CliTest, CanCsvFromTheChannel) {
    const auto log = dir.path() / "drive.log";
    writeBytes(log, "(1.000000) can0 123#0102\n"
                    "(1.000250) can0 600#018813\n"
                    "(1.100000) can0 600#02E8030000D6\n");
    sim.setCanSource({.logFile = log.string(), .realTime = false});
    const auto csv = dir.path() / "live.csv";
    auto r = runOnSim({"can", "--count", "3", "--duration", "10", "--dbc", kDbcData + "/export.dbc", "--csv",
                       csv.string(), "--signals", "Telemetry.Page,Telemetry.Coolant"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream in(readBytes(csv));
    std::vector<std::string> cells; // each line past its time and seconds
    for (std::string line; std::getline(in, line);) {
        ASSERT_EQ(line.back(), '\r');
        cells.push_back(line.substr(line.find(',', line.find(',') + 1)));
    }
    EXPECT_EQ(cells,
              (std::vector<std::string>{",Telemetry.Page,Telemetry.Coolant (degC)\r", ",1,\r", ",2,-61\r"}));
}

} // namespace
} // namespace velsa::testing
