// candump logs read through the file: the line forms of Record…, candump -l and python-can, what
// is skipped and counted, seeking, and python-can reading our output and we reading its.
#include "can/log/can_log.h"
#include "can/log/can_log_player.h"
#include "can/log/candump_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "../support/temp_folder.h"
#include "can/can_monitor.h"
#include "can/candump.h"

namespace velsa::can {
namespace {

using testing::TempFolder;
using testing::writeBytes;

// One line for parseCandumpLogLine with the kind it must return; time, id, extended flag and data
// are checked only for LogLine::Frame.
struct LineCase {
    const char* name;
    const char* line;
    LogLine kind;
    std::int64_t timeUs = 0;
    std::uint32_t id = 0;
    bool extended = false;
    std::vector<std::uint8_t> data = {};
};

// Prints a case by name in gtest messages.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class LogLineForms : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLineForms, AreReadOrSkippedByKind) {
    const LineCase& c = GetParam();
    LogFrame frame;
    // ASSERT so that no field is checked when the line's kind differs from the expected one.
    ASSERT_EQ(parseCandumpLogLine(c.line, frame), c.kind);
    if (c.kind != LogLine::Frame)
        return;
    EXPECT_EQ(frame.timeUs, c.timeUs);
    EXPECT_EQ(frame.record.id, c.id);
    EXPECT_EQ(frame.record.extended, c.extended);
    // The length must equal the expected byte count, and bytes past it must be zero.
    ASSERT_EQ(frame.record.length, c.data.size());
    EXPECT_EQ(std::vector<std::uint8_t>(frame.record.data, frame.record.data + c.data.size()), c.data);
    for (std::size_t i = c.data.size(); i < 8; ++i)
        EXPECT_EQ(frame.record.data[i], 0);
    // A mask[0] of 0xFF shows the parsed record is reset as resetCanRecord leaves it.
    EXPECT_EQ(frame.record.mask[0], 0xFF) << "a fresh record";
}

// "(1742338991.450113)" becomes 1742338991450113 µs, "(1.5)" becomes 1500000, and "(1.123456789)"
// drops the digits past the sixth, giving 1123456. Three id digits give a standard frame, eight an
// extended one, and four are malformed. After "##" a flags digit precedes the data: 8 bytes or
// fewer read as a classic frame, and more give Fd. 0xFFFFFFFF reads as an error frame, while
// 0xDFFFFFFF, lacking only bit 29, is malformed. One trailing R or T is allowed.
INSTANTIATE_TEST_SUITE_P(
    Lines, LogLineForms,
    ::testing::Values(
        // Our Record… and velsa can output, candump -l.
        LineCase{"Ours",
                 "(1742338991.450113) can0 401#FE0104020F0C2000",
                 LogLine::Frame,
                 1742338991450113,
                 0x401,
                 false,
                 {0xFE, 0x01, 0x04, 0x02, 0x0F, 0x0C, 0x20, 0x00}},
        LineCase{"Extended",
                 "(1.000000) can0 18DAF110#0011",
                 LogLine::Frame,
                 1000000,
                 0x18DAF110,
                 true,
                 {0, 0x11}},
        LineCase{"ExtendedMax", "(1.0) can0 1FFFFFFF#", LogLine::Frame, 1000000, 0x1FFFFFFF, true},
        LineCase{"NoData", "(12.000000) can0 123#", LogLine::Frame, 12000000, 0x123},
        LineCase{"LowerCaseShortFraction",
                 "(1.5) vcan1 7ff#abCD",
                 LogLine::Frame,
                 1500000,
                 0x7FF,
                 false,
                 {0xAB, 0xCD}},
        LineCase{"NanosecondsCut", "(1.123456789) can0 001#", LogLine::Frame, 1123456, 0x001},
        LineCase{"CrLfAndBlanks", "  (0.000001)\tcan0   010#FF\r\n", LogLine::Frame, 1, 0x010, false, {0xFF}},
        // python-can writes the direction after the frame.
        LineCase{"PythonCanRx", "(1.000000) can0 123#0102 R", LogLine::Frame, 1000000, 0x123, false, {1, 2}},
        LineCase{"PythonCanTx", "(1.000000) vcan0 00000123#01 T", LogLine::Frame, 1000000, 0x123, true, {1}},
        // Skipped and counted, no errors.
        // CAN FD: up to 8 bytes carried as classic frames, longer ones skipped.
        LineCase{"FdShort", "(1.0) can0 123##1AABB", LogLine::Frame, 1000000, 0x123, false, {0xAA, 0xBB}},
        LineCase{"FdExtendedEmpty", "(1.0) can0 12345678##0", LogLine::Frame, 1000000, 0x12345678, true},
        LineCase{"FdEightBytes",
                 "(1.0) can0 123##30011223344556677",
                 LogLine::Frame,
                 1000000,
                 0x123,
                 false,
                 {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
        LineCase{"FdNineBytes", "(1.0) can0 123##1001122334455667788", LogLine::Fd},
        LineCase{"FdNoFlags", "(1.0) can0 123##", LogLine::Fd},
        LineCase{"FdOddDigits", "(1.0) can0 123##1ABC", LogLine::Malformed},
        LineCase{"Remote", "(1.0) can0 123#R", LogLine::Remote},
        LineCase{"RemoteWithLength", "(1.0) can0 123#R4 R", LogLine::Remote},
        LineCase{"ErrorFrame", "(1.0) can0 20000080#0000000000000000", LogLine::ErrorFrame},
        LineCase{"Blank", " \t\r", LogLine::Blank}, LineCase{"Empty", "", LogLine::Blank},
        // Faults.
        LineCase{"IdOver29Bits", "(1.0) can0 FFFFFFFF#00", LogLine::ErrorFrame},
        LineCase{"IdOver29BitsNoErrorFlag", "(1.0) can0 DFFFFFFF#00", LogLine::Malformed},
        LineCase{"FourDigitId", "(1.0) can0 1000#00", LogLine::Malformed},
        LineCase{"NineBytes", "(1.0) can0 123#001122334455667788", LogLine::Malformed},
        LineCase{"OddDigits", "(1.0) can0 123#ABC", LogLine::Malformed},
        LineCase{"BadHex", "(1.0) can0 12G#00", LogLine::Malformed},
        LineCase{"BadDataHex", "(1.0) can0 123#0X", LogLine::Malformed},
        LineCase{"Comment", "# candump log", LogLine::Malformed},
        LineCase{"NoParentheses", "1.0 can0 123#00", LogLine::Malformed},
        LineCase{"NoInterface", "(1.0) 123#00", LogLine::Malformed},
        LineCase{"NoFraction", "(1) can0 123#00", LogLine::Malformed},
        LineCase{"NegativeTime", "(-1.0) can0 123#00", LogLine::Malformed},
        LineCase{"TrailingText", "(1.0) can0 123#00 X", LogLine::Malformed},
        LineCase{"TooManyWords", "(1.0) can0 123#00 R R", LogLine::Malformed},
        LineCase{"Junk", "\x01\xFF\x00(#", LogLine::Malformed}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// Each write replaces drive.log in the test's temporary folder and returns its path, so a test can
// reopen the same path with new text.
class LogFile : public ::testing::Test {
protected:
    std::string write(const std::string& text) {
        writeBytes(path, text);
        return path.string();
    }
    TempFolder folder;
    std::filesystem::path path = folder.path() / "drive.log";
};

TEST_F(LogFile, CountsWhatItSkipsAndReadsTheRestInOrder) {
    CanLog log;
    // The text mixes each skip reason: a malformed line, a blank line, a 12-byte FD frame, an
    // extended remote frame, and a frame timed before the one before it.
    ASSERT_TRUE(log.open(write("(5.000000) can0 001#01\r\n"
                               "not a frame\r\n"
                               "\r\n"
                               "(5.100000) can0 002#0202 R\r\n"
                               "(5.050000) can0 003##1000102030405060708090A0B\r\n"
                               "(5.050000) can0 12345678#R\r\n"
                               "(5.000000) can0 1FFFFFFF#03\r\n" // backwards
                               "(5.300000) can0 004#04")));      // no line end at the end
    // Four frames are kept: the backwards frame is counted yet still kept, and the last line is
    // read without a line end. The blank line counts in no total. The FD and remote lines timed
    // 5.05 after 5.1 are not counted as backwards, so only kept frames enter the time check.
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(log.skipped().malformed, 1u);
    EXPECT_EQ(log.skipped().fd, 1u);
    EXPECT_EQ(log.skipped().remote, 1u);
    EXPECT_EQ(log.skipped().backwards, 1u);
    // describeSkipped lists FD, remote and malformed in that order, then gives the backwards count
    // as a clause after a semicolon.
    EXPECT_EQ(describeSkipped(log.skipped()),
              "skipped 1 CAN FD line, 1 remote frame, 1 malformed line; the time went backwards once");
    EXPECT_EQ(log.firstTimeUs(), 5000000);
    EXPECT_EQ(log.lastTimeUs(), 5300000);
    std::vector<std::uint32_t> ids;
    LogFrame f;
    // next yields frames in file order, not time order, as 0x1FFFFFFF after 2 shows; afterwards
    // position equals size.
    while (log.next(f))
        ids.push_back(f.record.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 0x1FFFFFFF, 4}));
    EXPECT_EQ(log.position(), 4u);
}

TEST_F(LogFile, EmptyJunkAndMissingFiles) {
    // Nothing to play is no log: refused, not opened empty.
    CanLog log;
    // An empty file fails to open, and next on the unopened log returns false.
    EXPECT_FALSE(log.open(write("")));
    EXPECT_NE(log.error().find("an empty file"), std::string::npos) << log.error();
    EXPECT_FALSE(log.isOpen());
    LogFrame f;
    EXPECT_FALSE(log.next(f));

    // Binary junk with a line far over any log line's length between two sound frames, and a
    // last line cut short.
    std::string junk(300000, '\0');
    // Each junk byte is (i*7919)%251+1, so it lies in 1..251 and is never '\0'; any byte equal to
    // '\n' becomes 'x', which keeps the 300000 bytes a single line.
    for (std::size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>((i * 7919) % 251 + 1 == '\n' ? 'x' : (i * 7919) % 251 + 1);
    ASSERT_TRUE(
        log.open(write("(1.0) can0 123#00\n" + junk + "\n(1.0) can0 124#00\n" + std::string(5000, 'A'))))
        << log.error();
    // The junk counts as one malformed line, while the 5000 'A's with no line end set cut instead
    // of counting as malformed.
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(log.skipped().malformed, 1u);
    EXPECT_TRUE(log.skipped().cut);
    EXPECT_EQ(log.cutShort(), "cut short after 2 frames: the last item stops mid-way");
    // seek takes a frame index, so index 1 lands on 0x124 even though the junk line lies between
    // the two frames.
    ASSERT_TRUE(log.seek(1));
    ASSERT_TRUE(log.next(f));
    EXPECT_EQ(f.record.id, 0x124u);

    // Opening a missing file on the same object fails, names the file in the error and leaves the
    // log closed.
    EXPECT_FALSE(log.open((folder.path() / "missing.log").string()));
    EXPECT_NE(log.error().find("missing.log"), std::string::npos);
    EXPECT_FALSE(log.isOpen());

    // A scan called off (the window went): not opened, and said so.
    const std::atomic<bool> cancel{true};
    // With the cancel flag already set, the scan stops before the end, and open fails with an
    // error saying the file was not read to its end.
    EXPECT_FALSE(log.open(write("(1.0) can0 123#00\n"), &cancel));
    EXPECT_NE(log.error().find("not read to its end"), std::string::npos);
    EXPECT_FALSE(log.isOpen());
}

TEST_F(LogFile, SeeksAnywhereThroughItsCheckpoints) {
    std::string text;
    // Frame i has time 100+i s, id i%0x800 to stay within three digits, and data i as two
    // big-endian bytes. An FD line after every third frame must be skipped without shifting the
    // frame indices.
    const int n = 1000; // several checkpoints and a part block
    for (int i = 0; i < n; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "(%d.000000) can0 %03X#%04X\n", 100 + i, i % 0x800, i);
        text += line;
        if (i % 3 == 0)
            text += "(1.0) can0 123##0000102030405060708090A0B\n";
    }
    CanLog log;
    ASSERT_TRUE(log.open(write(text)));
    ASSERT_EQ(log.size(), static_cast<std::uint64_t>(n));
    LogFrame f;
    // Seeks jump back and forth, covering the first and last frames and the neighbours 255, 256,
    // 257 and 511; each must land on the frame with that index.
    for (const std::uint64_t at : {999u, 0u, 257u, 256u, 255u, 511u, 700u, 3u}) {
        ASSERT_TRUE(log.seek(at)) << at;
        ASSERT_TRUE(log.next(f)) << at;
        EXPECT_EQ(f.timeUs, static_cast<std::int64_t>(100 + at) * 1000000) << at;
        // Rebuilds i from its two data bytes: 257, for example, was written as "0101", giving
        // 1*256+1.
        EXPECT_EQ(f.record.data[0] * 256 + f.record.data[1], static_cast<int>(at));
    }
    // Seeking to size is allowed and leaves nothing to read; one past it fails.
    EXPECT_TRUE(log.seek(1000));
    EXPECT_FALSE(log.next(f));
    EXPECT_FALSE(log.seek(1001));
}

TEST_F(LogFile, PlayerPacesStepsAndRewinds) {
    // Frames at 0, 10, 20 ms and one going back to 5 ms: it comes at once after the 20 ms one.
    write("(100.000000) can0 100#01\n(100.010000) can0 100#02\n(100.020000) can0 18DAF110#03\n"
          "(100.005000) can0 100#04\n");
    CanLogPlayer p;
    ASSERT_TRUE(p.open(path.string()));
    std::vector<int> got;
    const auto take = [&](const LogFrame& f) { got.push_back(f.record.data[0]); };
    // At speed 10, 10 ms of log time pass in 1 ms of wall time, measured from the wall time given
    // to play.
    p.setSpeed(10, 0);
    p.play(1000000); // wall clock, microseconds
    EXPECT_EQ(p.pump(1000000, 100, take), 1u) << "the first frame at once";
    // The second frame is 10 ms of log after the first, so it is due 1000 µs of wall time later,
    // at 1001000.
    EXPECT_EQ(p.nextDueUs(), 1001000) << "10 ms of log at x10";
    // One microsecond before it is due, nothing is delivered.
    EXPECT_EQ(p.pump(1000999, 100, take), 0u);
    // 500 µs of wall time at x10 is 5 ms of log, so the clock reads 100.005 s between the frames.
    EXPECT_EQ(p.clockUs(1000500), 100005000) << "the log's clock runs between frames";
    // By 1002000, 20 ms of log have passed: frames 2 and 3 come due, and frame 4, timed at 5 ms,
    // is already behind the clock and comes with them.
    EXPECT_EQ(p.pump(1002000, 100, take), 3u);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(p.playing()) << "stopped at the end";
    EXPECT_TRUE(p.atEnd());
    // timeUs stays at frame 3's 100.020 s rather than dropping to frame 4's 100.005 s.
    EXPECT_EQ(p.timeUs(), 100020000) << "the log's time never goes back";

    ASSERT_TRUE(p.rewind());
    // rewind returns the player to its first frame with nothing played.
    EXPECT_EQ(p.played(), 0u);
    LogFrame f;
    // step hands out the next frame whatever the clock says.
    ASSERT_TRUE(p.step(f));
    EXPECT_EQ(f.record.data[0], 1);
    ASSERT_TRUE(p.step(f));
    EXPECT_EQ(f.record.timeStamp, 10) << "milliseconds since the log's first frame, as the adapter relays it";
    EXPECT_EQ(p.played(), 2u);

    // As fast as possible: everything left at once, whatever the clock says.
    p.setSpeed(0, 0);
    p.play(0);
    // Speed 0 delivers frames 3 and 4, the two left after stepping, in one pump at wall time 0.
    EXPECT_EQ(p.pump(0, 100, take), 2u);
}

TEST_F(LogFile, PlayerPlaysOneChannelAtTheLogsPace) {
    // Two buses interleaved: the other bus's frames pass unseen, yet keep their place in time.
    write("(100.000000) can1 200#01\n(100.010000) can0 100#02\n(100.020000) can1 200#03\n"
          "(100.030000) can0 100#04\n(100.040000) can1 200#05\n");
    CanLogPlayer p;
    ASSERT_TRUE(p.open(path.string()));
    // Channels are listed in order of first appearance, so index 1 selects can0.
    ASSERT_EQ(p.log().channels(), (std::vector<std::string>{"can1", "can0"}));
    std::vector<int> got;
    const auto take = [&](const LogFrame& f) { got.push_back(f.record.data[0]); };
    p.setChannel(1); // can0
    p.setSpeed(1, 0);
    p.play(0);
    // At time 0 only can1's first frame is due, and it is passed over, not delivered.
    p.pump(0, 100, take);
    EXPECT_TRUE(got.empty()) << "can1's first frame passed";
    // The next due frame is can0's, 10 ms into the log at speed 1, so 10000 µs after play.
    EXPECT_EQ(p.nextDueUs(), 10000) << "can0's frame at its own time, not at once";
    // By 25 ms, can0's 10 ms frame is delivered and can1's 20 ms frame is passed; all three count
    // as played, and the clock stands at the 20 ms frame.
    p.pump(25000, 100, take);
    EXPECT_EQ(got, (std::vector<int>{2}));
    EXPECT_EQ(p.played(), 3u) << "the passed frames count as played";
    EXPECT_EQ(p.timeUs(), 100020000);

    // Stepping goes to the chosen channel's next frame; at the end, none.
    LogFrame f;
    // step skips to can0's frame at 30 ms. After it only can1's last frame remains, so the next
    // step fails and the player is at its end.
    ASSERT_TRUE(p.step(f));
    EXPECT_EQ(f.record.data[0], 4);
    EXPECT_FALSE(p.step(f));
    EXPECT_TRUE(p.atEnd());

    // Channel -1 plays every channel, so all five frames come out in file order.
    p.setChannel(-1);
    ASSERT_TRUE(p.rewind());
    got.clear();
    p.setSpeed(0, 0);
    p.play(0);
    EXPECT_EQ(p.pump(0, 100, take), 5u);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5}));
}

// Our output read by python-can, and python-can's written log read by us.
TEST_F(LogFile, PythonCanReadsOursAndWeReadItsLog) {
    // The interpreter is looked up at a fixed path; without it, or without the can module, the
    // test is skipped rather than failed.
    const char* python = "/usr/bin/python3";
    if (!std::filesystem::exists(python))
        GTEST_SKIP() << "no /usr/bin/python3 with python3-can (apt install python3-can)";
    // Ours: what Record… writes.
    CandumpWriter writer;
    const auto ours = folder.path() / "ours.log";
    ASSERT_TRUE(writer.open(ours.string()));
    CanRecord r;
    resetCanRecord(r);
    r.id = 0x7FF;
    r.length = 2;
    r.data[0] = 0xAB;
    r.data[1] = 0xCD;
    // Timestamps are given in microseconds since the epoch, and the listing must show them back as
    // 1700000000.123456 and 1700000000.223456 s.
    ASSERT_TRUE(writer.write(r, 1700000000123456));
    r.id = 0x18DAF110;
    r.extended = true;
    r.length = 0;
    ASSERT_TRUE(writer.write(r, 1700000000223456));
    ASSERT_TRUE(writer.close());

    const auto theirs = folder.path() / "theirs.log";
    const auto listing = folder.path() / "listing.txt";
    // The script exits with 77 when can cannot be imported. It lists ours as hex id, extended
    // flag, hex data and timestamp, then writes theirs with a standard frame, an empty extended
    // frame, a remote frame and a 12-byte FD frame.
    const std::string script =
        "import sys\n"
        "try:\n"
        "    import can\n"
        "except ImportError:\n"
        "    sys.exit(77)\n"
        "out = open(sys.argv[3], 'w')\n"
        "for m in can.CanutilsLogReader(sys.argv[1]):\n"
        "    out.write('%x %d %s %.6f\\n' % (m.arbitration_id, m.is_extended_id, m.data.hex(), "
        "m.timestamp))\n"
        "w = can.CanutilsLogWriter(sys.argv[2])\n"
        "w.on_message_received(can.Message(timestamp=1.5, arbitration_id=0x123, data=[1, 2, 3], "
        "is_extended_id=False))\n"
        "w.on_message_received(can.Message(timestamp=1.75, arbitration_id=0x1ABCDEF0, data=[], "
        "is_extended_id=True))\n"
        "w.on_message_received(can.Message(timestamp=2.0, arbitration_id=0x123, is_remote_frame=True, "
        "dlc=2))\n"
        "w.on_message_received(can.Message(timestamp=2.25, arbitration_id=0x321, is_fd=True, "
        "data=bytes(12)))\n"
        "w.stop()\n";
    const auto scriptPath = folder.path() / "interop.py";
    writeBytes(scriptPath, script);
    const std::string command = std::string(python) + " " + scriptPath.string() + " " + ours.string() + " " +
                                theirs.string() + " " + listing.string();
    // std::system returns a wait status, which the sys/wait.h macros decode; 0 means the script
    // exited normally with code 0.
    const int status = std::system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "python3-can is not installed (apt install python3-can)";
    ASSERT_EQ(status, 0) << command;
    // The extended frame's empty data leaves two spaces between the flag and the timestamp.
    EXPECT_EQ(testing::readBytes(listing), "7ff 0 abcd 1700000000.123456\n18daf110 1  1700000000.223456\n");

    CanLog log;
    // Of python-can's four messages, the remote and FD ones are skipped and counted, leaving two
    // frames; the timestamp 1.5 s reads as 1500000 µs.
    ASSERT_TRUE(log.open(theirs.string()));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.skipped().remote, 1u);
    EXPECT_EQ(log.skipped().fd, 1u);
    LogFrame f;
    ASSERT_TRUE(log.next(f));
    EXPECT_EQ(f.record.id, 0x123u);
    EXPECT_FALSE(f.record.extended);
    EXPECT_EQ(f.record.length, 3);
    EXPECT_EQ(f.timeUs, 1500000);
    ASSERT_TRUE(log.next(f));
    EXPECT_EQ(f.record.id, 0x1ABCDEF0u);
    EXPECT_TRUE(f.record.extended);
    EXPECT_EQ(f.record.length, 0);
}

} // namespace
} // namespace velsa::can
