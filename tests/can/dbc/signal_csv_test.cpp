// Decoded signals for a spreadsheet: the columns chosen, the lines a log gives, the time and number
// cells; the values checked against canmatrix over a multiplexed file.
#include "can/dbc/signal_csv.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/temp_folder.h"

namespace velsa::can::dbc {
namespace {

Database exportDbc() {
    DbcError error;
    auto db = loadDbc(std::string(VELSA_DBC_DATA_DIR) + "/export.dbc", &error);
    EXPECT_TRUE(db) << error.line << ": " << error.what;
    return db ? std::move(*db) : Database{};
}

struct Frame {
    std::uint32_t id;
    bool extended;
    std::vector<std::uint8_t> data;
    std::int64_t timeUs;
};

std::string csvOf(const Database& db, const std::vector<CsvColumn>& columns,
                  const std::vector<Frame>& frames) {
    SignalCsv csv(db, columns);
    std::string text = csv.header();
    for (const Frame& f : frames)
        csv.frame(f.id, f.extended, f.data.data(), f.data.size(), f.timeUs, text);
    return text;
}

constexpr std::int64_t kT0 = 1'765'620'000'000'000; // 2025-12-13T10:00:00Z

TEST(SignalCsv, LinesOfTheFramesThatCarryAChosenSignal) {
    const Database db = exportDbc();
    const auto all = chooseSignals(db, {});
    ASSERT_TRUE(all);
    const std::vector<Frame> frames = {
        {0x123, false, {1, 2}, kT0},                                        // no message: no line
        {0x600, false, {0x01, 0x88, 0x13, 0x0A, 0, 0, 0, 0x7B}, kT0 + 250}, // page 1
        {0x420, false, {0x12, 0x34, 0x56, 0, 0, 0, 0x0F, 0}, kT0 + 1'000'000},
        {0x600, false, {0x02, 0xE8, 0x03, 0, 0, 0x2A}, kT0 + 1'500'000}, // page 2, no Battery byte
        {0x600,
         false,
         {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         kT0 + 1'600'000},                                                // page 5: none of its own
        {0x600, false, {}, kT0 + 1'700'000},                              // carries nothing
        {0x18FEF1FE, true, {0x1F, 0x01, 0x02}, kT0 + 2'000'000},          // zone 1: Lamp
        {0x18FEF1FE, true, {0x0F, 0xFF, 0xFF, 0, 0, 0}, kT0 + 2'100'000}, // zone 0: Window
    };
    EXPECT_EQ(
        csvOf(db, *all, frames),
        "\xEF\xBB\xBF"
        "time,seconds,Telemetry.Page,Telemetry.Speed (km/h),Telemetry.Fuel (%),Telemetry.Odometer (km),"
        "Telemetry.Coolant (degC),Telemetry.Battery (V),Engine.Rpm (rpm),Engine.Torque (Nm),Engine.Gear,"
        "BodyMux.Zone,\"BodyMux.Window (cm, up)\",BodyMux.Lamp,BodyMux.Heater\r\n"
        "2025-12-13T10:00:00.000Z,0.000250,1,50,4,,,12.3,,,,,,,\r\n"
        "2025-12-13T10:00:01.000Z,1.000000,1,50,4,,,12.3,1165,137.6,15,,,,\r\n"
        "2025-12-13T10:00:01.500Z,1.500000,2,50,4,100,-19,12.3,1165,137.6,15,,,,\r\n"
        "2025-12-13T10:00:01.600Z,1.600000,5,50,4,100,-19,25.5,1165,137.6,15,,,,\r\n"
        "2025-12-13T10:00:02.000Z,2.000000,5,50,4,100,-19,25.5,1165,137.6,15,1,,2,\r\n"
        "2025-12-13T10:00:02.100Z,2.100000,5,50,4,100,-19,25.5,1165,137.6,15,0,1.45,2,\r\n");

    // Chosen by name, in the given order (once twice): other messages' frames give no line.
    std::string unknown;
    const auto chosen = chooseSignals(db, {"BodyMux.Lamp", "Telemetry.Coolant", "BodyMux.Lamp"}, &unknown);
    ASSERT_TRUE(chosen) << unknown;
    EXPECT_EQ(csvOf(db, *chosen, frames),
              "\xEF\xBB\xBF"
              "time,seconds,BodyMux.Lamp,Telemetry.Coolant (degC),BodyMux.Lamp\r\n"
              "2025-12-13T10:00:01.500Z,1.500000,,-19,\r\n"
              "2025-12-13T10:00:02.000Z,2.000000,2,-19,2\r\n");
}

TEST(SignalCsv, UnknownNamesAreRefused) {
    const Database db = exportDbc();
    for (const char* name : {"Telemetry.Nope", "Nope.Speed", "Telemetry", "", "Telemetry.Speed.x", ".Speed",
                             "telemetry.speed"}) {
        std::string unknown;
        EXPECT_FALSE(chooseSignals(db, {"Engine.Rpm", name}, &unknown)) << name;
        EXPECT_EQ(unknown, name);
    }
}

TEST(SignalCsv, TimeAndNumberCells) {
    struct TimeCase {
        std::int64_t us;
        const char* text;
    };
    for (const TimeCase& c : std::vector<TimeCase>{
             {0, "1970-01-01T00:00:00.000Z"},
             {999, "1970-01-01T00:00:00.000Z"}, // milliseconds cut, not rounded
             {-1, "1969-12-31T23:59:59.999Z"},  // before the epoch
             {951'782'400'000'000, "2000-02-29T00:00:00.000Z"},
             {4'107'542'399'999'999, "2100-02-28T23:59:59.999Z"}, // no 29 February in 2100
         })
        EXPECT_EQ(utcIsoTime(c.us), c.text) << c.us;
    // Against the C library over random times, 1970 to 2100.
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i) {
        const auto us = static_cast<std::int64_t>(random() % 4'102'444'800'000'000ull);
        const std::time_t t = static_cast<std::time_t>(us / 1'000'000);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char expected[96];
        std::snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(us % 1'000'000 / 1000));
        ASSERT_EQ(utcIsoTime(us), expected) << us;
    }

    EXPECT_EQ(secondsText(0), "0.000000");
    EXPECT_EQ(secondsText(12'000'250), "12.000250");
    EXPECT_EQ(secondsText(-100), "-0.000100"); // a log whose time went back

    struct NumberCase {
        const char* signal;
        std::int64_t raw;
        const char* text;
    };
    for (const NumberCase& c : std::vector<NumberCase>{
             {"0|16@1+ (0.01,0) [0|1] \"\" A", 1250, "12.5"},
             {"0|16@1+ (0.01,0) [0|1] \"\" A", 1200, "12"},
             {"0|16@1- (0.5,-40) [0|1] \"\" A", 80, "0"},
             {"0|16@1- (0.1,0) [0|1] \"\" A", -3, "-0.3"},
             {"0|16@1- (-0.1,0) [0|1] \"\" A", 0, "0"}, // no "-0"
             {"0|16@1+ (1,0) [0|1] \"\" A", 3, "3"},    // the value table's text is not used
             {"0|64@1+ (1,0) [0|1] \"\" A", -1, "18446744073709551615"},
             {"0|16@1+ (100,0) [0|1] \"\" A", 5, "500"}, // trailing zeros of a whole number stay
         }) {
        DbcError error;
        const auto db =
            readDbc(std::string("BO_ 1 M: 8 A\n SG_ S : ") + c.signal + "\nVAL_ 1 S 3 \"Three\" ;\n", &error);
        ASSERT_TRUE(db) << error.what;
        EXPECT_EQ(csvValue(db->messages[0].signalList[0], c.raw), c.text) << c.signal << " " << c.raw;
    }
    EXPECT_EQ(csvCell("a,b"), "\"a,b\"");
    EXPECT_EQ(csvCell("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csvCell("plain (V)"), "plain (V)");
}

TEST(SignalCsv, FileIsMadeAtTheFirstBytes) {
    velsa::testing::TempFolder dir;
    const auto path = (dir.path() / "out.csv").string();
    {
        CsvFile file(path);
        EXPECT_TRUE(file.close());
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        std::ofstream(path) << "an older recording, longer than the new one\n";
        CsvFile file(path);
        ASSERT_TRUE(file.write("a,b\r\n"));
        ASSERT_TRUE(file.write("1,2\r\n"));
        EXPECT_TRUE(file.close());
    }
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a,b\r\n1,2\r\n");

    CsvFile nowhere((dir.path() / "no" / "such.csv").string());
    EXPECT_FALSE(nowhere.write("a\r\n"));
    EXPECT_NE(nowhere.error().find("such.csv"), std::string::npos);
    EXPECT_FALSE(nowhere.created());
}

// canmatrix, written by others, decodes the same frames to the same numbers; the CSV's latest
// values follow its frame-by-frame decoding, multiplexed signals only from their own pages.
TEST(SignalCsv, ValuesAgreeWithCanmatrix) {
    const std::string script = VELSA_CANMATRIX_SCRIPT;
    if (std::system(("/usr/bin/python3 " + script + " check >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "python3-canmatrix is not installed (scripts/setup-deps installs it)";
    velsa::testing::TempFolder dir;
    const Database db = exportDbc();

    // Full-length frames (canmatrix decodes no other), the multiplexers on pages with and without
    // signals of their own.
    std::mt19937 random(1214);
    std::vector<Frame> frames;
    std::string log;
    for (int i = 0; i < 600; ++i) {
        Frame f{};
        const Message& m = db.messages[random() % db.messages.size()];
        f.id = m.id;
        f.extended = m.extended;
        f.data.resize(m.length);
        for (auto& b : f.data)
            b = static_cast<std::uint8_t>(random());
        if (m.name == "Telemetry")
            f.data[0] = static_cast<std::uint8_t>(random() % 4);
        if (m.name == "BodyMux")
            f.data[0] = static_cast<std::uint8_t>((random() % 5) << 4 | (random() & 0x0F));
        f.timeUs = kT0 + i * 1000;
        frames.push_back(f);
        char line[64];
        std::snprintf(line, sizeof line, f.extended ? "(0.0) can0 %08X#" : "(0.0) can0 %03X#",
                      static_cast<unsigned>(f.id));
        log += line;
        for (const auto b : f.data) {
            std::snprintf(line, sizeof line, "%02X", b);
            log += line;
        }
        log += '\n';
    }
    const auto logPath = dir.path() / "random.log";
    std::ofstream(logPath) << log;
    const auto out = dir.path() / "decoded.json";
    const std::string cmd = "/usr/bin/python3 " + script + " decode '" + std::string(VELSA_DBC_DATA_DIR) +
                            "/export.dbc' '" + logPath.string() + "' > '" + out.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out);
    const nlohmann::json theirs = nlohmann::json::parse(in);
    ASSERT_EQ(theirs.size(), frames.size());

    const auto columns = chooseSignals(db, {});
    ASSERT_TRUE(columns);
    std::vector<std::string> names;
    for (const CsvColumn& c : *columns)
        names.push_back(db.messages[c.message].name + "." + db.messages[c.message].signalList[c.signal].name);
    // The lines canmatrix's decoding gives: the latest value of each column after each frame.
    std::vector<std::string> latest(names.size());
    std::vector<std::string> expected;
    for (const auto& decoded : theirs) {
        ASSERT_FALSE(decoded.is_null());
        bool carried = false;
        for (std::size_t c = 0; c < names.size(); ++c) {
            if (decoded.contains(names[c])) {
                latest[c] = decoded[names[c]].get<std::string>();
                carried = true;
            }
        }
        if (!carried)
            continue;
        std::string cells;
        for (const auto& v : latest)
            cells += "," + v;
        expected.push_back(cells);
    }

    SignalCsv csv(db, *columns);
    std::vector<std::string> ours;
    for (const Frame& f : frames) {
        std::string line;
        if (!csv.frame(f.id, f.extended, f.data.data(), f.data.size(), f.timeUs, line))
            continue;
        // Without time and seconds, and the line end.
        const auto afterTime = line.find(',');
        ours.push_back(
            line.substr(line.find(',', afterTime + 1), line.size() - 2 - line.find(',', afterTime + 1)));
    }
    ASSERT_EQ(ours.size(), expected.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(ours[i], expected[i]) << "line " << i + 1;
}

} // namespace
} // namespace velsa::can::dbc
