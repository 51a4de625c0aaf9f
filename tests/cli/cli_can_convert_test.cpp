// velsa can convert: a real car's log through every format and back, the output written whole or
// not at all, and the outputs it refuses.
#include "cli/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../support/temp_folder.h"

namespace velsa::testing {
namespace {

namespace fs = std::filesystem;

const std::string kCarLog = std::string(VELSA_CAN_DATA_DIR) + "/durango-dooropen.log";

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

class CanConvert : public ::testing::Test {
protected:
    Result run(std::vector<std::string> args) {
        args.insert(args.begin(), {"velsa", "can", "convert"});
        std::vector<const char*> argv;
        for (const auto& a : args)
            argv.push_back(a.c_str());
        std::ostringstream out, err;
        cli::Io io{out, err, false};
        Result r;
        r.code = cli::run(static_cast<int>(argv.size()), argv.data(), io);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    std::string path(const std::string& name) const { return (dir.path() / name).string(); }

    // The files in the folder, so that a temporary left behind shows.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder dir;
};

TEST_F(CanConvert, ARealLogThroughEveryFormatAndBackIsTheSameLog) {
    for (const char* extension : {"log", "trc", "asc", "blf", "csv", "BLF"}) {
        SCOPED_TRACE(extension);
        const std::string converted = path(std::string("car.") + extension);
        const Result there = run({kCarLog, converted});
        ASSERT_EQ(there.code, 0) << there.err;
        EXPECT_EQ(there.err, "2258 frames written to " + converted + "\n");
        EXPECT_EQ(there.out, "");
        // Until the indexed log reads PCAN-View and CSV files, only those of our readers come back.
        const std::string ext = extension;
        if (ext == "trc" || ext == "csv")
            continue;
        const std::string back = path(std::string("back-") + extension + ".log");
        const Result again = run({converted, back});
        ASSERT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(readBytes(back), readBytes(kCarLog));
    }
}

TEST_F(CanConvert, ACandumpInterfaceWithANumberIsThatChannelAndTheOthersTakeTheFreeOnes) {
    writeBytes(path("in.log"), "(1700000000.000001) vcan1 123#01\n(1700000000.100000) slcan 18DAF110#02\n"
                               "(1700000000.200000) vcan1 125#\n(1700000000.300000) can3 126#04\n");
    for (const char* extension : {"asc", "blf"}) {
        SCOPED_TRACE(extension);
        const std::string converted = path(std::string("out.") + extension);
        ASSERT_EQ(run({path("in.log"), converted}).code, 0);
        ASSERT_EQ(run({converted, path("back.log"), "--force"}).code, 0);
        EXPECT_EQ(readBytes(path("back.log")),
                  "(1700000000.000001) can1 123#01\n(1700000000.100000) can0 18DAF110#02\n"
                  "(1700000000.200000) can1 125#\n(1700000000.300000) can3 126#04\n");
    }
}

TEST_F(CanConvert, ReplacesAnExistingOutputOnlyWithForce) {
    const std::string out = path("out.asc");
    writeBytes(out, "keep me");
    const Result refused = run({kCarLog, out});
    EXPECT_EQ(refused.code, 3);
    EXPECT_EQ(refused.err, "velsa: " + out + ": exists (--force replaces it)\n");
    EXPECT_EQ(readBytes(out), "keep me");

    const Result forced = run({kCarLog, out, "--force"});
    ASSERT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(readBytes(out).substr(0, 5), "date ");
    EXPECT_EQ(files(), std::vector<std::string>{"out.asc"});
}

TEST_F(CanConvert, RefusesTheInputUnderAnySpellingEvenWithForce) {
    const std::string in = path("in.log");
    writeBytes(in, readBytes(kCarLog));
    fs::create_directory(dir.path() / "sub");
    fs::create_symlink(in, dir.path() / "link.log");
    fs::create_hard_link(in, dir.path() / "hard.log");
    for (const std::string& out : {in, path("sub/../in.log"), path("link.log"), path("hard.log")}) {
        SCOPED_TRACE(out);
        const Result r = run({in, out, "--force"});
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, "velsa: " + out + ": is the log being converted\n");
    }
    EXPECT_EQ(readBytes(in), readBytes(kCarLog));
}

TEST_F(CanConvert, RefusesWhatItCannotWriteAndLeavesNothingBehind) {
    writeBytes(path("empty.log"), "\n\n");
    writeBytes(path("junk.blf"), "LOGG");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{kCarLog, path("out.txt")},
         path("out.txt") + ": no log format has that extension (.log, .trc, .asc, .blf or .csv)"},
        {{kCarLog, path("out")},
         path("out") + ": no log format has that extension (.log, .trc, .asc, .blf or .csv)"},
        {{path("empty.log"), path("out.asc")},
         path("empty.log") +
             ": not a CAN log: neither a candump log, a PCAN-View trace, a Vector ASCII or binary "
             "log, nor python-can's or SavvyCAN's CSV"},
        {{path("junk.blf"), path("out.asc")}, path("junk.blf") + ": cut short inside its header"},
        {{path("missing.log"), path("out.asc")}, path("missing.log") + ": No such file or directory"},
        {{kCarLog, path("no/such/folder/out.asc")},
         path("no/such/folder/out.asc") + ": No such file or directory"},
        {{kCarLog, dir.path().string() + "/sub.log/"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 3) << r.err;
        if (!c.error.empty()) {
            EXPECT_EQ(r.err, "velsa: " + c.error + "\n");
        }
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"empty.log", "junk.blf"}));
}

TEST_F(CanConvert, WritesTheFramesOfALogCutShortAndSaysSo) {
    writeBytes(path("cut.asc"),
               "date Mon Dec 14 01:19:18.123 am 2026\nbase hex  timestamps absolute\n"
               "Begin Triggerblock\n 0.1 1 123 Rx d 1 01\n 0.2 2 7FF Rx r\n 0.3 2 124 Rx d 8 01 02");
    const Result r = run({path("cut.asc"), path("out.log")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "velsa: " + path("cut.asc") + ": skipped 1 remote frame\nvelsa: " + path("cut.asc") +
                         ": cut short after 1 frame: the last item stops mid-way; the frames before the cut "
                         "are written\n1 "
                         "frames written to " +
                         path("out.log") + "\n");
    EXPECT_NE(readBytes(path("out.log")).find(" can0 123#01\n"), std::string::npos);
}

} // namespace
} // namespace velsa::testing
