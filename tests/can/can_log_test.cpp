// CAN logs of every format read through one indexed log: what the detector calls each file, the
// frames, channels and times each reader gives, what is skipped, cut short or refused, seeking,
// and python-can's own TRC, CSV and candump files read the same in ours.
#include "can/log/can_log.h"

#include <gtest/gtest.h>

#include <limits>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "../support/temp_folder.h"
#include "can/candump.h"
#include "can/log/can_log_player.h"
#include "can/log/csv_log.h"
#include "can/log/log_detect.h"
#include "can/log/trc_log.h"

namespace velsa::can {
namespace {

using testing::TempFolder;
using testing::writeBytes;

// Times of a trace's start are the machine's local time: the cases run in a zone without summer
// time five hours behind UTC, so a start read as UTC shows.
class LocalZone {
public:
    // Saves any TZ already set, then sets the new zone and calls tzset so that the C library's
    // local-time conversions use it from here on.
    explicit LocalZone(const char* zone) {
        if (const char* was = std::getenv("TZ"))
            old_ = was;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Puts TZ back as it was, or removes it if it was unset before. The second tzset makes later
    // tests convert in the old zone again.
    ~LocalZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Stays empty when TZ was unset at construction, which tells the destructor to unset TZ rather
    // than set it.
    std::optional<std::string> old_;
};

// 45000.5 days after 1899-12-30 is 2023-03-15 12:00; at UTC-5 that is 17:00 UTC.
constexpr std::int64_t kStartUs = (1678881600LL + 5 * 3600) * 1000000;

// Writes microseconds in candump's "(SECONDS.MICROS)" form. For example, 1841000 µs splits into 1
// and 841000 and gives "(1.841000)".
std::string stamp(std::int64_t us) {
    // Forty characters hold the largest int64 seconds, six micro digits, the dot and both
    // parentheses.
    char text[40];
    std::snprintf(text, sizeof text, "(%lld.%06lld)", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    return text;
}

// Every frame of the log as "(SECONDS.MICROS) CHANNEL ID#DATA".
std::vector<std::string> framesOf(CanLog& log) {
    std::vector<std::string> lines;
    LogFrame f;
    // Rewinds so that the listing starts at the first frame even after earlier reads. A failed
    // seek returns an empty list, which never equals a case that expects frames.
    if (!log.seek(0))
        return lines;
    while (log.next(f))
        lines.push_back(formatCandumpLine(f.record, f.timeUs, log.channelName(f.channel).c_str()));
    return lines;
}

// Trace offsets count from the file's start time. An offset of 1841000 µs therefore prints as the
// stamp of kStartUs + 1841000.
std::string startPlus(std::int64_t us, const char* rest) {
    std::string s = stamp(kStartUs + us);
    return s + " " + rest;
}

// One file of the parameterised test, with its bytes, the format the detector should name, and
// what opening it must give.
struct FileCase {
    const char* name;
    std::string text;
    std::optional<LogFormat> format; // what the detector says
    std::vector<std::string> frames; // empty: refused
    LogSkipped skipped = {};
    // An empty string is found at position 0 of any message, so "" accepts whatever the error
    // says.
    const char* refusal = ""; // part of the error when refused
    // Empty means the log must not be cut short. A non-empty text also makes skipped().cut
    // expected true.
    const char* cut = "";     // part of cutShort()
};

// Google Test prints parameters with this in failure messages. Printing only the name keeps
// multi-megabyte case texts out of the output.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

// Arguments in the order fd, remote, error frames, malformed, other, so each case's expected skips
// fit on one line.
LogSkipped counts(std::uint64_t fd, std::uint64_t remote, std::uint64_t error, std::uint64_t malformed,
                  std::uint64_t other) {
    LogSkipped s;
    s.fd = fd;
    s.remote = remote;
    s.errorFrames = error;
    s.malformed = malformed;
    s.other = other;
    return s;
}

// A version 1.1 trace header with start time 45000.5, CRLF line ends and the usual column ruler
// comments. Several cases append message lines to it.
const std::string kTrc11Head = ";$FILEVERSION=1.1\r\n;$STARTTIME=45000.5\r\n;\r\n"
                               ";   Message Number\r\n;   |         Time Offset (ms)\r\n"
                               ";---+--   ----+----  --+--  ----+---  +  -+ -- -- -- -- -- -- --\r\n";
// A version 2.1 header whose $COLUMNS line names the fields. Its start time is the same as in the
// 1.1 header.
const std::string kTrc21Head =
    ";$FILEVERSION=2.1\r\n;$STARTTIME=45000.5\r\n;$COLUMNS=N,O,T,B,I,d,R,L,D\r\n;\r\n";

std::vector<FileCase> fileCases() {
    // A case with no frames expects open() to fail. Every other case names the format the log must
    // report, its frames in candump form, and its skip counts.
    return {
        // PCAN-View traces, one a file version.
        {"Trc10RelativeTimes",
         ";##########################################################################\r\n"
         ";   C:\\TraceFile.trc\r\n;\r\n;    Start time: 11.09.2002 16:00:20.682\r\n"
         "     1)      1841  0001  8  00 00 00 00 00 00 00 00\r\n"
         "     2)      1842  0008  4  ERROR 00 19 08 08\r\n"
         "     3)      1843  FFFFFFFF  4  00 00 00 04  ------BUSLIGHT\r\n"
         "     4)      1844  0100  3  RTR\r\n"
         "     5)      1845  1ABCDEF0  2  12 34\r\n",
         LogFormat::PcanTrc,
         {"(1.841000) can0 001#0000000000000000", "(1.845000) can0 1ABCDEF0#1234"},
         counts(0, 1, 1, 0, 1)},
        {"Trc11",
         kTrc11Head + "     1)      1841.0  Rx         0123  8  00 11 22 33 44 55 66 77\r\n"
                      "     2)      1842.5  Tx     18DAF110  2  AA BB\r\n"
                      "     3)      1843.1  Rx         0100  0  RTR\r\n"
                      "     4)      1850.0  Warng  FFFFFFFF  4  00 00 00 08  BUSHEAVY\r\n"
                      "     5)      1900.0  Rx         07FF  0\r\n",
         LogFormat::PcanTrc,
         {startPlus(1841000, "can0 123#0011223344556677"), startPlus(1842500, "can0 18DAF110#AABB"),
          startPlus(1900000, "can0 7FF#")},
         counts(0, 1, 0, 0, 1)},
        {"Trc12TwoBuses",
         ";$FILEVERSION=1.2\n;$STARTTIME=45000.5\n"
         "     1)         1.0 1  Rx         0123  1  01\n"
         "     2)         2.0 2  Rx         0124  1  02\n"
         "     3)         3.0 1  Tx     00000125  1  03\n",
         LogFormat::PcanTrc,
         {startPlus(1000, "can0 123#01"), startPlus(2000, "can1 124#02"),
          startPlus(3000, "can0 00000125#03")}},
        {"Trc13Reserved",
         ";$FILEVERSION=1.3\n;$STARTTIME=45000.5\n"
         "     1)         1.0 1  Rx         0123 -  1  01\n"
         "     2)         2.5 2  Rx         0124 -  1  02\n",
         LogFormat::PcanTrc,
         {startPlus(1000, "can0 123#01"), startPlus(2500, "can1 124#02")}},
        {"Trc20FdStatusAndErrors",
         ";$FILEVERSION=2.0\n;$STARTTIME=45000.5\n;$COLUMNS=N,O,T,I,d,l,D\n"
         "      1      1059.900 DT     0300 Rx 7  00 00 00 00 04 00 00\n"
         "      2      1298.189 FD     0400 Tx 2  00 11\n"
         "      3      1346.466 FD     0500 Tx 12 01 02 03 04 05 06 07 08 09 0A 0B 0C\n"
         "      4      1349.111 RR     0700 Tx 8\n"
         "      5      1359.117 ST          Rx    00 00 00 08\n"
         "      6      1360.100 ER          Rx    04 00 02 00 00\n",
         LogFormat::PcanTrc,
         {startPlus(1059900, "can0 300#00000000040000"), startPlus(1298189, "can0 400#0011")},
         counts(1, 1, 1, 0, 1)},
        {"Trc21TwoBusesAndFdCodes",
         kTrc21Head + "      1         0.100 DT 1      0300 Rx -  2    01 02\n"
                      "      2         0.200 DT 2  18DAF110 Tx -  8    01 02 03 04 05 06 07 08\n"
                      "      3         0.300 FB 1      0500 Rx -  9    01 02 03 04 05 06 07 08 09 0A 0B 0C\n"
                      "      4         0.400 FD 2      0501 Rx -  8    01 02 03 04 05 06 07 08\n"
                      "      5         0.500 DT 1      0502 Rx -  0    \n",
         LogFormat::PcanTrc,
         {startPlus(100, "can0 300#0102"), startPlus(200, "can1 18DAF110#0102030405060708"),
          startPlus(400, "can1 501#0102030405060708"), startPlus(500, "can0 502#")},
         counts(1, 0, 0, 0, 0)},
        {"Trc21WithoutStartTime",
         ";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n"
         "      1         0.100 DT 3      0300 Rx -  1    01\n"
         "      2      2000.000 DT 1      0301 Rx -  1    02\n",
         LogFormat::PcanTrc,
         {"(0.000100) can2 300#01", "(2.000000) can0 301#02"}},
        {"TrcMalformedLinesAndOneOfMegabytes",
         kTrc11Head + "     1)      1841.0  Rx         0123  1  01\n" + std::string(3 << 20, 'x') +
             "\n     2)      1842.0  Rx         0124  3  01 02\n" // fewer bytes than its length
             "     3)      1843.0  Rx         0GGG  1  01\n"
             "     4)      1844.0  Rx         0125  1  03\n",
         LogFormat::PcanTrc,
         {startPlus(1841000, "can0 123#01"), startPlus(1844000, "can0 125#03")},
         counts(0, 0, 0, 3, 0)},
        {"TrcCutShort",
         kTrc11Head + "     1)      1841.0  Rx         0123  1  01\n"
                      "     2)      1842.0  Rx         0124  8  01 02 0",
         LogFormat::PcanTrc,
         {startPlus(1841000, "can0 123#01")},
         {},
         "",
         "cut short after 1 frame"},
        {"TrcHeaderOnly",
         kTrc21Head,
         LogFormat::PcanTrc,
         {},
         {},
         "a PCAN-View trace that holds no CAN frame"},
        {"TrcOnlyRemoteFrames",
         kTrc21Head + "      1         0.100 RR 1      0300 Rx -  2\n",
         LogFormat::PcanTrc,
         {},
         {},
         "holds no CAN frame (skipped 1 remote frame)"},
        {"TrcCutBeforeItsFirstFrame",
         kTrc21Head + "      1         0.100 DT 1      03",
         LogFormat::PcanTrc,
         {},
         {},
         "cut short before its first frame"},
        {"TrcOfAnUnknownVersion",
         ";$FILEVERSION=3.0\n      1  0.100 DT 1 0300 Rx - 1 01\n",
         LogFormat::PcanTrc,
         {},
         {},
         "file version 3.0"},

        // python-can's CSV and SavvyCAN's.
        {"PythonCanCsv",
         "timestamp,arbitration_id,extended,remote,error,dlc,data\n"
         "1700000000.5,0x123,0,0,0,3,AQID\n"
         "1700000000.75,0x1abcdef0,1,0,0,0,\n"
         "1700000001.0,0x123,0,1,0,2,\n"
         "1700000001.25,0x321,0,0,0,12,AAECAwQFBgcICQoL\n"
         "1700000001.5,0x322,0,0,0,4,AAECAw==\n"
         "1700000001.75,0x0,1,0,1,0,\n"
         "1700000002.000123,0x7ff,0,0,0,8,q6urq6urq6s=\n"
         "1700000002.5,0x800,0,0,0,1,AQ==\n", // no 11-bit identifier
         LogFormat::PythonCanCsv,
         {"(1700000000.500000) can0 123#010203", "(1700000000.750000) can0 1ABCDEF0#",
          "(1700000001.500000) can0 322#00010203", "(1700000002.000123) can0 7FF#ABABABABABABABAB"},
         counts(1, 1, 1, 1, 0)},
        {"CsvQuotedFieldsAndAColumnMore",
         "\xEF\xBB\xBFtimestamp,arbitration_id,extended,remote,error,dlc,data,note\r\n"
         "\"1700000000.5\",\"0x123\",0,0,0,1,\"AQ==\",\"door, open\"\r\n"
         "1700000000.6,0x124,0,0,0,1,Ag==,\"said \"\"hi\"\", then\"\r\n"
         "1700000000.7,0x125,0,0,0,1,Aw==,\"not closed\r\n",
         LogFormat::PythonCanCsv,
         {"(1700000000.500000) can0 123#01", "(1700000000.600000) can0 124#02"},
         counts(0, 0, 0, 1, 0)},
        {"CsvWithoutADataColumn",
         "timestamp,arbitration_id,extended,remote,error,dlc\n1.0,0x1,0,0,0,0\n",
         LogFormat::PythonCanCsv,
         {},
         {},
         "a python-can CSV without the column data"},
        {"SavvyCsv",
         "Time Stamp,ID,Extended,Dir,Bus,LEN,D1,D2,D3,D4,D5,D6,D7,D8\n"
         "100,0x00000123,false,Rx,0,2,01,02,,,,,,\n"
         "250,0x18DAF110,true,Rx,1,8,01,02,03,04,05,06,07,08\n"
         "300,0x00000124,False,Tx,0,0,,,,,,,,\n"
         "1700000000123456,0x00000125,false,Rx,0,1,0G,,,,,,,\n"
         // As SavvyCAN itself saves: no 0x, and a comma after the last byte.
         "7100,0000013A,false,Rx,0,8,3F,00,31,00,00,00,00,8C,\n",
         LogFormat::SavvyCsv,
         {"(0.000100) can0 123#0102", "(0.000250) can1 18DAF110#0102030405060708", "(0.000300) can0 124#",
          "(0.007100) can0 13A#3F0031000000008C"},
         counts(0, 0, 0, 1, 0)},
        {"SavvyCsvCutShort",
         "Time Stamp,ID,Extended,Dir,Bus,LEN,D1,D2,D3,D4,D5,D6,D7,D8\n"
         "100,0x00000123,false,Rx,0,2,01,02,,,,,,\n"
         "200,0x00000124,false,Rx,0,8,01,0",
         LogFormat::SavvyCsv,
         {"(0.000100) can0 123#0102"},
         {},
         "",
         "cut short after 1 frame"},
        {"SavvyCsvHeaderOnly",
         "Time Stamp,ID,Extended,Dir,Bus,LEN,D1,D2,D3,D4,D5,D6,D7,D8\n",
         LogFormat::SavvyCsv,
         {},
         {},
         "a SavvyCAN CSV that holds no CAN frame"},

        // candump: interface names as written, in the order they come.
        {"CandumpTwoInterfaces",
         "(1.000000) vcan1 123#01\n(2.000000) can0 124#02\n(3.000000) vcan1 125#03\n",
         LogFormat::Candump,
         {"(1.000000) vcan1 123#01", "(2.000000) can0 124#02", "(3.000000) vcan1 125#03"}},

        // Files that are no CAN log at all.
        {"BinaryJunk",
         std::string("\x7F"
                     "ELF\x02\x01\x01\x00\x00\x00",
                     10) +
             std::string(5000, '\x01'),
         std::nullopt,
         {},
         {},
         "not a CAN log: neither a candump log"},
        {"Text", "Dear driver,\nthe car is ready.\n", std::nullopt, {}, {}, "not a CAN log"},
        {"Empty", "", std::nullopt, {}, {}, "an empty file, not a CAN log"},
        {"VectorAsciiWithoutFrames",
         "date Wed Mar 15 12:00:00.000 pm 2023\nbase hex  timestamps absolute\n",
         LogFormat::VectorAsc,
         {},
         {},
         "a Vector ASCII log that holds no CAN frame"},
        {"VectorBinaryCutInItsHeader",
         std::string("LOGG\x90\x00\x00\x00", 8),
         LogFormat::VectorBlf,
         {},
         {},
         "drive.any: cut short inside its header"},
    };
}

// Each test gets a fresh temporary folder and the EST5 zone, so trace start times read as local
// time come out as kStartUs.
class LogFiles : public ::testing::TestWithParam<FileCase> {
protected:
    TempFolder folder;
    LocalZone zone{"EST5"};
};

TEST_P(LogFiles, ReadAsTheirFormatSays) {
    const FileCase& c = GetParam();
    // Every file is named drive.any, so the extension gives no hint and the format must come from
    // the bytes. The name also shows up in the refusal texts.
    const auto path = folder.path() / "drive.any";
    writeBytes(path, c.text);
    // Passes the detector only the bytes it would read. substr clamps to the text's size for short
    // files.
    EXPECT_EQ(detectLogFormat(std::string_view(c.text).substr(0, kDetectBytes)), c.format);

    CanLog log;
    const bool opened = log.open(path.string());
    // A refusal must leave the log closed, with an error that names the file and contains the
    // case's refusal text.
    if (c.frames.empty()) {
        EXPECT_FALSE(opened);
        // rfind with start 0 returns 0 only when the error begins with the path followed by ": ".
        EXPECT_EQ(log.error().rfind(path.string() + ": ", 0), 0u) << log.error();
        EXPECT_NE(log.error().find(c.refusal), std::string::npos) << log.error();
        EXPECT_FALSE(log.isOpen());
        return;
    }
    // ASSERT stops the test here, so a failed open never goes on to *c.format or to reading
    // frames.
    ASSERT_TRUE(opened) << log.error();
    EXPECT_EQ(log.format(), *c.format);
    EXPECT_EQ(framesOf(log), c.frames);
    // Only frames kept in the index count towards size(). Skipped and malformed lines are left
    // out.
    EXPECT_EQ(log.size(), c.frames.size());
    EXPECT_EQ(log.skipped().fd, c.skipped.fd);
    EXPECT_EQ(log.skipped().remote, c.skipped.remote);
    EXPECT_EQ(log.skipped().errorFrames, c.skipped.errorFrames);
    EXPECT_EQ(log.skipped().malformed, c.skipped.malformed);
    EXPECT_EQ(log.skipped().other, c.skipped.other);
    // The cut flag must be set exactly when the case lists text expected in cutShort().
    EXPECT_EQ(log.skipped().cut, *c.cut != '\0');
    EXPECT_NE(log.cutShort().find(c.cut), std::string::npos) << log.cutShort();
}

INSTANTIATE_TEST_SUITE_P(Formats, LogFiles, ::testing::ValuesIn(fileCases()),
                         [](const ::testing::TestParamInfo<FileCase>& i) {
                             // Case names become test names, so they keep to letters and digits.
                             return std::string(i.param.name);
                         });

TEST(LogDetection, LooksAtTheStartOnly) {
    // A candump line after the part the detector reads is no candump log; one a few blank and
    // comment-free lines in is.
    EXPECT_EQ(detectLogFormat(std::string(kDetectBytes, 'x') + "\n(1.0) can0 123#00\n"), std::nullopt);
    EXPECT_EQ(detectLogFormat("\n\n  \r\n(1.0) can0 123#00\n"), LogFormat::Candump);
    // A trace written without any header line: its message lines say it.
    EXPECT_EQ(detectLogFormat("     1)      1841  0001  8  00 00 00 00 00 00 00 00\r\n"), LogFormat::PcanTrc);
    // A first line longer than the look, cut by it, is not judged by its start.
    EXPECT_EQ(detectLogFormat("(1.0) can0 123#00" + std::string(kDetectBytes, ' ')), std::nullopt);
}

// The start is a day count from 1899-12-30 with a fraction of a day, converted as local time to µs
// since the Unix epoch.
TEST(LogStartTime, IsTheMachinesLocalTime) {
    std::int64_t us = 0;
    {
        LocalZone zone("UTC0");
        ASSERT_TRUE(trcStartTimeUs("45000.5", us));
        // In UTC, day 45000.5 is noon, at 1678881600 s.
        EXPECT_EQ(us, 1678881600LL * 1000000);
        ASSERT_TRUE(trcStartTimeUs("45000.000011574074", us)); // one second past midnight
        // Midnight is noon minus 43200 s, and the fraction adds one second.
        EXPECT_EQ(us, (1678881600LL - 43200 + 1) * 1000000);
        // Ten decimals hold a start to the tenth of a millisecond (PCAN-View's "00:20:19.566.6")
        // only to a few µs: it comes back whole. More decimals say more, and are kept.
        ASSERT_TRUE(trcStartTimeUs("45244.9259259259", us));
        EXPECT_EQ(us, 1700000000LL * 1000000);
        ASSERT_TRUE(trcStartTimeUs("45953.0141153542", us));
        EXPECT_EQ(us, 1761178819566600);
        ASSERT_TRUE(trcStartTimeUs("45000.50000000003472", us));
        // The fraction 0.00000000003472 days is 3.472e-11 × 86400e6 µs ≈ 2.9998 µs, which rounds
        // to 3.
        EXPECT_EQ(us, 1678881600LL * 1000000 + 3);
    }
    {
        LocalZone zone("EST5");
        ASSERT_TRUE(trcStartTimeUs("45000.5", us));
        // In EST5 the same day count is five hours later in UTC, which is kStartUs.
        EXPECT_EQ(us, kStartUs);
    }
    // Empty text, words, negative days, an overflowing exponent, trailing characters and nan must
    // all be refused.
    for (const char* bad : {"", "x", "-1", "1e300", "45000.5x", "nan"})
        EXPECT_FALSE(trcStartTimeUs(bad, us)) << bad;
}

TEST(CsvFields, FollowRfc4180) {
    struct Case {
        const char* line;
        std::vector<std::string> fields; // empty: refused
    };
    // An empty line gives one empty field, and a trailing comma gives a trailing empty field. An
    // unclosed quote is the only refusal here.
    const Case cases[] = {
        {"a,b,,c", {"a", "b", "", "c"}},
        {"\"a,b\",c", {"a,b", "c"}},
        {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        {"", {""}},
        {"a,", {"a", ""}},
        {"\"open", {}},
    };
    for (const Case& c : cases) {
        // Prefilled with leftovers, so a pass shows the call replaces the vector's contents
        // instead of appending to them.
        std::vector<std::string> fields = {"left", "over", "from", "before", "x"};
        const bool ok = splitCsvLine(c.line, fields);
        EXPECT_EQ(ok, !c.fields.empty()) << c.line;
        if (ok) {
            EXPECT_EQ(fields, c.fields) << c.line;
        }
    }
}

TEST(LogSeeking, ReachesAnyFrameOfEveryFormat) {
    TempFolder folder;
    // UTC keeps the traces' start times fixed. The checks below compare only offsets from the
    // first frame anyway.
    LocalZone zone("UTC0");
    const int n = 1000;
    struct Form {
        const char* name;
        std::string head;
        const char* line; // printf form of frame i: its number, offset in ms and two data bytes
    };
    // Each form writes 1000 frames one millisecond apart. The SavvyCAN header puts Bus before Time
    // Stamp, so its reader has to find the columns by name.
    const Form forms[] = {
        {"trc11", kTrc11Head, "%6d) %10d.0  Rx  0123  2  %02X %02X\n"},
        {"trc21", kTrc21Head, "%7d %13d.000 DT 1      0123 Rx -  2    %02X %02X\n"},
        {"savvy", "Bus,Time Stamp,ID,Extended,Dir,LEN,D1,D2\n", "%d,%d000,0x123,false,Rx,2,%02X,%02X\n"},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        std::string text = form.head;
        for (int i = 0; i < n; ++i) {
            char line[128];
            // The first number is the message number of a trace, the bus (0) of the CSV.
            std::snprintf(line, sizeof line, form.line, form.name[0] == 's' ? 0 : i + 1, i, i >> 8, i & 0xFF);
            text += line;
        }
        const auto path = folder.path() / form.name;
        writeBytes(path, text);
        CanLog log;
        ASSERT_TRUE(log.open(path.string())) << log.error();
        ASSERT_EQ(log.size(), static_cast<std::uint64_t>(n));
        LogFrame f;
        // Targets come out of order, jump backwards, and lie next to multiples of 256 as well as
        // at both ends.
        for (const std::uint64_t at : {999u, 0u, 257u, 256u, 255u, 511u, 700u, 3u}) {
            ASSERT_TRUE(log.seek(at)) << at;
            ASSERT_TRUE(log.next(f)) << at;
            // Rebuilds the index from the two bytes: 1 × 256 + 1 = 257 shows that seek(257) landed
            // on frame 257.
            EXPECT_EQ(f.record.data[0] * 256 + f.record.data[1], static_cast<int>(at));
            // Frame i is written i ms after frame 0, so its offset from the first time must be at
            // × 1000 µs.
            EXPECT_EQ(f.timeUs - log.firstTimeUs(), static_cast<std::int64_t>(at) * 1000) << at;
        }
        // Seeking to one past the last frame succeeds, and reading from there gives nothing.
        EXPECT_TRUE(log.seek(n));
        EXPECT_FALSE(log.next(f));
    }
}

TEST(LogFolders, AreSaidToBeFolders) {
    TempFolder folder;
    CanLog log;
    EXPECT_FALSE(log.open(folder.path().string()));
    // A folder is refused with this exact text, not by trying to read it as a file.
    EXPECT_EQ(log.error(), folder.path().string() + ": a folder, not a CAN log");
}

TEST(LogOutputs, ThatAreTheLogUnderAnotherSpellingAreKnown) {
    TempFolder folder;
    const auto log = folder.path() / "drive.log";
    writeBytes(log, "(1.0) can0 123#00\n");
    // The folder must exist for the path sub/.. below to resolve to drive.log.
    std::filesystem::create_directory(folder.path() / "sub");
    std::filesystem::create_symlink(log, folder.path() / "link.log");
    EXPECT_TRUE(sameLogFile(log.string(), log.string()));
    EXPECT_TRUE(sameLogFile(log.string(), (folder.path() / "sub" / ".." / "drive.log").string()));
    EXPECT_TRUE(sameLogFile(log.string(), (folder.path() / "link.log").string()));
    // drive.dbc does not exist, so it cannot be the log.
    EXPECT_FALSE(sameLogFile(log.string(), (folder.path() / "drive.dbc").string()));
    writeBytes(folder.path() / "other.log", "(1.0) can0 123#00\n");
    // other.log holds the same bytes but is a different file. Sameness goes by the file, not by
    // its contents.
    EXPECT_FALSE(sameLogFile(log.string(), (folder.path() / "other.log").string()));
}

// Times a log may hold, far apart, and any wall clock: the pacing saturates instead of wrapping
// round (a wrapped due time made a frame come never or at once).
TEST(LogPlayer, PacingOfFarApartTimesNeverOverflows) {
    TempFolder folder;
    const auto path = folder.path() / "far.log";
    // Three frames at 1 µs, about 10^18 µs, then 2 µs, whose time goes back after the far one.
    writeBytes(path, "(0.000001) can0 100#01\n(999999999999.999999) can0 100#02\n(0.000002) can0 100#03\n");
    CanLogPlayer p;
    ASSERT_TRUE(p.open(path.string())) << p.error();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::vector<int> got;
    const auto take = [&](const LogFrame& f) { got.push_back(f.record.data[0]); };
    // Plays at a hundred times real time.
    p.setSpeed(100, 0);
    p.play(kMax - 10);
    // Starts the wall clock 10 µs before the int64 limit. pump returns how many frames it handed
    // to take: only the first frame, at 1 µs, is due.
    EXPECT_EQ(p.pump(kMax - 10, 10, take), 1u);
    EXPECT_EQ(p.nextDueUs(), kMax) << "beyond the clock's end: waits, never comes early";
    // The log clock starts at the first frame's 1 µs; 10 µs of wall clock × 100 adds 1000, which
    // gives 1001.
    EXPECT_EQ(p.clockUs(kMax), 1001) << "10 µs of wall clock at x100";
    // The far frame's due time lies beyond the wall clock's end, so nothing comes even one µs
    // before the limit.
    EXPECT_EQ(p.pump(kMax - 1, 10, take), 0u);
    // From the clock's other end: the log's clock stops at the next frame.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // Playing from the int64 minimum leaves the whole int64 range of wall time up to
    // clockUs(kMax). Scaled by 100, the log clock stops at the far frame's time,
    // 999999999999999999 µs.
    p.play(kMin);
    EXPECT_EQ(p.clockUs(kMax), 999999999999999999);
    p.setSpeed(1, kMin);
    // At speed 1 from kMin, a pump at kMax delivers the far frame, and the 2 µs frame is due at
    // once after it.
    EXPECT_EQ(p.pump(kMax, 10, take), 2u)
        << "the far frame, and the one whose time went back at once after it";
    // Each frame is delivered exactly once, in file order, by their first data bytes.
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

// python-can's writers make the files, its readers say which frames they hold; ours read the same.
// Python's csv module writes a SavvyCAN CSV beside them.
TEST(LogInterop, PythonCanFilesReadTheSame) {
    // The test skips when there is no Python to produce the files.
    const char* python = "/usr/bin/python3";
    if (!std::filesystem::exists(python))
        GTEST_SKIP() << "no /usr/bin/python3 with python3-can (apt install python3-can)";
    TempFolder folder;
    // VELSA_LOG_INTEROP_SCRIPT is a macro holding the script's path. The script writes its files
    // into the temporary folder given as its argument.
    const std::string command =
        std::string(python) + " " + VELSA_LOG_INTEROP_SCRIPT + " " + folder.path().string();
    // std::system returns a wait status. WIFEXITED and WEXITSTATUS recover the script's exit code,
    // and 77 means the library is missing, so the test skips.
    const int status = std::system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "python3-can is not installed (apt install python3-can)";
    // Any other nonzero status, including a crash of the script, fails the test.
    ASSERT_EQ(status, 0) << command;
    for (const char* name : {"savvycan.csv", "python-can.trc", "python-can.csv", "python-can.log"}) {
        SCOPED_TRACE(name);
        const auto path = folder.path() / name;
        // Next to each log, the script writes a ".frames" listing with one expected frame per
        // line.
        std::ifstream listing(path.string() + ".frames");
        std::vector<std::string> expected;
        for (std::string line; std::getline(listing, line);)
            expected.push_back(line);
        // An empty or missing listing would otherwise let a log with no frames pass.
        ASSERT_FALSE(expected.empty());

        CanLog log;
        // After open() the reader starts at the first frame, so the loop below reads every frame
        // without a seek.
        ASSERT_TRUE(log.open(path.string())) << log.error();
        std::vector<std::string> got;
        LogFrame f;
        while (log.next(f)) {
            std::ostringstream line;
            // Each frame becomes its µs offset from the first frame, the hex identifier, the
            // extended flag as a number, lowercase data bytes and the channel name. This must
            // match the listing character for character.
            line << (f.timeUs - log.firstTimeUs()) << ' ' << std::hex << f.record.id << std::dec << ' '
                 << f.record.extended << ' ';
            for (int i = 0; i < f.record.length; ++i) {
                char b[3];
                std::snprintf(b, sizeof b, "%02x", f.record.data[i]);
                line << b;
            }
            line << ' ' << log.channelName(f.channel);
            got.push_back(line.str());
        }
        EXPECT_EQ(got, expected);
    }
}

} // namespace
} // namespace velsa::can
