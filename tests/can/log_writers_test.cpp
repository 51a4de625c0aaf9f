// The log writers: each format's file read back by our reader and by python-can's, python-can's
// own ASC and BLF files read by ours, the channel numbers and the choice by extension.
#include "can/log/asc_log.h"
#include "can/log/blf_log.h"
#include "can/log/candump_log.h"
#include "can/log/log_time.h"
#include "can/log/log_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "../support/temp_folder.h"
#include "can/candump.h"
#include "log_test_support.h"

namespace velsa::can {
namespace {

using testing::readBytes;
using testing::TempFolder;

LogFrame frame(std::int64_t us, std::uint16_t channel, std::uint32_t id, bool extended,
               std::vector<std::uint8_t> data) {
    LogFrame f;
    resetCanRecord(f.record);
    f.record.id = id;
    f.record.extended = extended;
    f.record.length = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), f.record.data);
    f.timeUs = us;
    f.channel = channel;
    return f;
}

// Both kinds of identifier, every length, three channels, a start off the millisecond and a frame
// whose time goes back.
std::vector<LogFrame> sample(int count = 40) {
    std::vector<LogFrame> frames;
    std::int64_t t = 1733000000123457;
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> data;
        for (int b = 0; b < i % 9; ++b)
            data.push_back(static_cast<std::uint8_t>(i * 31 + b * 7));
        const bool extended = i % 3 == 1;
        const std::uint32_t id = extended ? 0x18DA0000u + static_cast<std::uint32_t>(i) * 0x1357u
                                          : static_cast<std::uint32_t>(i * 53) & 0x7FF;
        frames.push_back(frame(t, static_cast<std::uint16_t>(i % 3), id, extended, data));
        t += i == 20 ? -1500 : 1237 + i;
    }
    frames.push_back(frame(t + 5000, 0, 0x1FFFFFFF, true, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}));
    frames.push_back(frame(t + 6000, 2, 0x7FF, false, {}));
    return frames;
}

const std::vector<std::string> kNames = {"can0", "can1", "can2"};

std::filesystem::path writeLog(const std::filesystem::path& path, LogFormat format,
                               const std::vector<LogFrame>& frames,
                               const std::vector<std::string>& channels = kNames) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    const auto writer = makeLogFormatWriter(format);
    EXPECT_TRUE(writer->begin(out, frames.front().timeUs, channels));
    for (const LogFrame& f : frames)
        EXPECT_TRUE(writer->write(f));
    EXPECT_TRUE(writer->finish());
    std::fclose(out);
    return path;
}

std::vector<std::string> described(const std::vector<LogFrame>& frames,
                                   const std::vector<std::string>& channels = kNames) {
    std::vector<std::string> out;
    for (const LogFrame& f : frames)
        out.push_back(describe(f, channels));
    return out;
}

struct RoundTrip {
    const char* name;
    LogFormat format;
    std::unique_ptr<LogFormatReader> (*reader)();
    int frames;
};

void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class WrittenLogs : public ::testing::TestWithParam<RoundTrip> {
protected:
    TempFolder dir;
};

TEST_P(WrittenLogs, ReadBackAsTheyWereWritten) {
    const RoundTrip& c = GetParam();
    std::vector<LogFrame> frames = sample(c.frames);
    if (c.format == LogFormat::VectorBlf) {
        // Times before the start have no place in the file: the writer puts them at the start.
        for (LogFrame& f : frames)
            f.timeUs = std::max(f.timeUs, floorToMs(frames.front().timeUs));
    }
    OpenLog log(c.reader(), writeLog(dir.path() / "out", c.format, frames));
    ASSERT_TRUE(log.opened()) << log.reader().error();
    EXPECT_EQ(log.readAll(), LogItem::End);
    EXPECT_EQ(log.frames(), described(frames));
    EXPECT_TRUE(log.skipped().empty());

    // Every 256th frame's place, as the indexed log keeps them, leads back to that frame.
    std::size_t index = 0;
    for (const ReadItem& item : log.items) {
        if (item.kind != LogItem::Frame || index++ % 256 != 0)
            continue;
        ASSERT_TRUE(log.reader().seek(item.place));
        LogFrame f;
        ASSERT_EQ(log.reader().next(f), LogItem::Frame);
        EXPECT_EQ(describe(f, log.reader().channels()), describe(item.frame, log.reader().channels()));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, WrittenLogs,
                         ::testing::Values(RoundTrip{"Asc", LogFormat::VectorAsc, makeAscLogReader, 40},
                                           RoundTrip{"Blf", LogFormat::VectorBlf, makeBlfLogReader, 40},
                                           // Containers of 128 KiB cut objects in two.
                                           RoundTrip{"BlfOfManyContainers", LogFormat::VectorBlf,
                                                     makeBlfLogReader, 12000}));

TEST(CandumpWriter, WritesTheLinesVelsaCanPrintsWithEachChannelsName) {
    TempFolder dir;
    const std::vector<LogFrame> frames = sample();
    const std::vector<std::string> names = {"can0", "vcan7", "elm"};
    const std::string text = readBytes(writeLog(dir.path() / "out.log", LogFormat::Candump, frames, names));
    std::string expected;
    for (const LogFrame& f : frames)
        expected += formatCandumpLine(f.record, f.timeUs, names[f.channel].c_str()) + "\n";
    EXPECT_EQ(text, expected);
}

TEST(LogChannels, NamesEndingInANumberAreThatChannelAndTheOthersTakeTheFreeOnes) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::uint16_t> numbers;
    };
    const std::vector<Case> cases = {
        {{"can0", "can1"}, {0, 1}},
        {{"can1", "vcan0"}, {1, 0}},
        {{"elm", "can0", "bus", "can2"}, {1, 0, 3, 2}},
        {{"slcan", "usb"}, {0, 1}},
        {{"can99999", "x"}, {0, 1}}, // past 16 bits: no number
        {{"can65534"}, {65534}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(logChannelNumbers(c.names), c.numbers) << ::testing::PrintToString(c.names);
}

TEST(LogOutputs, TheExtensionPicksTheFormatInAnyCase) {
    EXPECT_EQ(logFormatOfOutput("a.log"), LogFormat::Candump);
    EXPECT_EQ(logFormatOfOutput("dir.x/b.TRC"), LogFormat::PcanTrc);
    EXPECT_EQ(logFormatOfOutput("C:\\logs\\c.Asc"), LogFormat::VectorAsc);
    EXPECT_EQ(logFormatOfOutput("d.blf"), LogFormat::VectorBlf);
    EXPECT_EQ(logFormatOfOutput("e.csv"), LogFormat::PythonCanCsv);
    for (const char* none : {"f.txt", "log", ".log", "dir.log/g", "h.log.gz", ""})
        EXPECT_EQ(logFormatOfOutput(none), std::nullopt) << none;
}

TEST(LogWriters, SayWhenTheDiskIsFull) {
    for (LogFormat format : {LogFormat::Candump, LogFormat::PcanTrc, LogFormat::VectorAsc,
                             LogFormat::VectorBlf, LogFormat::PythonCanCsv}) {
        std::FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        const auto writer = makeLogFormatWriter(format);
        const std::vector<LogFrame> frames = sample(3000);
        bool ok = writer->begin(full, frames.front().timeUs, kNames);
        for (const LogFrame& f : frames)
            ok = writer->write(f) && ok;
        ok = writer->finish() && ok;
        std::fclose(full);
        EXPECT_FALSE(ok) << static_cast<int>(format);
    }
}

// python-can's readers and writers, through tests/can/log_peer.py.
class PythonCan : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool present =
            std::system(("/usr/bin/python3 " + std::string(VELSA_LOG_PEER_SCRIPT) + " check").c_str()) == 0;
        if (!present)
            GTEST_SKIP() << "python3-can is not installed (scripts/setup-deps installs it)";
    }

    static std::string run(const std::string& command) {
        std::string out;
        std::FILE* p = ::popen(command.c_str(), "r");
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p))
            out.append(buffer, n);
        EXPECT_EQ(::pclose(p), 0) << command;
        return out;
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    TempFolder dir;
};

struct PeerCase {
    const char* name;
    LogFormat format;
    const char* extension;
};

void PrintTo(const PeerCase& c, std::ostream* os) {
    *os << c.name;
}

class PythonReadsOurs : public PythonCan, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PythonReadsOurs, TheSameFrames) {
    const PeerCase& c = GetParam();
    const std::vector<LogFrame> frames = sample();
    const auto path = writeLog(dir.path() / (std::string("ours.") + c.extension), c.format, frames);
    const std::vector<std::string> read = lines(run("/usr/bin/python3 " + std::string(VELSA_LOG_PEER_SCRIPT) +
                                                    " read " + c.extension + " '" + path.string() + "'"));
    // What python-can makes of each format: its times (PCAN-View's from the start), its channels.
    const std::int64_t startMs = floorToMs(frames.front().timeUs);
    std::vector<std::string> expected;
    for (const LogFrame& f : frames) {
        std::string channel;
        switch (c.format) {
        case LogFormat::Candump:
            channel = kNames[f.channel];
            break;
        case LogFormat::PcanTrc:
            channel = std::to_string(f.channel + 1);
            break;
        case LogFormat::PythonCanCsv:
            channel = "-";
            break;
        default:
            channel = std::to_string(f.channel);
        }
        std::int64_t us = c.format == LogFormat::PcanTrc ? f.timeUs - startMs : f.timeUs;
        if (c.format == LogFormat::VectorBlf)
            us = std::max(us, startMs);
        std::string data;
        char b[4];
        for (int i = 0; i < f.record.length; ++i) {
            std::snprintf(b, sizeof b, "%02X", f.record.data[i]);
            data += b;
        }
        char line[160];
        std::snprintf(line, sizeof line, "F %lld %s %X %d %d %s", static_cast<long long>(us), channel.c_str(),
                      f.record.id, f.record.extended ? 1 : 0, f.record.length,
                      data.empty() ? "-" : data.c_str());
        // python-can's ASC reader takes only stamps without a sign.
        if (c.format == LogFormat::VectorAsc && f.timeUs < startMs)
            continue;
        expected.push_back(line);
    }
    EXPECT_EQ(read, expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, PythonReadsOurs,
                         ::testing::Values(PeerCase{"Candump", LogFormat::Candump, "log"},
                                           PeerCase{"Trc", LogFormat::PcanTrc, "trc"},
                                           PeerCase{"Asc", LogFormat::VectorAsc, "asc"},
                                           PeerCase{"Blf", LogFormat::VectorBlf, "blf"},
                                           PeerCase{"Csv", LogFormat::PythonCanCsv, "csv"}));

struct TheirsCase {
    const char* name;
    const char* extension;
    std::unique_ptr<LogFormatReader> (*reader)();
    int frames;
};

void PrintTo(const TheirsCase& c, std::ostream* os) {
    *os << c.name;
}

class WeReadPythons : public PythonCan, public ::testing::WithParamInterface<TheirsCase> {};

TEST_P(WeReadPythons, TheSameFramesAsItsOwnReader) {
    const TheirsCase& c = GetParam();
    std::string input;
    std::size_t count = 0;
    for (const LogFrame& f : sample(c.frames)) {
        ++count;
        std::string data;
        char b[4];
        for (int i = 0; i < f.record.length; ++i) {
            std::snprintf(b, sizeof b, "%02X", f.record.data[i]);
            data += b;
        }
        char line[160];
        std::snprintf(line, sizeof line, "%lld %d %X %d %d %s\n", static_cast<long long>(f.timeUs), f.channel,
                      f.record.id, f.record.extended ? 1 : 0, f.record.length,
                      data.empty() ? "-" : data.c_str());
        input += line;
    }
    const auto frames = dir.path() / "frames.txt";
    testing::writeBytes(frames, input);
    const auto path = dir.path() / (std::string("theirs.") + c.extension);
    const std::string script = "/usr/bin/python3 " + std::string(VELSA_LOG_PEER_SCRIPT);
    run(script + " write " + c.extension + " '" + path.string() + "' < '" + frames.string() + "'");
    std::vector<std::string> theirs;
    for (const std::string& line : lines(run(script + " read " + c.extension + " '" + path.string() + "'"))) {
        // "F TIME CHANNEL ID EXTENDED LENGTH DATA" as our describe() puts it.
        std::istringstream in(line);
        std::string kind, time, channel, id, extended, length, data;
        in >> kind >> time >> channel >> id >> extended >> length >> data;
        theirs.push_back(time + " can" + channel + " " + id + (extended == "1" ? "x" : "") + " " + length +
                         " " + data);
    }
    OpenLog log(c.reader(), path);
    ASSERT_TRUE(log.opened()) << log.reader().error();
    EXPECT_EQ(log.readAll(), LogItem::End);
    EXPECT_EQ(log.frames(), theirs);
    EXPECT_EQ(theirs.size(), count);
}

INSTANTIATE_TEST_SUITE_P(Formats, WeReadPythons,
                         ::testing::Values(TheirsCase{"Asc", "asc", makeAscLogReader, 40},
                                           TheirsCase{"Blf", "blf", makeBlfLogReader, 40},
                                           // Its containers end mid-object too.
                                           TheirsCase{"BlfOfManyContainers", "blf", makeBlfLogReader, 6000}));

} // namespace
} // namespace velsa::can
