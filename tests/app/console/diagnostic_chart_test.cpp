// The console's history (rings, gaps, fields that come and go) and the chart's geometry: each
// field scaled to its own range, gaps breaking lines, the range's window, labels and the readout.
#include "app/console/diagnostic_chart.h"
#include "app/console/diagnostic_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace velsa::app {
namespace {

using diag::Field;

constexpr std::int64_t kT0 = 1'781'352'000'000; // a whole minute, UTC
constexpr ChartSize kSize{600, 300, 13, 7};

class ChartTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Poll i at kT0 + 500 ms * i with these fields; nullptr: a failed poll.
    void poll(int i, const std::vector<Field>* fields, bool startsRun = false) {
        h.addPoll(kT0 + 500 * i, fields, startsRun);
    }
    static int minY(const ChartPolyline& l) {
        return std::min_element(l.points.begin(), l.points.end(), [](auto a, auto b) { return a.y < b.y; })
            ->y;
    }
    static int maxY(const ChartPolyline& l) {
        return std::max_element(l.points.begin(), l.points.end(), [](auto a, auto b) { return a.y < b.y; })
            ->y;
    }
    DiagnosticHistory h;
};

TEST_F(ChartTest, RingsKeepTheLastPollsWithGapsForFailedPollsLateFieldsAndNoValue) {
    for (int i = 0; i < 1300; ++i) {
        std::vector<Field> f{{"U", "V", 12.0 + i}};
        if (i >= 1250)
            f.push_back({"New", "", i % 3 ? std::optional<double>(i) : std::nullopt});
        poll(i, i == 1260 ? nullptr : &f);
    }
    ASSERT_EQ(h.size(), DiagnosticHistory::kCapacity);
    EXPECT_EQ(h.time(0), kT0 + 500 * 100) << "the oldest 100 went";
    EXPECT_EQ(h.value(0, 0), 112.0);
    ASSERT_EQ(h.fieldCount(), 2u);
    EXPECT_FALSE(h.has(1, 1149)) << "before the field came";
    EXPECT_TRUE(h.has(1, 1150));
    EXPECT_FALSE(h.has(1, 1151)) << "no finite value";
    EXPECT_FALSE(h.has(0, 1160)) << "the failed poll";
    EXPECT_TRUE(h.has(0, 1161));
    EXPECT_EQ(h.lowerBound(kT0 + 500 * 1000 + 1), 901u);

    // A field that stops coming keeps its history and its last value in the list.
    const std::vector<Field> only{{"New", "", 5.0}};
    poll(1300, &only);
    EXPECT_FALSE(h.has(0, 1199));
    EXPECT_TRUE(h.has(0, 1198));
    EXPECT_FALSE(h.field(0).inLatestPoll);
    EXPECT_EQ(h.field(0).latest, 1311.0);
}

TEST_F(ChartTest, NamesBeyondTheLimitAreNotKept) {
    std::vector<Field> many;
    for (std::size_t i = 0; i < DiagnosticHistory::kMaxFields + 10; ++i)
        many.push_back({"F" + std::to_string(i), "", 1.0});
    poll(0, &many);
    EXPECT_EQ(h.fieldCount(), DiagnosticHistory::kMaxFields);
}

TEST_F(ChartTest, EachFieldSpansThePlotInItsOwnRangeAndGapsBreakItsLine) {
    for (int i = 0; i < 40; ++i) {
        const std::vector<Field> f{{"U", "V", 10.0 + i % 11}, {"GSM", "dBm", -80.0 + i % 21}};
        poll(i, i == 20 ? nullptr : &f, i == 30);
    }
    const ChartPicture p = chartPicture(h, {0, 1}, 60'000, kSize);
    const int top = p.plotTopLeft.y, bottom = p.plotBottomRight.y;
    std::vector<const ChartPolyline*> u, gsm;
    for (const auto& l : p.lines)
        (l.colour == fieldColour(0) ? u : gsm).push_back(&l);
    ASSERT_EQ(u.size(), 3u) << "broken by the failed poll and by the pause before poll 30";
    ASSERT_EQ(gsm.size(), 3u);
    EXPECT_EQ(u[0]->points.size(), 20u);
    EXPECT_EQ(u[1]->points.size(), 9u);
    for (const auto* lines : {&u, &gsm}) {
        int lo = bottom, hi = top;
        for (const auto* l : *lines) {
            lo = std::min(lo, minY(*l));
            hi = std::max(hi, maxY(*l));
        }
        EXPECT_GE(lo, top);
        EXPECT_LE(hi, bottom);
        EXPECT_LT(hi - lo, bottom - top);
        EXPECT_GT(hi - lo, (bottom - top) * 3 / 4) << "a field fills most of the height in its own range";
    }
    // The newest poll at the right edge; the scales in each field's colour.
    EXPECT_EQ(u[2]->points.back().x, p.plotBottomRight.x);
    auto label = [&](const std::string& text) {
        return std::find_if(p.labels.begin(), p.labels.end(), [&](const auto& l) { return l.text == text; });
    };
    ASSERT_NE(label("20 V"), p.labels.end());
    EXPECT_EQ(label("20 V")->colour, fieldColour(0));
    ASSERT_NE(label("-80 dBm"), p.labels.end());
    EXPECT_EQ(label("-80 dBm")->anchor, ChartAnchor::BottomRight);
    EXPECT_NE(label("12:00:10"), p.labels.end()) << "a time tick (UTC)";
}

TEST_F(ChartTest, TheRangeShowsItsLastMinutesAndCutsTheLineEnteringIt) {
    for (int i = 0; i < 400; ++i) {
        const std::vector<Field> f{{"U", "V", i < 200 ? 1000.0 : 1.0 + i % 2}};
        poll(i, &f);
    }
    const ChartPicture minute = chartPicture(h, {0}, 60'000, kSize);
    ASSERT_EQ(minute.lines.size(), 1u);
    const auto& pts = minute.lines[0].points;
    EXPECT_EQ(pts.size(), 121u) << "120 polls in the minute and the one it enters from";
    EXPECT_EQ(pts.front().x, minute.plotTopLeft.x);
    EXPECT_EQ(
        std::find_if(minute.labels.begin(), minute.labels.end(), [](auto& l) { return l.text == "1000 V"; }),
        minute.labels.end())
        << "values out of the range do not stretch it";
    const ChartPicture ten = chartPicture(h, {0}, 600'000, kSize);
    ASSERT_EQ(ten.lines.size(), 1u);
    EXPECT_EQ(ten.lines[0].points.size(), 400u);
}

TEST_F(ChartTest, ExtremeValuesStayInsideAndALoneValueShows) {
    const double big = std::numeric_limits<double>::max();
    const std::vector<std::vector<Field>> polls{{{"X", "", big}}, {{"X", "", -big}},
                                                {{"X", "", 0.0}}, {{"X", "", std::nullopt}},
                                                {{"X", "", 1.0}}, {{"X", "", std::nullopt}}};
    for (std::size_t i = 0; i < polls.size(); ++i)
        poll(static_cast<int>(i), &polls[i]);
    const ChartPicture p = chartPicture(h, {0}, 60'000, kSize);
    ASSERT_EQ(p.lines.size(), 2u);
    for (const auto& l : p.lines)
        for (const auto& pt : l.points) {
            EXPECT_GE(pt.y, p.plotTopLeft.y);
            EXPECT_LE(pt.y, p.plotBottomRight.y);
        }
    EXPECT_EQ(p.lines[1].points.size(), 2u) << "the lone value as a short dash";
    for (const auto& l : p.labels)
        EXPECT_EQ(l.text.find("inf"), std::string::npos) << l.text;
}

TEST_F(ChartTest, TheReadoutShowsTheTimeAndValuesOfTheNearestPoll) {
    for (int i = 0; i < 120; ++i) {
        const std::vector<Field> f{{"U", "V", 12.5}, {"Ign", "", i % 2 ? std::optional(1.0) : std::nullopt}};
        poll(i, &f);
    }
    const ChartPicture p = chartPicture(h, {0, 1}, 60'000, kSize);
    const int left = p.plotTopLeft.x, right = p.plotBottomRight.x;
    // Poll 61: 29 s before the last, the right edge.
    const int x = left + static_cast<int>((right - left) * (60'000 - 29'000) / 60'000.0);
    const ChartReadout r = chartReadout(h, {0, 1}, 60'000, kSize, {x, 100});
    ASSERT_TRUE(r.shown);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0].text, "12:00:30.500");
    EXPECT_EQ(r.lines[1].text, "U: 12.5 V");
    EXPECT_EQ(r.lines[2].text, "Ign: 1");
    EXPECT_EQ(r.lines[2].colour, fieldColour(1));
    EXPECT_EQ(r.dots.size(), 2u);
    EXPECT_NEAR(r.cursor.from.x, x, 1);

    const ChartReadout gap =
        chartReadout(h, {0, 1}, 60'000, kSize,
                     {left + static_cast<int>((right - left) * (60'000 - 29'500) / 60'000.0), 100});
    ASSERT_TRUE(gap.shown);
    EXPECT_EQ(gap.lines[2].text, "Ign: —") << "a gap says so";
    EXPECT_FALSE(chartReadout(h, {0, 1}, 60'000, kSize, {left - 5, 100}).shown) << "outside the plot";
    EXPECT_FALSE(chartReadout(h, {0, 1}, 600'000, kSize, {left + 10, 100}).shown) << "no poll near";
}

} // namespace
} // namespace velsa::app
