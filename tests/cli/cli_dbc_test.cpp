// velsa dbc show, and velsa can --dbc against the virtual controller's CAN adapter mode.
#include "cli_fixture.h"

#include <nlohmann/json.hpp>

namespace velsa::testing {
namespace {

const std::string kDbcData = VELSA_DBC_DATA_DIR;

TEST_F(CliTest, DbcShowListsMessagesAndSignals) {
    auto r = run({"dbc", "show", kDbcData + "/mux.dbc"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "600\tTelemetry\t8\t50\n"
                     "\tPage\t0\t8\tintel\tunsigned\t1\t0\t\tM\n"
                     "\tSpeed\t8\t16\tintel\tunsigned\t0.01\t0\tkm/h\tm1\n"
                     "\tOdometer\t8\t32\tintel\tunsigned\t0.1\t0\tkm\tm2\n"
                     "\tFuel\t24\t8\tintel\tunsigned\t0.4\t0\t%\tm1\n"
                     "601\tFdStatus\t64\t-\n"
                     "\tTail\t504\t8\tintel\tunsigned\t1\t0\t\n"
                     "\tHead\t0\t8\tintel\tunsigned\t1\t0\t\n");

    r = run({"--json", "dbc", "show", kDbcData + "/body.dbc"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto all = nlohmann::json::parse(r.out);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1]["id"], 0x420);
    EXPECT_EQ(all[1]["cycle_time"], 20);
    const auto& rpm = all[1]["signals"][0];
    EXPECT_EQ(rpm["name"], "Rpm");
    EXPECT_EQ(rpm["start"], 7); // as the file writes it
    EXPECT_EQ(rpm["byte_order"], "motorola");
    EXPECT_EQ(rpm["factor"], 0.25);
    EXPECT_EQ(all[1]["signals"][2]["values"],
              nlohmann::json({{"0", "N"}, {"1", "First"}, {"15", "Invalid"}}));
    EXPECT_EQ(all[0]["signals"][3]["unit"], "\xC2\xB0"
                                            "C"); // Windows-1252 read, UTF-8 printed
    EXPECT_EQ(all[2]["extended"], true);
    EXPECT_EQ(all[2]["id"], 0x18FEF1FE);
    EXPECT_TRUE(all[2]["cycle_time"].is_null());
}

TEST_F(CliTest, DbcShowRefusesAFileWithItsLine) {
    const auto bad = dir.path() / "bad.dbc";
    writeBytes(bad,
               "VERSION \"\"\n\nBO_ 1 M: 2 A\n SG_ S : 12|8@1+ (1,0) [0|1] \"\" A\n SG_ T : 0|8@ (1,0)\n");
    auto r = run({"dbc", "show", bad.string()});
    EXPECT_EQ(r.code, 3);
    // The doubtful line before it is not said: the file is refused whole.
    EXPECT_EQ(r.err,
              "velsa: " + bad.string() +
                  ":5: expected the byte order 0 (Motorola) or 1 (Intel) after '@', found \"(1,0)\"\n");
    EXPECT_TRUE(r.out.empty());
    r = run({"dbc", "show", (dir.path() / "none.dbc").string()});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("none.dbc: cannot be opened"), std::string::npos) << r.err;
    r = run({"dbc", "show", dir.path().string()});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "velsa: " + dir.path().string() + ": a DBC file, found a folder\n");
}

// A file as shared, with statements other tools read too: each is a warning with its line, the
// rest is shown, and the signal that runs past its message is listed as the file has it.
TEST_F(CliTest, DbcShowWarnsOfDoubtfulStatementsAndReadsTheFile) {
    const std::string file = kDbcData + "/warn-signal-bits.dbc";
    const std::string at = "velsa: " + file + ":";
    const std::string past = "; kept, decoded only from frames that hold all its bits\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"dbc", "show", file},
                                                 std::vector<std::string>{"-q", "dbc", "show", file}}) {
        auto r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(
            r.err,
            at +
                "13: warning: a signal within its message: NEW_SIGNAL_4 (bits from 56, 5 long) runs past "
                "the 8 bytes of Steering" +
                past + at +
                "14: warning: a signal within its message: Spill (bits from 60, 8 long) runs past the "
                "8 bytes of Steering" +
                past + at +
                "18: warning: a signal within its message: Beyond (bits from 12, 8 long) runs past the "
                "2 bytes of Short" +
                past + at +
                "22: warning: a signal within its message: Track (bits from 200, 8 long) runs past the "
                "24 bytes of FdRadar" +
                past + at +
                "25: warning: a signal length of 1 to 64 bits: Empty has 0; kept as written, not decoded\n" +
                at +
                "26: warning: a signal length of 1 to 64 bits: Wide has 65; kept as written, not decoded\n");
        EXPECT_NE(r.out.find("500\tSteering\t8\t-\n"
                             "\tAngle\t7\t16\tmotorola\tsigned\t0.1\t0\tdeg\n"
                             "\tNEW_SIGNAL_4\t56\t5\tmotorola\tunsigned\t1\t0\t\n"),
                  std::string::npos)
            << r.out;
    }
    auto r = run({"--json", "dbc", "show", kDbcData + "/warn-mux-mark.dbc"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("velsa: " + kDbcData + "/warn-mux-mark.dbc:14: warning: a multiplexer mark"), 0u)
        << r.err;
    const auto all = nlohmann::json::parse(r.out);
    EXPECT_EQ(all[0]["signals"][2]["name"], "Outside");
    EXPECT_EQ(all[0]["signals"][2]["multiplex"], "m"); // as the file writes it
}

TEST_F(CliTest, CanDbcPrintsTheSignalsThatChanged) {
    const auto log = dir.path() / "doors.log";
    writeBytes(log, "(1.000000) can0 2C1#0000FE\n" // first frame: every signal
                    "(1.100000) can0 2C1#0800FE\n" // the driver's door opens
                    "(1.200000) can0 2C1#08F0FE\n" // bits no signal covers
                    "(1.300000) can0 123#01\n"     // a message the file does not know
                    "(1.400000) can0 420#1234560000000F\n");
    sim.setCanSource({.logFile = log.string(), .realTime = false});
    auto r = runOnSim({"can", "--count", "5", "--duration", "10", "--dbc", kDbcData + "/body.dbc"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The lines without their times.
    auto untimed = [](const std::string& out) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(0, 1) == "(" ? line.substr(line.find(' ') + 1) : line);
        return lines;
    };
    const std::vector<std::string> got = untimed(r.out);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "can0 2C1#0000FE",
                       "# Doors.DriverDoor = Closed",
                       "# Doors.PassengerDoor = 0",
                       "# Doors.Trunk = Closed",
                       "# Doors.Temperature = -11.0 \xC2\xB0"
                       "C",
                       "can0 2C1#0800FE",
                       "# Doors.DriverDoor = Open",
                       "can0 2C1#08F0FE",
                       "can0 123#01",
                       "can0 420#1234560000000F",
                       "# Engine.Rpm = 1165.00 rpm",
                       "# Engine.Torque = 137.6 Nm",
                       "# Engine.Gear = Invalid",
                   }));

    // The same log played without the controller gives the same lines.
    r = run({"can", "--log", log.string(), "--dbc", kDbcData + "/body.dbc"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(untimed(r.out), got);
}

TEST_F(CliTest, CanSkeletonMakesADbcOfALogThatReadsBack) {
    const auto log = dir.path() / "drive.log";
    std::string text = "(10.000000) can0 123##1000102030405060708090A0B\n"; // CAN FD: skipped, said once
    for (int i = 0; i < 40; ++i) {
        // 2C1 every 100 ms, 18FEF1FE every 200 ms.
        char line[96];
        std::snprintf(line, sizeof line, "(%d.%06d) can0 2C1#0800FE\n", 10 + i / 10, i % 10 * 100000);
        text += line;
        if (i % 2 == 0) {
            std::snprintf(line, sizeof line, "(%d.%06d) can0 18FEF1FE#0102\n", 10 + i / 10, i % 10 * 100000);
            text += line;
        }
    }
    writeBytes(log, text);
    auto printed = run({"can", "skeleton", log.string()});
    ASSERT_EQ(printed.code, 0) << printed.err;
    EXPECT_EQ(printed.err, "velsa: " + log.string() + ": skipped 1 CAN FD line\n");

    const auto dbc = dir.path() / "drive.dbc";
    auto written = run({"-q", "can", "skeleton", log.string(), "-o", dbc.string()});
    ASSERT_EQ(written.code, 0) << written.err;
    EXPECT_TRUE(written.out.empty());
    EXPECT_TRUE(written.err.empty()) << written.err;
    EXPECT_EQ(readBytes(dbc), printed.out);

    auto shown = run({"dbc", "show", dbc.string()});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(shown.out, "2C1\tMSG_2C1\t3\t100\n18FEF1FE\tMSG_18FEF1FE\t2\t200\n");

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const Case failures[] = {
        {{"can", "skeleton", (dir.path() / "missing.log").string()}, 3, "missing.log"},
        {{"can", "skeleton", log.string(), "-o", (dir.path() / "no" / "such.dbc").string()}, 3, "such.dbc"},
        {{"can", "skeleton"}, 2, "LOG"},
    };
    for (const Case& c : failures) {
        auto r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(CliTest, CanDbcRefusesABadFileBeforeOpeningTheChannel) {
    const auto bad = dir.path() / "bad.dbc";
    writeBytes(bad, "BO_ 1 M: 8 A\nVAL_ 1 Nothing 0 \"x ;\n");
    auto r = runOnSim({"can", "--count", "1", "--dbc", bad.string()});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err.rfind("velsa: " + bad.string() + ":2: unterminated string", 0), 0u) << r.err;
    EXPECT_TRUE(sim.canCommands().empty());
}

// Signals a file places oddly are decoded where the frame holds their bits, and never past its data.
TEST_F(CliTest, CanDbcDecodesTheDoubtfulSignalsAsFarAsTheFrameHoldsThem) {
    const auto log = dir.path() / "odd.log";
    writeBytes(log, "(1.000000) can0 501#05F0\n"             // shorter than Beyond needs
                    "(1.100000) can0 501#05F00F\n"           // longer than its message: Beyond is there
                    "(1.200000) can0 500#123400000000001F\n" // NEW_SIGNAL_4 and Spill run past the data
                    "(1.300000) can0 520#01142835\n");       // Outside and Fan have no mark read
    const struct {
        const char* file;
        std::vector<std::string> decoded;
    } cases[] = {
        {"warn-signal-bits.dbc", {"Short.Level = 5", "Short.Beyond = 127.5 V", "Steering.Angle = 466.0 deg"}},
        {"warn-mux-mark.dbc", {"Climate.Page = 1", "Climate.Inside = 10.0 C", "Climate.Blower = 3"}},
    };
    for (const auto& c : cases) {
        auto r = run({"can", "--log", log.string(), "--dbc", kDbcData + "/" + c.file});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(": warning: "), std::string::npos) << r.err;
        std::vector<std::string> decoded;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("# ", 0) == 0)
                decoded.push_back(line.substr(2));
        }
        EXPECT_EQ(decoded, c.decoded) << c.file;
    }
}

} // namespace
} // namespace velsa::testing
