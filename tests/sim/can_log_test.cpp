// candump log lines in, frame lines out.
#include "sim/can_log.h"
#include "sim/frame_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <ostream>
#include <unistd.h>

namespace velsa::sim {
namespace {

struct LogLine {
    const char* name;
    const char* line;
    bool valid;
    std::int64_t timeUs = 0;
    std::uint32_t id = 0;
    std::vector<std::uint8_t> data = {};
    bool extended = false;
};

void PrintTo(const LogLine& c, std::ostream* os) {
    *os << c.name;
}

class CandumpLine : public ::testing::TestWithParam<LogLine> {};

TEST_P(CandumpLine, IsReadOrRefused) {
    const LogLine& c = GetParam();
    auto frame = parseCandumpLine(c.line);
    ASSERT_EQ(frame.has_value(), c.valid);
    if (!c.valid)
        return;
    EXPECT_EQ(frame->timeUs, c.timeUs);
    EXPECT_EQ(frame->id, c.id);
    EXPECT_EQ(frame->extended, c.extended);
    ASSERT_EQ(frame->length, c.data.size());
    EXPECT_EQ(std::vector<std::uint8_t>(frame->data, frame->data + frame->length), c.data);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CandumpLine,
    ::testing::Values(
        LogLine{"Full",
                "(1742338991.450113) can0 401#FE0104020F0C2000",
                true,
                1742338991450113,
                0x401,
                {0xFE, 0x01, 0x04, 0x02, 0x0F, 0x0C, 0x20, 0x00}},
        LogLine{"TwoBytes", "(1742338991.457547) can0 112#0001", true, 1742338991457547, 0x112, {0x00, 0x01}},
        LogLine{"NoData", "(12.000000) can0 123#", true, 12000000, 0x123, {}},
        LogLine{"ShortFraction", "(1.5) vcan1 7ff#abCD", true, 1500000, 0x7FF, {0xAB, 0xCD}},
        LogLine{"CrLfAndBlanks", "  (0.000001)\tcan0   010#FF\r\n", true, 1, 0x010, {0xFF}},
        LogLine{"EightDigitsAre29Bit", "(1.0) can0 00000123#01", true, 1000000, 0x123, {0x01}, true},
        LogLine{"Empty", "", false}, LogLine{"Comment", "# candump log", false},
        LogLine{"IdAbove0xFFF", "(1.0) can0 1000#00", false},
        LogLine{"ExtendedId", "(1.0) can0 18DAF110#0011", true, 1000000, 0x18DAF110, {0x00, 0x11}, true},
        LogLine{"NineBytes", "(1.0) can0 123#001122334455667788", false},
        LogLine{"RemoteFrame", "(1.0) can0 123#R", false},
        LogLine{"FdFrame", "(1.0) can0 123##1000102030405060708090A0B", false},
        LogLine{"OddDigits", "(1.0) can0 123#ABC", false}, LogLine{"BadHex", "(1.0) can0 12G#00", false},
        LogLine{"NoParentheses", "1.0 can0 123#00", false}, LogLine{"NoInterface", "(1.0) 123#00", false},
        LogLine{"NoBlankAfterTime", "(1.0)can0 123#00", false}, LogLine{"NoId", "(1.0) can0 #00", false},
        LogLine{"NoHash", "(1.0) can0 12300", false}, LogLine{"BadTime", "(1.x) can0 123#00", false},
        LogLine{"Direction", "(1.0) can0 123#00 R", true, 1000000, 0x123, {0x00}},
        LogLine{"TrailingText", "(1.0) can0 123#00 X", false}),
    [](const ::testing::TestParamInfo<LogLine>& i) { return std::string(i.param.name); });

TEST(FrameLine, HasTheFixedLayout) {
    CanFrame f;
    f.id = 0x123;
    f.length = 8;
    for (std::uint8_t i = 0; i < 8; ++i)
        f.data[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
    EXPECT_EQ(formatFrameLine(f, 255), "t1238112233445566778800FF\r");

    CanFrame shortFrame;
    shortFrame.id = 0x7FF;
    shortFrame.length = 2;
    shortFrame.data[0] = 0xAB;
    shortFrame.data[1] = 0xCD;
    shortFrame.data[2] = 0xEE; // beyond the length: padded with 00, not sent
    EXPECT_EQ(formatFrameLine(shortFrame, 0xFFFF), "t7FF2ABCD000000000000FFFF\r");

    CanFrame empty;
    EXPECT_EQ(formatFrameLine(empty, 0x1A2B), "t00000000000000000000"
                                              "1A2B\r");

    // 29 bits: a T line with 8 identifier digits, laid out as the t line otherwise.
    CanFrame extended = shortFrame;
    extended.id = 0x18DAF110;
    extended.extended = true;
    EXPECT_EQ(formatFrameLine(extended, 0x0102), "T18DAF1102ABCD0000000000000102\r");
}

TEST(Pattern, CountsTogglesAndKeepsTheRest) {
    // The same identifier one round later: counter up by one, bit 0 of byte 1 flipped, rest unchanged.
    CanFrame a = patternFrame(3);
    CanFrame b = patternFrame(3 + 5);
    ASSERT_EQ(a.id, b.id);
    EXPECT_EQ(static_cast<std::uint8_t>(b.data[0] - a.data[0]), 1);
    EXPECT_EQ(a.data[1] ^ b.data[1], 0x01);
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(a.data[i], b.data[i]) << "byte " << i;
    EXPECT_EQ(b.timeUs - a.timeUs, 5 * kPatternPeriodMs * 1000);
    EXPECT_NE(patternFrame(0).id, patternFrame(1).id);

    // With 29-bit identifiers: each source once as itself and once on the body bus, per round.
    for (std::uint64_t n = 0; n < 10; ++n)
        EXPECT_EQ(patternFrame(n, true).extended, n >= 5) << n;
    EXPECT_EQ(patternFrame(5, true).id, 0x18DA0A01u);
    EXPECT_EQ(patternFrame(10, true).data[0], 1) << "the next round";
}

TEST(CandumpLog, KeepsTheValidLinesInOrder) {
    char path[] = "/tmp/velsa-can-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        std::ofstream out(path);
        out << "(5.000000) can0 001#01\n"
               "not a frame\n"
               "(5.100000) can0 002#0202\n"
               "(5.200000) can0 2000#03\n"
               "(5.300000) can0 003#030303";
    }
    auto frames = loadCandumpLog(path);
    ::unlink(path);
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(frames->size(), 3u);
    EXPECT_EQ((*frames)[0].id, 1);
    EXPECT_EQ((*frames)[1].id, 2);
    EXPECT_EQ((*frames)[2].id, 3);
    EXPECT_EQ((*frames)[2].timeUs, 5300000);

    std::string why;
    EXPECT_FALSE(loadCandumpLog("/nonexistent/can.log", &why).has_value());
    EXPECT_NE(why.find("/nonexistent/can.log"), std::string::npos);
}

TEST(UpdateCrc, IsTheZlibTableWithoutItsInitAndFinalXor) {
    const std::array<std::uint8_t, 3> abc = {'a', 'b', 'c'};
    EXPECT_EQ(crc32(abc), 0xCA6598D0u);
    EXPECT_EQ(crc32({}), 0u);
}

} // namespace
} // namespace velsa::sim
