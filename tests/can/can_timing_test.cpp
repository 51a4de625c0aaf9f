// 29-bit frame lines, the table's order with both kinds, and the timing of each identifier with a
// clock the test moves.
#include "can/can_ext_line.h"
#include "can/can_monitor.h"
#include "can/can_rows.h"
#include "can/can_timing.h"
#include "can/candump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace velsa::can {
namespace {

// One line for parseFrameLine. The fields after read default to zero or empty, so a refused case
// gives only a name, a line and false.
struct TLine {
    const char* name;
    const char* line;
    bool read;
    std::uint32_t id = 0;
    int length = 0;
    std::vector<std::uint8_t> data = {};
    int stamp = 0;
};

// gtest calls this to print a parameter, so a failing case shows its name instead of a byte dump
// of the struct.
void PrintTo(const TLine& c, std::ostream* os) {
    *os << c.name;
}

class ExtendedLines : public ::testing::TestWithParam<TLine> {};

TEST_P(ExtendedLines, AreReadWhenSound) {
    const TLine& c = GetParam();
    CanRecord r;
    resetCanRecord(r);
    // The stamp 4242, together with the reset id, extended flag and data, makes it checkable that
    // a refused line writes nothing.
    r.timeStamp = 4242;
    ASSERT_EQ(parseFrameLine(r, c.line), c.read);
    if (!c.read) {
        EXPECT_TRUE(r.id == 0 && !r.extended && r.timeStamp == 4242 && r.data[0] == 0) << "untouched";
        return;
    }
    EXPECT_TRUE(r.extended);
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.length, c.length);
    // All eight bytes are compared: resize pads the expected data with zeros, so bytes past the
    // length must be zero.
    std::vector<std::uint8_t> data(r.data, r.data + 8);
    auto expected = c.data;
    expected.resize(8);
    EXPECT_EQ(data, expected);
    EXPECT_EQ(r.timeStamp, c.stamp);
}

// Accepted lines carry either 16 data digits whatever the length, or exactly two digits per length
// byte, each followed by four stamp digits. "DataNotMatchingLength" has 12 digits after a length
// of 2, which fits neither form.
INSTANTIATE_TEST_SUITE_P(
    Lines, ExtendedLines,
    ::testing::Values(
        // As the adapter sends them: 16 data digits whatever the length, as its t lines.
        TLine{"Fixed",
              "T18DAF1108112233445566778800FF\r",
              true,
              0x18DAF110,
              8,
              {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
              255},
        TLine{"FixedShort", "T0000012320102000000000000FFFF\r", true, 0x123, 2, {0x01, 0x02}, 0xFFFF},
        // Serial-line CAN's own layout: only the length's worth of data.
        TLine{"SlcanLayout", "T1FFFFFFF2abCD1234\r", true, 0x1FFFFFFF, 2, {0xAB, 0xCD}, 0x1234},
        TLine{"SlcanEmpty", "T0000000100001", true, 1, 0, {}, 1},
        // Refused.
        TLine{"IdOver29Bits", "T2000000000000\r", false},
        TLine{"LengthOver8", "T000000019000000000000000000000000\r", false},
        TLine{"BadDigit", "T18DAF11G8112233445566778800FF\r", false},
        TLine{"DataNotMatchingLength", "T18DAF1102112200001234\r", false}, TLine{"Short", "T1\r", false},
        TLine{"LowerT", "x18DAF1108112233445566778800FF\r", false}),
    [](const ::testing::TestParamInfo<TLine>& i) { return std::string(i.param.name); });

TEST(ExtendedLines, TheTableKeeps11BitFirstAndDetectsChangesOnBoth) {
    CanMonitor m;
    // With bitFilter set, a changed watched bit is then dropped from the mask, as the 0xFE checks
    // show.
    m.bitFilter = true;
    // The same number as 11-bit and as 29-bit identifier: two rows.
    const auto line = [](const char* kind, const char* id, const char* byte0, const char* stamp) {
        // Builds a line of length 1: byte0, then 14 zeros to make 16 data digits, then a
        // four-digit stamp.
        return std::string(kind) + id + "1" + byte0 + "00000000000000" + stamp + "\r";
    };
    // Four new identifiers arrive, then byte 0 of 0x123 goes from 00 to 01 on both kinds; each of
    // the six lines must be handled.
    for (const std::string& l : {line("T", "00000123", "00", "0001"), line("t", "123", "00", "0001"),
                                 line("T", "00000001", "00", "0001"), line("t", "7FF", "00", "0001"),
                                 line("T", "00000123", "01", "0002"), line("t", "123", "01", "0002")})
        ASSERT_TRUE(m.handleLine(l)) << l;
    const auto& rows = m.Records.records();
    // Rows are ordered 11-bit first, each kind by identifier: 0x123, 0x7FF, then 29-bit 1 and
    // 0x123, although the 29-bit 0x123 arrived first.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_FALSE(rows[0].extended);
    EXPECT_EQ(rows[0].id, 0x123u);
    EXPECT_EQ(rows[1].id, 0x7FFu);
    EXPECT_TRUE(rows[2].extended);
    EXPECT_EQ(rows[2].id, 1u);
    EXPECT_EQ(rows[3].id, 0x123u);
    EXPECT_EQ(m.Counter, 6) << "4 new identifiers and a watched bit changed on each kind";
    EXPECT_EQ(m.Records.find(0x123, true)->mask[0], 0xFE);
    EXPECT_EQ(m.Records.find(0x123, false)->mask[0], 0xFE);
    // find takes the extended flag as part of the key, so 0x7FF exists only as an 11-bit row.
    EXPECT_EQ(m.Records.find(0x7FF, true), nullptr);

    // The row and the candump line show 8 digits.
    CanRowText row;
    // rows[3] is the 29-bit 0x123, so its head and its candump identifier are padded to eight
    // digits, while the 11-bit rows[0] keeps three.
    layoutCanRow(rows[3], CanView::Table, row);
    EXPECT_STREQ(row.head, "00000123");
    EXPECT_STREQ(row.stamp, "1 2");
    EXPECT_EQ(formatCandumpLine(rows[3], 1500000), "(1.500000) can0 00000123#01");
    EXPECT_EQ(formatCandumpLine(rows[0], 1500000), "(1.500000) can0 123#01");
}

TEST(Timing, CountsPeriodsOfTheLast16AndFadesBySilence) {
    CanTable table;
    CanRecord r;
    resetCanRecord(r);
    r.id = 0x100;
    std::int64_t now = 1'000'000;
    // 20 frames 10 ms apart, then 16 frames 100 ms apart: the period is of the last 16 only.
    for (int i = 0; i < 20; ++i, now += 10'000)
        table.processFrame(r, FilterMode::None, nullptr, now);
    // The loop stepped one gap past the last frame. Going back to that frame's time makes the
    // first 100 ms gap exactly 100 ms, so all 16 newest intervals are equal and the period is
    // exactly 100.0.
    now -= 10'000;
    const CanTiming& t = table.timing()[0];
    EXPECT_EQ(t.count(), 20u);
    EXPECT_DOUBLE_EQ(t.periodMs(), 10.0);
    for (int i = 0; i < 16; ++i) {
        now += 100'000;
        table.processFrame(r, FilterMode::None, nullptr, now);
    }
    EXPECT_DOUBLE_EQ(t.periodMs(), 100.0);
    const std::int64_t last = now;

    struct Step {
        std::int64_t at;
        bool faded;
    };
    // A row fades only when the silence goes beyond the fade time: 3'000'000 µs after the last
    // frame it still shows, and 1 µs later it is faded.
    for (const Step s : {Step{last + 3'000'000, false}, Step{last + 3'000'001, true}})
        EXPECT_EQ(rowTiming(t, s.at, kDefaultFadeAfterUs).faded, s.faded) << s.at - last;
    // It sends again: no longer faded.
    table.processFrame(r, FilterMode::None, nullptr, last + 5'000'000);
    EXPECT_FALSE(rowTiming(t, last + 5'000'000, kDefaultFadeAfterUs).faded);

    // A second identifier, inserted before: the timing moves with its row.
    r.id = 0x050;
    // 0x050 sorts before 0x100, so its timing takes index 0 and 0x100's timing moves to index 1
    // with its 37 frames, 20 + 16 + 1.
    table.processFrame(r, FilterMode::None, nullptr, last + 5'000'000);
    EXPECT_EQ(table.timing()[0].count(), 1u);
    EXPECT_LT(table.timing()[0].periodMs(), 0) << "no interval after one frame";
    EXPECT_EQ(table.timing()[1].count(), 37u);

    // Reset: counts and periods cleared, nothing faded, the rows stay.
    table.resetTiming(last + 9'000'000);
    ASSERT_EQ(table.size(), 2u);
    for (const CanTiming& each : table.timing()) {
        EXPECT_EQ(each.count(), 0u);
        EXPECT_LT(each.periodMs(), 0);
        // After resetTiming the silence counts from the reset time, so at the reset a row is not
        // silent, and 3'000'001 µs later it is.
        EXPECT_FALSE(each.silent(last + 9'000'000, kDefaultFadeAfterUs));
        EXPECT_TRUE(each.silent(last + 12'000'001, kDefaultFadeAfterUs));
    }
    // A time going back counts as no gap.
    r.id = 0x100;
    // After the reset, the only interval runs from +10 s back to +9.5 s; taken as no gap, it
    // yields a period of 0.0, not a negative one.
    table.processFrame(r, FilterMode::None, nullptr, last + 10'000'000);
    table.processFrame(r, FilterMode::None, nullptr, last + 9'500'000);
    EXPECT_DOUBLE_EQ(table.timing()[1].periodMs(), 0.0);
}

TEST(Timing, AFadedRowDrawsEverythingInTheFadedInkAndShowsItsColumn) {
    CanRecord r;
    resetCanRecord(r);
    r.id = 0x123;
    r.length = 2;
    r.changed[0] = 0x80;
    CanRowText row;
    layoutCanRow(r, CanView::Table, row);
    EXPECT_STREQ(row.count, "");
    // applyCanTiming fills the count and period columns, with 99.95 ms shown to one decimal as
    // "100.0 ms"; a row that is not faded keeps its black text and the changed bit's ink.
    applyCanTiming({12, 99.95, false}, row);
    EXPECT_STREQ(row.count, "12");
    EXPECT_STREQ(row.period, "100.0 ms");
    EXPECT_EQ(row.textStyle.ink, CanInk::Black);
    EXPECT_EQ(row.bitStyle[0][0], (CanStyle{CanInk::Changed, true}));
    // Faded with no period (-1): the period text is emptied and every ink, for text and bits
    // alike, becomes Faded, while each bit's bold flag stays.
    applyCanTiming({1, -1, true}, row);
    EXPECT_STREQ(row.period, "");
    EXPECT_EQ(row.textStyle.ink, CanInk::Faded);
    EXPECT_EQ(row.bitStyle[0][0], (CanStyle{CanInk::Faded, true})) << "the weight stays";
    EXPECT_EQ(row.bitStyle[1][7].ink, CanInk::Faded);
    EXPECT_EQ(inkRgb(CanInk::Faded), kFadedRgb);
}

} // namespace
} // namespace velsa::can
