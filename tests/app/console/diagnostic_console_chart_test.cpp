// The console's chart side against the virtual controller, with a scripted view: the field list
// and its ticks (kept for the next showing), the chart's lines, the readout, gaps for failed polls,
// and the recording.
#include "app/console/diagnostic_console.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/app/core/app_fixture.h"
#include "tests/support/temp_folder.h"

namespace velsa::testing {
namespace {

using namespace std::chrono_literals;
using app::DiagnosticConsole;
using app::DiagnosticControl;
using C = DiagnosticControl;

class ChartView : public app::DiagnosticView {
public:
    const void* owner() const override { return this; }
    void setTitle(const std::string&) override {}
    void setCaption(DiagnosticControl control, const std::string& text) override { captions[control] = text; }
    void showText(const std::string& text) override { memo = text; }
    void setWaitCursor(bool) override {}
    void closeWindow() override {
        if (console->FormCloseQuery())
            open = false;
    }
    void setChecked(DiagnosticControl control, bool on) override { checked[control] = on; }
    void setRangeItems(const std::vector<std::string>& items, int selected) override {
        ranges = items;
        range = selected;
    }
    void showFields(const std::vector<app::DiagnosticFieldRow>& r) override { rows = r; }
    void showChart(const app::ChartPicture& p) override {
        picture = p;
        ++charts;
    }
    void showReadout(const app::ChartReadout& r) override { readout = r; }

    void show() {
        open = true;
        console->FormShow();
        console->ChartResize({500, 300, 13, 7});
    }
    // The check box toggles, then the handler runs.
    void clickRecord() {
        checked[C::RecordBox] = !checked[C::RecordBox];
        console->RecordBoxClick(checked[C::RecordBox]);
    }
    // The row's box toggles, then the handler runs.
    void tick(const std::string& name, bool on) {
        const int r = row(name);
        rows[static_cast<std::size_t>(r)].checked = on;
        console->FieldListClick(r, on);
    }
    int row(const std::string& name) const {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].name == name)
                return static_cast<int>(i);
        return -1;
    }
    std::vector<std::string> tickedNames() const {
        std::vector<std::string> names;
        for (const auto& r : rows)
            if (r.checked)
                names.push_back(r.name);
        return names;
    }
    bool lineIn(app::ChartColour colour) const {
        return std::any_of(picture.lines.begin(), picture.lines.end(),
                           [&](auto& l) { return l.colour == colour; });
    }

    DiagnosticConsole* console = nullptr;
    std::map<DiagnosticControl, std::string> captions;
    std::map<DiagnosticControl, bool> checked;
    std::vector<std::string> ranges;
    int range = -1;
    std::string memo;
    std::vector<app::DiagnosticFieldRow> rows;
    app::ChartPicture picture;
    app::ChartReadout readout;
    int charts = 0;
    bool open = false;
};

class DiagnosticChartTest : public LayerTest {
protected:
    void start(sim::Options options = {}) {
        startController(std::move(options));
        console = std::make_unique<DiagnosticConsole>(view, loop, *worker);
        view.console = console.get();
    }
    void TearDown() override { console.reset(); }
    bool pollsReach(int n) {
        return waitFor([&] { return console->polls() >= n; }, 10s);
    }

    ChartView view;
    std::unique_ptr<DiagnosticConsole> console;
    TempFolder folder;
};

TEST_F(DiagnosticChartTest, FieldsTicksAndLinesFollowThePollsAndTicksStayForTheNextShowing) {
    start();
    EXPECT_EQ(view.captions[C::RecordBox], "Запись…");
    EXPECT_EQ(view.ranges, (std::vector<std::string>{"1 мин", "5 мин", "10 мин"}));
    EXPECT_EQ(view.range, 0);
    view.show();
    ASSERT_TRUE(pollsReach(3));
    EXPECT_EQ(view.memo.rfind("Poll: ", 0), 0u) << "the memo keeps the latest reply alone";
    EXPECT_EQ(view.memo.find("Poll:", 1), std::string::npos);

    // Every number of the text, in its order, with its latest value; the first with a unit ticked.
    ASSERT_GE(view.rows.size(), 8u);
    EXPECT_EQ(view.rows[0].name, "Poll");
    EXPECT_EQ(view.rows[view.row("Баланс")].value, "153.2 руб") << "cp1251 and a decimal comma";
    EXPECT_EQ(view.tickedNames(), (std::vector<std::string>{"Uptime", "Supply", "GSM", "Temperature"}));
    EXPECT_TRUE(view.lineIn(app::fieldColour(static_cast<std::size_t>(view.row("Supply")))));
    EXPECT_FALSE(view.lineIn(app::fieldColour(static_cast<std::size_t>(view.row("Ignition")))));

    // The user's ticks, and another range.
    view.tick("Uptime", false);
    view.tick("Ignition", true);
    EXPECT_TRUE(view.lineIn(app::fieldColour(static_cast<std::size_t>(view.row("Ignition")))));
    const int charts = view.charts;
    console->RangeBoxChange(2);
    EXPECT_GT(view.charts, charts);

    // The readout under the pointer, gone when it leaves.
    const auto& last = view.picture.lines.back().points.back();
    console->ChartMouseMove(last.x, last.y);
    ASSERT_TRUE(view.readout.shown);
    EXPECT_EQ(view.readout.lines.size(), 5u) << "the time and the four ticked fields";
    console->ChartMouseLeave();
    EXPECT_FALSE(view.readout.shown);

    view.closeWindow();
    ASSERT_TRUE(waitFor([&] { return !view.open; }, 5s));
    view.rows.clear();
    view.show();
    const std::vector<std::string> ticked{"Supply", "GSM", "Temperature", "Ignition"};
    EXPECT_EQ(view.tickedNames(), ticked) << "shown again with the same ticks, before any poll";
    ASSERT_TRUE(pollsReach(console->polls() + 1));
    EXPECT_EQ(view.tickedNames(), ticked);
    console->FormClose();
}

TEST_F(DiagnosticChartTest, FailedPollsAreGapsNotZeros) {
    sim::Options o;
    o.faults.diagWrongAfter = 2;
    replyTimeoutMs = 300;
    start(o);
    view.show();
    ASSERT_TRUE(pollsReach(4));
    console->FormClose();
    const auto& h = console->history();
    const auto supply = static_cast<std::size_t>(h.find("Supply"));
    ASSERT_GE(h.size(), 4u);
    EXPECT_TRUE(h.has(supply, 1));
    EXPECT_FALSE(h.has(supply, 2));
    EXPECT_FALSE(h.has(supply, 3));
    EXPECT_TRUE(view.rows[static_cast<std::size_t>(view.row("Supply"))].value.empty())
        << "no latest value while the controller does not answer";
    for (const auto& line : view.picture.lines)
        EXPECT_LE(line.points.size(), 2u) << "two polls answered: nothing joins them to the failed ones";
}

TEST_F(DiagnosticChartTest, RecordingWritesALinePerPollUntilUntickedOrClosed) {
    start();
    view.show();
    ASSERT_TRUE(pollsReach(1));
    const auto path = folder.path() / "diag.csv";
    boxes.answerFile(path.string());
    view.clickRecord();
    ASSERT_EQ(boxes.filesAsked().size(), 1u);
    EXPECT_TRUE(boxes.filesAsked()[0].save);
    EXPECT_EQ(boxes.filesAsked()[0].request.defaultExtension, "csv");
    EXPECT_EQ(boxes.filesAsked()[0].owner, &view);
    EXPECT_TRUE(console->recording());
    const int from = console->polls();
    ASSERT_TRUE(pollsReach(from + 3));
    // Each line is in the file as soon as its poll is back.
    const std::string soFar = readBytes(path);
    EXPECT_EQ(std::count(soFar.begin(), soFar.end(), '\n'), console->polls() - from + 1);
    view.closeWindow();
    ASSERT_TRUE(waitFor([&] { return !view.open; }, 5s));
    EXPECT_FALSE(console->recording()) << "the recording ends with the showing";
    EXPECT_FALSE(view.checked[C::RecordBox]);

    const std::string csv = readBytes(path);
    EXPECT_EQ(
        csv.rfind("\xEF\xBB\xBFtime,seconds,Poll,Uptime (s),Supply (V),GSM (dBm),Temperature (C),Ignition,"
                  "Starter,Баланс (руб),other\r\n",
                  0),
        0u)
        << csv.substr(0, 200);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), console->polls() - from + 1);
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(DiagnosticChartTest, ARecordThatCannotStartUnticksTheBox) {
    start();
    view.show();
    boxes.answerFile(std::nullopt);
    view.clickRecord();
    EXPECT_FALSE(view.checked[C::RecordBox]);
    EXPECT_TRUE(boxes.shown().empty()) << "cancelled: nothing to say";
    boxes.answerFile("/nonexistent-folder/diag.csv");
    view.clickRecord();
    EXPECT_FALSE(view.checked[C::RecordBox]);
    EXPECT_FALSE(console->recording());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Ошибка");
    EXPECT_NE(boxes.shown()[0].text.find("/nonexistent-folder/diag.csv"), std::string::npos);
    boxes.clear();
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    // A full disk: the first line fails, the box goes off and says so, polling goes on.
    boxes.answerFile("/dev/full");
    view.clickRecord();
    ASSERT_TRUE(console->recording());
    ASSERT_TRUE(waitFor([&] { return !boxes.shown().empty(); }, 5s));
    EXPECT_FALSE(view.checked[C::RecordBox]);
    EXPECT_FALSE(console->recording());
    const int polls = console->polls();
    ASSERT_TRUE(pollsReach(polls + 1));
    console->FormClose();
}

} // namespace
} // namespace velsa::testing
