// Vector ASCII logs: the header's date, base and kind of stamps, the classic and CANFD lines, what
// is skipped and counted, seeking by place, and files that stop short or are no ASC log at all.
#include "can/log/asc_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/temp_folder.h"
#include "can/log/log_time.h"
#include "log_test_support.h"

namespace velsa::can {
namespace {

using testing::TempFolder;
using testing::writeBytes;

std::int64_t local(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return localTimeToUs(LocalTime{y, mo, d, h, mi, s, ms}).value();
}

class AscLog : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& text) {
        const auto p = dir.path() / "log.asc";
        writeBytes(p, text);
        return p;
    }
    TempFolder dir;
};

TEST_F(AscLog, ReadsTheFramesOfBothKindsOfLineOnTheirChannelsAndCountsTheRest) {
    OpenLog log(makeAscLogReader(),
                file("date Mon Dec 14 01:19:18.123 am 2026\r\n"
                     "base hex  timestamps absolute\r\n"
                     "internal events logged\r\n"
                     "// version 13.0.0\r\n"
                     "Begin Triggerblock Mon Dec 14 01:19:18.123 am 2026\r\n"
                     "   0.000000 Start of measurement\r\n"
                     "   0.001000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\r\n"
                     "   0.010000 1  123             Rx   d 8 01 02 03 04 05 06 07 08  "
                     "Length = 272000 BitCount = 140 ID = 291\r\n"
                     "   0.020500 2  1ABCDEF0x       Tx   d 3 AA BB CC\r\n"
                     "   0.030000 1  7FF             Rx   r\r\n"
                     "   0.031000 2  ErrorFrame\r\n"
                     "   0.040000 CANFD   1 Rx        321  EngineData  1 0 8  8 11 22 33 "
                     "44 55 66 77 88   102203  130   201000 5c9d0ec2 0 0 0 0\r\n"
                     "   0.050000 CANFD   2 Rx 18FF0001x 1 0 9 12 00 01 02 03 04 05 06 07 "
                     "08 09 0A 0B   0 0 3000 0 0 0 0 0\r\n"
                     "   0.060000 1  124             Rx   d 0\r\n"
                     "   0.070000 1  125             TxRq d 2 01 02\r\n"
                     "End TriggerBlock\r\n"));
    ASSERT_TRUE(log.opened()) << log.reader().error();
    EXPECT_EQ(log.readAll(), LogItem::End);
    const std::int64_t start = local(2026, 12, 14, 1, 19, 18, 123);
    auto at = [&](std::int64_t us) { return std::to_string(start + us); };
    EXPECT_EQ(log.frames(), (std::vector<std::string>{
                                at(10000) + " can0 123 8 0102030405060708",
                                at(20500) + " can1 1ABCDEF0x 3 AABBCC",
                                at(40000) + " can0 321 8 1122334455667788", // CANFD of 8 bytes: classic
                                at(60000) + " can0 124 0 -",
                            }));
    EXPECT_EQ(log.skipped(), (std::vector<LogItem>{LogItem::Other, LogItem::Remote, LogItem::ErrorFrame,
                                                   LogItem::Fd, LogItem::Other}));
    EXPECT_EQ(log.reader().channels(), (std::vector<std::string>{"can0", "can1"}));
}

TEST_F(AscLog, DecimalBaseAndRelativeStampsCountFromTheEventBefore) {
    const auto path = file("date Wed Mar 04 14:32:16 2020\n"
                           "base dec  timestamps relative\n"
                           "no internal events logged\n"
                           "Begin Triggerblock Wed Mar 04 14:32:16 2020\n"
                           "   0.500000 1  291             Rx   d 2 1 255\n"
                           "   0.250000 2  305419896x      Rx   d 1 16\n"
                           "   1.000000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
                           "   0.125000 1  100             Rx   d 0\n"
                           "End TriggerBlock\n");
    OpenLog log(makeAscLogReader(), path);
    ASSERT_TRUE(log.opened()) << log.reader().error();
    EXPECT_EQ(log.readAll(), LogItem::End);
    const std::int64_t start = local(2020, 3, 4, 14, 32, 16);
    auto at = [&](std::int64_t us) { return std::to_string(start + us); };
    const std::vector<std::string> frames = {
        at(500000) + " can0 123 2 01FF", at(750000) + " can1 12345678x 1 10", at(1875000) + " can0 64 0 -"};
    EXPECT_EQ(log.frames(), frames);

    // A frame reached by its place has the time the reading on gave it.
    for (std::size_t i = 0; i < log.items.size(); ++i) {
        if (log.items[i].kind != LogItem::Frame)
            continue;
        ASSERT_TRUE(log.reader().seek(log.items[i].place));
        LogFrame f;
        ASSERT_EQ(log.reader().next(f), LogItem::Frame);
        EXPECT_EQ(describe(f, log.reader().channels()),
                  describe(log.items[i].frame, log.reader().channels()));
    }
}

struct LineCase {
    const char* name;
    const char* line;
    LogItem kind;
    std::string frame = {}; // describe() with the time counted from the block's start
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class AscLines : public AscLog, public ::testing::WithParamInterface<LineCase> {};

TEST_P(AscLines, AreReadOrSkippedByKind) {
    const LineCase& c = GetParam();
    OpenLog log(makeAscLogReader(), file(std::string("date Mon Dec 14 01:19:18.123 am 2026\n"
                                                     "base hex  timestamps absolute\n"
                                                     "Begin Triggerblock\n") +
                                         c.line + "\nEnd TriggerBlock\n"));
    ASSERT_TRUE(log.opened()) << log.reader().error();
    EXPECT_EQ(log.readAll(), LogItem::End);
    ASSERT_EQ(log.items.size(), 5u);
    const ReadItem& item = log.items[3];
    EXPECT_EQ(item.kind, c.kind);
    if (c.kind == LogItem::Frame) {
        LogFrame relative = item.frame;
        relative.timeUs -= local(2026, 12, 14, 1, 19, 18, 123);
        EXPECT_EQ(describe(relative, log.reader().channels()), c.frame);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AscLines,
    ::testing::Values(
        LineCase{"LengthCodePast8CarriesEight", "1.5 1 7FF Rx d F 01 02 03 04 05 06 07 08", LogItem::Frame,
                 "1500000 can0 7FF 8 0102030405060708"},
        LineCase{"IdPast11BitsWithoutMarkIsExtended", "1.5 1 800 Rx d 1 01", LogItem::Frame,
                 "1500000 can0 800x 1 01"},
        LineCase{"OneDigitBytes", "1.5 3 123 Rx d 2 1 A", LogItem::Frame, "1500000 can2 123 2 010A"},
        LineCase{"NegativeStamp", "-0.5 1 123 Rx d 1 01", LogItem::Frame, "-500000 can0 123 1 01"},
        LineCase{"NanosecondStampRounded", "1.0000005 1 123 Rx d 0", LogItem::Frame, "1000001 can0 123 0 -"},
        LineCase{"FdLineWithoutName", "1.5 CANFD 1 Rx 123 1 0 2 2 0A 0B 0 0 1000", LogItem::Frame,
                 "1500000 can0 123 2 0A0B"},
        LineCase{"IdPast29Bits", "1.5 1 20000000x Rx d 1 01", LogItem::Malformed},
        LineCase{"FewerBytesThanItsLength", "1.5 1 123 Rx d 3 01 02", LogItem::Malformed},
        LineCase{"ByteOutOfRange", "1.5 1 123 Rx d 2 01 100", LogItem::Malformed},
        LineCase{"UnknownFrameKind", "1.5 1 123 Rx q 2 01 02", LogItem::Malformed},
        LineCase{"NoStamp", "garbage here", LogItem::Malformed},
        LineCase{"ChannelPast16Bits", "1.5 CANFD 70000 Rx 123 1 0 1 1 01", LogItem::Malformed},
        LineCase{"FdRemoteByItsFlags", "1.5 CANFD 1 Rx 123 1 0 2 0 0 0 1010", LogItem::Remote},
        LineCase{"FdErrorFrame", "1.5 CANFD 1 Rx ErrorFrame ECC: 10100010", LogItem::ErrorFrame},
        LineCase{
            "FdOf64Bytes",
            "1.5 CANFD 1 Rx 123 1 0 f 64 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 "
            "15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 "
            "34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 0 0 1000",
            LogItem::Fd},
        LineCase{"ChipStatus", "1.5 1 Status:chip status error active", LogItem::Other},
        LineCase{"J1939", "1.5 1 J1939TP FEEBp 6 0 0 - Rx d 23 11 22", LogItem::Other},
        LineCase{"SystemVariable", "1.5 SV: 1 0 1 ::Var = 2", LogItem::Other}));

struct DateCase {
    const char* name;
    const char* date;
    std::int64_t expected; // the block's start; 0 when the date is unreadable
};

void PrintTo(const DateCase& c, std::ostream* os) {
    *os << c.name;
}

class AscDates : public AscLog, public ::testing::WithParamInterface<DateCase> {};

TEST_P(AscDates, AreLocalTimesTheStampsCountFrom) {
    const DateCase& c = GetParam();
    OpenLog log(makeAscLogReader(), file(std::string(c.date) + "\nbase hex  timestamps absolute\n"
                                                               "   1.000000 1  123  Rx   d 0\n"));
    ASSERT_TRUE(log.opened()) << log.reader().error();
    EXPECT_EQ(log.readAll(), LogItem::End);
    ASSERT_EQ(log.frames().size(), 1u);
    EXPECT_EQ(log.frames()[0], std::to_string(c.expected + 1000000) + " can0 123 0 -");
}

INSTANTIATE_TEST_SUITE_P(
    Dates, AscDates,
    ::testing::Values(
        DateCase{"Morning", "date Mon Dec 14 01:19:18.123 am 2026", local(2026, 12, 14, 1, 19, 18, 123)},
        DateCase{"MidnightHour", "date Mon Dec 14 12:19:18.123 am 2026", local(2026, 12, 14, 0, 19, 18, 123)},
        DateCase{"Noon", "date Mon Dec 14 12:19:18 pm 2026", local(2026, 12, 14, 12, 19, 18)},
        DateCase{"Evening", "date Mon Dec 14 11:19:18.5 PM 2026", local(2026, 12, 14, 23, 19, 18, 500)},
        DateCase{"TwentyFourHours", "date Wed Mar 04 14:32:16 2020", local(2020, 3, 4, 14, 32, 16)},
        DateCase{"GermanNames", "date Mi Okt 14 13:05:00 2020", local(2020, 10, 14, 13, 5, 0)},
        DateCase{"NoWeekday", "date Dec 14 13:05:00 2026", local(2026, 12, 14, 13, 5, 0)},
        DateCase{"UnknownMonth", "date Mon Foo 14 13:05:00 2026", 0},
        DateCase{"HourPast12WithPm", "date Mon Dec 14 13:05:00 pm 2026", 0}));

struct EndCase {
    const char* name;
    std::string text;
    std::vector<std::string> frames; // describe(), times from the date
    LogItem last;
    std::vector<LogItem> skipped = {};
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class AscEnds : public AscLog, public ::testing::WithParamInterface<EndCase> {};

TEST_P(AscEnds, GiveTheWholeFramesThenSayHowTheyEnd) {
    const EndCase& c = GetParam();
    OpenLog log(makeAscLogReader(),
                file("date Mon Dec 14 01:19:18.123 am 2026\nbase hex  timestamps absolute\n" + c.text));
    ASSERT_TRUE(log.opened()) << log.reader().error();
    EXPECT_EQ(log.readAll(), c.last);
    std::vector<std::string> frames;
    for (const ReadItem& i : log.items) {
        if (i.kind == LogItem::Frame) {
            LogFrame relative = i.frame;
            relative.timeUs -= local(2026, 12, 14, 1, 19, 18, 123);
            frames.push_back(describe(relative, log.reader().channels()));
        }
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(log.skipped(), c.skipped);
}

const std::string kMegabyteLine = std::string(3 << 20, 'A');

INSTANTIATE_TEST_SUITE_P(
    Ends, AscEnds,
    ::testing::Values(EndCase{"TriggerBlockNeverEnded",
                              "Begin Triggerblock\n 0.1 1 123 Rx d 1 01\n",
                              {"100000 can0 123 1 01"},
                              LogItem::Cut},
                      EndCase{"LastLineStopsInItsData",
                              "Begin Triggerblock\n 0.1 1 123 Rx d 1 01\n 0.2 1 124 Rx d 8 01 02",
                              {"100000 can0 123 1 01"},
                              LogItem::Cut},
                      EndCase{"LastLineWithoutItsLineEnd",
                              " 0.1 1 123 Rx d 1 01\n 0.2 1 124 Rx d 1 02",
                              {"100000 can0 123 1 01", "200000 can0 124 1 02"},
                              LogItem::End},
                      EndCase{"LinesOfMegabytes",
                              " 0.1 1 123 Rx d 1 01\n" + kMegabyteLine + "\n 0.2 1 124 Rx d 1 02\n" +
                                  kMegabyteLine,
                              {"100000 can0 123 1 01", "200000 can0 124 1 02"},
                              LogItem::Cut,
                              {LogItem::Malformed}},
                      EndCase{"BlockNotOpened",
                              " 0.1 1 123 Rx d 1 01\nEnd TriggerBlock\n",
                              {"100000 can0 123 1 01"},
                              LogItem::End}));

TEST_F(AscLog, FilesThatShowNothingOfAnAscLogAreRefused) {
    for (const std::string& text : {std::string("\x01\x02LOGG\xff\xfe junk\n\x7f", 14),
                                    std::string("(1.000000) can0 123#01\n"), std::string()}) {
        OpenLog log(makeAscLogReader(), file(text));
        EXPECT_FALSE(log.opened()) << text;
        EXPECT_NE(log.reader().error().find("not a Vector ASCII log"), std::string::npos);
    }
}

} // namespace
} // namespace velsa::can
