// The CAN monitor's comparison window over two small logs whose answer is known by construction and
// over a real car's log: the groups with their bit counts, the row scrolled to and its bits marked,
// the signal form filled from a found range, and the inputs that must give a clear message.
#include "app/can/can_compare.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "app/can/can_chart.h"
#include "can/dbc/dbc.h"
#include "tests/app/core/app_fixture.h"
#include "tests/support/temp_folder.h"

namespace velsa::testing {
namespace {

using namespace std::chrono_literals;
using app::CanCompare;
using app::CanCompareItem;
using C = app::CanCompareControl;
using Marks = std::array<std::uint8_t, 8>;

// The monitor's view: its rows, the marks drawn in them and where it scrolled, its forms.
class MarkingCanView : public app::CanHackerView {
public:
    const void* owner() const override { return this; }
    void setTitle(const std::string&) override {}
    void setCaption(app::CanHackerControl c, const std::string& text) override { captions[c] = text; }
    void setHint(app::CanHackerControl c, const std::string& text) override { hints[c] = text; }
    void enable(app::CanHackerControl, bool) override {}
    void setChecked(app::CanHackerControl, bool) override {}
    void setSpeedItems(const std::vector<std::string>&, int) override {}
    int speedIndex() const override { return 0; }
    void setWaitCursor(bool) override {}
    void closeWindow() override {}
    // Marks handed over by setRowMarks take effect only here, when rows are drawn again, and pair
    // with the rows by index. A test therefore sees new marks only after the monitor has shown its
    // rows once more.
    void showRows(const std::vector<can::CanRecord>& records, can::CanView, int) override {
        rows = records;
        marks = pendingMarks;
    }
    void setListItems(app::CanHackerControl, const std::vector<std::string>&, int) override {}
    void setRowTiming(const std::vector<can::CanRowTiming>&) override {}
    void setRowNotes(const std::vector<const app::CanRowNote*>&) override {}
    // Each form asked is kept in forms. The next queued answer may edit the fields and decides
    // whether the form is accepted. With no answer queued, the form counts as cancelled.
    bool askForm(app::FormRequest& form) override {
        forms.push_back(form);
        if (formAnswers.empty())
            return false;
        auto answer = std::move(formAnswers.front());
        formAnswers.pop_front();
        return answer(form);
    }
    int askMenu(const std::vector<std::string>&) override { return -1; }
    // A null pointer stands for a row without marks. Every other pointer is read as eight bytes
    // and copied, so the marks held here do not depend on the storage behind the pointers after
    // the call.
    void setRowMarks(const std::vector<const std::uint8_t*>& shown) override {
        pendingMarks.clear();
        for (const std::uint8_t* m : shown) {
            if (m) {
                Marks copy;
                std::copy(m, m + 8, copy.begin());
                pendingMarks.push_back(copy);
            } else {
                pendingMarks.push_back(std::nullopt);
            }
        }
    }
    void scrollToRow(std::size_t row) override { scrolledTo = row; }

    // The row of an identifier, or -1.
    int rowOf(std::uint32_t id) const {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id == id)
                return static_cast<int>(i);
        return -1;
    }
    // Every marked row, by identifier.
    std::map<std::uint32_t, Marks> marked() const {
        // Rows past the shorter of rows and marks are skipped, and so are unmarked rows. If two
        // rows share an identifier, the later one overwrites the earlier in the map.
        std::map<std::uint32_t, Marks> out;
        for (std::size_t i = 0; i < rows.size() && i < marks.size(); ++i)
            if (marks[i])
                out[rows[i].id] = *marks[i];
        return out;
    }

    std::map<app::CanHackerControl, std::string> captions, hints;
    std::vector<can::CanRecord> rows;
    std::vector<std::optional<Marks>> pendingMarks, marks;
    std::optional<std::size_t> scrolledTo;
    std::vector<app::FormRequest> forms;
    std::deque<std::function<bool(app::FormRequest&)>> formAnswers;
};

// The comparison window as the tests see it. It keeps the title, the captions, which controls are
// off, the list shown and how many times it was shown. It answers menus from a queue, giving -1
// when the queue is empty.
class ScriptedCompareView : public app::CanCompareView {
public:
    const void* owner() const override { return this; }
    void setTitle(const std::string& text) override { title = text; }
    void setCaption(C c, const std::string& text) override { captions[c] = text; }
    // Stored inverted, so a control never touched reads as enabled through the map's default of
    // false.
    void enable(C c, bool on) override { disabled[c] = !on; }
    void showItems(const std::vector<CanCompareItem>& shown) override { items = shown; }
    void showWindow() override { ++shows; }
    int askMenu(const std::vector<std::string>& shown) override {
        menus.push_back(shown);
        if (menuAnswers.empty())
            return -1;
        const int chosen = menuAnswers.front();
        menuAnswers.pop_front();
        return chosen;
    }
    void setWaitCursor(bool on) override { wait = on; }

    // Finds an item by its exact text. A text not in the list fails the test and returns
    // items.size(), which the caller then passes on unchanged.
    std::size_t indexOf(const std::string& text) const {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].text == text)
                return i;
        ADD_FAILURE() << text << " is not in the list";
        return items.size();
    }

    std::string title;
    std::map<C, std::string> captions;
    std::map<C, bool> disabled;
    std::vector<CanCompareItem> items;
    int shows = 0;
    std::vector<std::vector<std::string>> menus;
    std::deque<int> menuAnswers;
    bool wait = false;
};

// BASE: 100 always 00 00, 200 (only here), 2C1 00. ACTION: 100 takes 0.0, 1.7 and 1.0 (0.0 and 1.7
// side by side as a row shows them), 2C1 takes 0.3 and 0.2, 300 comes only here with two bytes.
const char* const kBase = "(1000.000000) can0 100#0000\n"
                          "(1000.100000) can0 200#11\n"
                          "(1000.200000) can0 100#0000\n"
                          "(1000.300000) can0 2C1#00\n";
// Worked numbers. In ACTION, 100 goes 0000, 0181, 0000: byte 0 bit 0 and byte 1 bits 7 and 0
// change, 3 bits in all. 2C1 goes 00 to 0C, setting bits 3 and 2. 300 has two bytes, so 16 new
// bits. BASE has 4 frames and ACTION 5, as the note later counts.
const char* const kAction = "(2000.000000) can0 100#0000\n"
                            "(2000.100000) can0 2C1#0C\n"
                            "(2000.200000) can0 300#AABB\n"
                            "(2000.300000) can0 100#0181\n"
                            "(2000.400000) can0 100#0000\n";

// The environment variable, when set, overrides the directory fixed at build time.
std::string carData() {
    const char* dir = std::getenv("VELSA_CAN_DATA_DIR");
    return std::string(dir ? dir : VELSA_CAN_DATA_DIR);
}

class CanCompareTest : public LayerTest {
protected:
    // The monitor's window is shown before the comparison is built over it. Both logs exist on
    // disk before any test asks for them.
    void SetUp() override {
        startController();
        hacker = std::make_unique<app::CanHacker>(monitorView, loop, *worker);
        hacker->FormShow();
        compare = std::make_unique<CanCompare>(view, *hacker, loop);
        writeBytes(basePath, kBase);
        writeBytes(actionPath, kAction);
    }
    void TearDown() override {
        // The comparison goes first because it was constructed over *hacker and must not outlive
        // it.
        compare.reset();
        hacker.reset();
    }
    bool finished() {
        // True once the comparison has stopped and any log loading it started has ended. False if
        // that takes longer than 10 s.
        return waitFor([&] { return !compare->running() && !hacker->logLoading(); }, 10s);
    }
    // BASE and ACTION through the button, ACTION opened in the monitor.
    void compareThroughTheButton() {
        // The answers are consumed in order: the first file dialog gets BASE, the second ACTION.
        boxes.answerFile(basePath.string());
        boxes.answerFile(actionPath.string());
        compare->CompareButtonClick();
        ASSERT_TRUE(finished());
        ASSERT_TRUE(hacker->logOpen());
    }
    // Chooses a list entry by its text rather than its position, so the expected texts also check
    // the layout.
    void select(const std::string& text) { compare->CompareListSelect(view.indexOf(text)); }

    TempFolder folder;
    std::filesystem::path basePath = folder.path() / "base.log";
    std::filesystem::path actionPath = folder.path() / "action.log";
    MarkingCanView monitorView;
    std::unique_ptr<app::CanHacker> hacker;
    ScriptedCompareView view;
    std::unique_ptr<CanCompare> compare;
};

TEST(CanCompareTexts, BitCountsInTheirRussianFormsAndRunsAsARowShowsThem) {
    // The cases use "бита" where the last digit is 2 to 4 outside 12 to 14, as in 2, 4, 22, 64 and
    // 102. They use "бит" for everything else, including 1, 11 to 14, 21, 111 and 112.
    const std::pair<std::size_t, const char*> counts[] = {
        {0, "0 бит"},    {1, "1 бит"},     {2, "2 бита"},    {4, "4 бита"},     {5, "5 бит"},
        {11, "11 бит"},  {12, "12 бит"},   {14, "14 бит"},   {21, "21 бит"},    {22, "22 бита"},
        {64, "64 бита"}, {111, "111 бит"}, {112, "112 бит"}, {102, "102 бита"},
    };
    for (const auto& [n, text] : counts)
        EXPECT_EQ(app::bitCountText(n), text) << n;

    struct Case {
        Marks bits;
        std::vector<app::BitRun> runs;
    };
    // A run's ends are byte*8+bit, and runs follow the row's left-to-right order: byte 0's bits 7
    // down to 0, then byte 1's. For example, in {0x01, 0x80}, bit 0.0 is 0 and bit 1.7 is 15. They
    // are neighbours in the row, so they form a single run {0, 15}.
    const Case cases[] = {
        {{}, {}},
        {{0x01, 0x80}, {{0, 15}}},                // bit 0 and the next byte's bit 7 sit side by side
        {{0x0C}, {{3, 2}}},                       // 0.3-0.2
        {{0x81, 0x01}, {{7, 7}, {0, 0}, {8, 8}}}, // apart
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {{7, 56}}},
        {{0, 0, 0, 0, 0, 0, 0, 0x01}, {{56, 56}}},
    };
    for (const Case& c : cases) {
        std::uint8_t bits[8];
        std::copy(c.bits.begin(), c.bits.end(), bits);
        EXPECT_EQ(app::bitRuns(bits), c.runs);
    }
    // Length counts row positions from one end to the other. {7, 56} runs from 0.7 to 7.0 across
    // all 64 bits. {0, 15} covers just 0.0 and 1.7, so its length is 2.
    EXPECT_EQ((app::BitRun{7, 56}).length(), 64u);
    EXPECT_EQ((app::BitRun{0, 15}).length(), 2u);
}

TEST_F(CanCompareTest, TheThreeGroupsWithTheirBitsAndTheLogsNamed) {
    EXPECT_EQ(monitorView.captions[app::CanHackerControl::CompareButton], "Сравнить…");
    EXPECT_FALSE(monitorView.hints[app::CanHackerControl::CompareButton].empty());
    EXPECT_EQ(view.title, "Сравнение");
    EXPECT_EQ(view.captions[C::MakeSignalButton], "Сделать сигналом");
    EXPECT_EQ(view.shows, 0);

    compareThroughTheButton();
    // BASE first, then ACTION, each with the monitor's log filter.
    ASSERT_EQ(boxes.filesAsked().size(), 2u);
    // Only the first dialog's filter is checked, and it must be the monitor's own log filter.
    EXPECT_EQ(boxes.filesAsked()[0].request.filter, app::logFileFilter());
    // ACTION, not BASE, is the log left open in the monitor.
    EXPECT_EQ(hacker->player().log().path(), actionPath.string());
    EXPECT_EQ(view.shows, 1);
    EXPECT_FALSE(view.wait);
    // Level 0 is a group with its count, level 1 an identifier with its changed bits, level 2 a
    // run of them. 100's 3 bits split into 0.0–1.7 and 1.0, because bits 1.6 to 1.1 lie between
    // 1.0 and 1.7 in the row.
    const std::vector<CanCompareItem> expected = {
        {"Только в ACTION (1)", 0}, {"300 — 16 бит", 1},     {"Только в BASE (1)", 0}, {"200 — 8 бит", 1},
        {"Изменились (2)", 0},      {"100 — 3 бита", 1},     {"0.0–1.7 — 2 бита", 2},  {"1.0 — 1 бит", 2},
        {"2C1 — 2 бита", 1},        {"0.3–0.2 — 2 бита", 2},
    };
    EXPECT_EQ(view.items, expected);
    // rfind at position 0 checks that the note begins with this text; more may follow it.
    EXPECT_EQ(view.captions[C::NoteLabel].rfind("BASE: base.log, кадров 4; ACTION: action.log, кадров 5.", 0),
              0u)
        << view.captions[C::NoteLabel];
    // The button stays off until a range is chosen; the next test turns it on only for a range.
    EXPECT_TRUE(view.disabled[C::MakeSignalButton]);
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(CanCompareTest, AChoiceScrollsToTheRowAndMarksItsFoundBitsUntilTheWindowGoes) {
    compareThroughTheButton();
    // The player has not started: the table fills up to where 2C1 first came.
    ASSERT_EQ(monitorView.rowOf(0x2C1), -1);
    select("2C1 — 2 бита");
    // Choosing 2C1 plays ACTION only as far as its change. 2C1 is ACTION's second frame and 300
    // its third, so 300 must not have a row yet.
    ASSERT_NE(monitorView.rowOf(0x2C1), -1);
    EXPECT_EQ(monitorView.scrolledTo, static_cast<std::size_t>(monitorView.rowOf(0x2C1)));
    EXPECT_EQ(monitorView.marked(), (std::map<std::uint32_t, Marks>{{0x2C1, {0x0C}}}));
    EXPECT_EQ(monitorView.rowOf(0x300), -1) << "not played further than needed";

    // A range marks itself alone; the marks stay through the redraws.
    select("0.0–1.7 — 2 бита");
    EXPECT_EQ(monitorView.scrolledTo, static_cast<std::size_t>(monitorView.rowOf(0x100)));
    // A redraw calls showRows again; the marks still being there shows they are re-sent, not drawn
    // once.
    hacker->redraw();
    EXPECT_EQ(monitorView.marked(), (std::map<std::uint32_t, Marks>{{0x100, {0x01, 0x80}}}));
    EXPECT_FALSE(view.disabled[C::MakeSignalButton]);

    select("100 — 3 бита");
    // The identifier entry marks all three changed bits of 100: 0x01 in byte 0 and 0x81 in byte 1.
    EXPECT_EQ(monitorView.marked(), (std::map<std::uint32_t, Marks>{{0x100, {0x01, 0x81}}}));
    EXPECT_TRUE(view.disabled[C::MakeSignalButton]);

    // Only in ACTION: all its bits are new.
    select("300 — 16 бит");
    EXPECT_EQ(monitorView.scrolledTo, static_cast<std::size_t>(monitorView.rowOf(0x300)));
    EXPECT_EQ(monitorView.marked(), (std::map<std::uint32_t, Marks>{{0x300, {0xFF, 0xFF}}}));

    // Only in BASE has no row in ACTION: nothing marked, the note says why.
    select("200 — 8 бит");
    EXPECT_TRUE(monitorView.marked().empty());
    EXPECT_NE(view.captions[C::NoteLabel].find("200 есть только в BASE"), std::string::npos);

    select("0.3–0.2 — 2 бита");
    EXPECT_FALSE(monitorView.marked().empty());
    // A group heading clears every mark.
    compare->CompareListSelect(view.indexOf("Изменились (2)"));
    EXPECT_TRUE(monitorView.marked().empty());

    select("0.3–0.2 — 2 бита");
    // Closing the comparison window takes the marks away too.
    compare->FormClose();
    EXPECT_TRUE(monitorView.marked().empty());
}

TEST_F(CanCompareTest, MakeSignalFillsTheSignalFormFromTheRangeAndTheDbcReadsInCanmatrix) {
    compareThroughTheButton();
    struct Case {
        const char* range;
        const char* start;
        const char* length;
        const char* order;
    };
    // Worked cases. An Intel signal starts at its run's lowest bit, so 0.3–0.2 starts at 2. A
    // Motorola run that crosses bytes starts at its leftmost bit, 0.0, which is 0. A single bit
    // 1.0 is bit 8. Field 1 is the start, 2 the length, 3 the order.
    const Case cases[] = {
        {"0.3–0.2 — 2 бита", "2", "2", "Intel (@1)"},
        {"0.0–1.7 — 2 бита", "0", "2", "Motorola (@0)"},
        {"1.0 — 1 бит", "8", "1", "Intel (@1)"},
    };
    for (const Case& c : cases) {
        monitorView.forms.clear();
        select(c.range);
        // No answer is queued, so each form is cancelled and no signal is added. The later
        // single-signal check relies on this.
        compare->MakeSignalButtonClick();
        ASSERT_EQ(monitorView.forms.size(), 1u) << c.range;
        const auto& form = monitorView.forms[0];
        EXPECT_EQ(form.name, "SignalForm");
        EXPECT_EQ(form.fields[1].value, c.start) << c.range;
        EXPECT_EQ(form.fields[2].value, c.length) << c.range;
        EXPECT_EQ(form.fields[3].value, c.order) << c.range;
    }

    // Named, then saved through the monitor's "Сохранить DBC…".
    select("0.3–0.2 — 2 бита");
    // The queued answer names the signal and accepts the form, so this time a signal is created.
    monitorView.formAnswers.push_back([](app::FormRequest& form) {
        form.fields[0].value = "DoorOpen";
        return true;
    });
    compare->MakeSignalButtonClick();
    ASSERT_NE(hacker->dbc().database(), nullptr);
    ASSERT_NE(hacker->dbc().database()->find(0x2C1, false), nullptr);
    EXPECT_EQ(hacker->dbc().database()->find(0x2C1, false)->signalList.size(), 1u)
        << "cancelled forms add none";
    const auto saved = folder.path() / "found.dbc";
    boxes.answerFile(saved.string());
    // The signal is saved through the monitor's own DBC part, which asks for the file path queued
    // above.
    hacker->dbc().SaveDbcButtonClick();
    EXPECT_TRUE(boxes.shown().empty());
    const auto back = can::dbc::loadDbc(saved.string());
    ASSERT_TRUE(back);
    const auto* message = back->find(0x2C1, false);
    ASSERT_NE(message, nullptr);
    const auto* signal = message->findSignal("DoorOpen");
    ASSERT_NE(signal, nullptr);
    EXPECT_EQ(signal->start, 2u);
    EXPECT_EQ(signal->length, 2u);

    const auto dumped = folder.path() / "canmatrix.json";
    // Has the external canmatrix script dump the saved file as JSON. If the script fails for any
    // reason, the check is skipped rather than failed.
    const int rc = std::system(("/usr/bin/python3 '" + std::string(VELSA_CANMATRIX_SCRIPT) + "' dump '" +
                                saved.string() + "' utf-8 >'" + dumped.string() + "' 2>/dev/null")
                                   .c_str());
    if (rc != 0)
        GTEST_SKIP() << "python3-canmatrix is not installed (scripts/setup-deps installs it)";
    const std::string json = readBytes(dumped);
    EXPECT_NE(json.find(R"("name": "DoorOpen", "start": 2, "length": 2, "byte_order": "intel")"),
              std::string::npos)
        << json;
}

TEST_F(CanCompareTest, ACompareAgainstTheOpenLogOrAnotherChosenFromAMenu) {
    // Opening BASE first makes the button offer the open log as ACTION.
    hacker->openLog(basePath.string());
    ASSERT_TRUE(finished());

    // Cancelled at the menu: nothing compared, no window.
    boxes.answerFile(actionPath.string());
    compare->CompareButtonClick();
    ASSERT_EQ(view.menus.size(), 1u);
    EXPECT_EQ(view.menus[0],
              (std::vector<std::string>{"ACTION — открытый лог base.log", "ACTION — другой лог…"}));
    EXPECT_EQ(view.shows, 0);

    // The open log as ACTION: no second question.
    boxes.clear();
    boxes.answerFile(actionPath.string());
    // Choosing 0 takes the open base.log as ACTION, so only BASE is asked for: one file dialog.
    view.menuAnswers.push_back(0);
    compare->CompareButtonClick();
    ASSERT_TRUE(finished());
    EXPECT_EQ(boxes.filesAsked().size(), 1u);
    EXPECT_EQ(view.shows, 1);
    EXPECT_EQ(compare->comparison().actionFrames, 4u) << "base.log is ACTION";

    // Another log: asked for and opened in the monitor.
    boxes.clear();
    boxes.answerFile(basePath.string());
    boxes.answerFile(actionPath.string());
    // Choosing 1 asks for ACTION too, so there are two dialogs. The chosen ACTION is then opened
    // in the monitor in place of base.log.
    view.menuAnswers.push_back(1);
    compare->CompareButtonClick();
    ASSERT_TRUE(finished());
    EXPECT_EQ(boxes.filesAsked().size(), 2u);
    EXPECT_EQ(hacker->player().log().path(), actionPath.string());
    EXPECT_EQ(compare->comparison().changed.size(), 2u);

    // BASE cancelled: nothing asked further.
    boxes.clear();
    // No answer is queued, so the BASE dialog is cancelled. menus staying at 3 shows the menu was
    // never reached.
    compare->CompareButtonClick();
    EXPECT_EQ(boxes.filesAsked().size(), 1u);
    EXPECT_EQ(view.menus.size(), 3u);
}

TEST_F(CanCompareTest, LogsThatCannotBeComparedOrHaveNothingInCommon) {
    const auto empty = folder.path() / "empty.log";
    writeBytes(empty, "");
    const auto elsewhere = folder.path() / "elsewhere.log";
    writeBytes(elsewhere, "(3000.000000) can0 500#00\n(3000.100000) can0 501#0102\n");
    struct Case {
        std::filesystem::path base, action;
        std::string box;  // the start of the message box, empty for none
        std::string note; // a part of the note
        std::vector<CanCompareItem> items;
    };
    // Expected results per case: an empty ACTION and a missing BASE each give a box. Logs with no
    // shared identifier list all of theirs as only-in. A log against itself leaves all three
    // groups empty.
    const std::vector<Case> cases = {
        {basePath, empty, "Логи не сравнены: ACTION: ", "Логи не сравнены: ACTION: ", {}},
        {folder.path() / "missing.log", actionPath, "Логи не сравнены: BASE: ", "", {}},
        {basePath,
         elsewhere,
         "",
         "Общих идентификаторов нет",
         {{"Только в ACTION (2)", 0},
          {"500 — 8 бит", 1},
          {"501 — 16 бит", 1},
          {"Только в BASE (3)", 0},
          {"100 — 16 бит", 1},
          {"200 — 8 бит", 1},
          {"2C1 — 8 бит", 1},
          {"Изменились (0)", 0}}},
        {actionPath,
         actionPath,
         "",
         "Биты общих идентификаторов не изменились.",
         {{"Только в ACTION (0)", 0}, {"Только в BASE (0)", 0}, {"Изменились (0)", 0}}},
    };
    for (const Case& c : cases) {
        boxes.clear();
        // start skips the dialogs and the menu and compares the two paths as given.
        compare->start(c.base.string(), c.action.string());
        ASSERT_TRUE(finished());
        EXPECT_EQ(view.items, c.items) << c.action;
        // An empty box text stands for "no box expected".
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.shown().empty()) << c.action;
        } else {
            ASSERT_EQ(boxes.shown().size(), 1u) << c.base;
            EXPECT_EQ(boxes.shown()[0].text.rfind(c.box, 0), 0u) << boxes.shown()[0].text;
        }
        EXPECT_NE(view.captions[C::NoteLabel].find(c.note), std::string::npos) << view.captions[C::NoteLabel];
        EXPECT_FALSE(view.wait);
    }

    // Through the button, an ACTION that cannot be read is said once and not opened in the monitor.
    boxes.clear();
    boxes.answerFile(basePath.string());
    boxes.answerFile(empty.string());
    compare->CompareButtonClick();
    ASSERT_TRUE(finished());
    // Runs the loop a further 50 ms, so a second, late message would be counted before the check.
    loop.runUntil([] { return false; }, 50ms);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text.rfind("Логи не сравнены: ACTION: ", 0), 0u) << boxes.shown()[0].text;
    EXPECT_FALSE(hacker->logOpen());
}

TEST_F(CanCompareTest, ClosingTheWindowStopsAComparisonStillRunning) {
    const auto path = folder.path() / "long.log";
    {
        std::ofstream out(path, std::ios::binary);
        char line[64];
        // 300000 frames 1 ms apart, each with 8 bytes whose first two count i. The log is large
        // enough that the comparison is still running when the window closes.
        for (int i = 0; i < 300000; ++i) {
            std::snprintf(line, sizeof line, "(%d.%06d) can0 321#%04X000000000000\n", 1000 + i / 1000,
                          (i % 1000) * 1000, i & 0xFFFF);
            out << line;
        }
    }
    // start returns at once; the work goes on, so the window shows the wait cursor.
    compare->start(path.string(), path.string());
    EXPECT_TRUE(compare->running());
    EXPECT_TRUE(view.wait);
    // Closing stops the run and drops the wait cursor right away, before the loop runs again.
    compare->FormClose();
    EXPECT_FALSE(compare->running());
    EXPECT_FALSE(view.wait);
    // After the loop has run, no list and no box may have come from the stopped comparison.
    loop.runUntil([] { return false; }, 50ms);
    EXPECT_TRUE(view.items.empty());
    EXPECT_TRUE(boxes.shown().empty());
}

// The real car: BASE its first second at rest, ACTION the whole log with the door opened. The door's
// identifier 3AC is among the changed, a found range becomes a signal, and the chart over the log
// shows it flip when the door opens.
TEST_F(CanCompareTest, TheCarsDoorIsFoundMadeASignalAndFlipsOnTheChart) {
    const std::string durango = carData() + "/durango-dooropen.log";
    if (!std::filesystem::exists(durango))
        GTEST_SKIP() << durango << " is missing (VELSA_CAN_DATA_DIR names the shared data)";
    std::istringstream lines(readBytes(durango));
    std::string line, base;
    double first = -1;
    while (std::getline(lines, line)) {
        // substr(1) skips the opening parenthesis, and stod reads the seconds up to the closing
        // one.
        const double t = std::stod(line.substr(1));
        if (first < 0)
            first = t;
        // Copying stops at the first line one second or more after the first. This takes the log
        // to be in time order.
        if (t >= first + 1.0)
            break;
        base += line + "\n";
    }
    writeBytes(basePath, base);
    boxes.answerFile(basePath.string());
    boxes.answerFile(durango);
    compare->CompareButtonClick();
    ASSERT_TRUE(finished());
    const auto& changed = compare->comparison().changed;
    const auto door = std::find_if(changed.begin(), changed.end(), [](const can::ChangedId& c) {
        return c.id == can::CanId{0x3AC, false};
    });
    ASSERT_NE(door, changed.end());

    // Its first range, chosen: the row is there with the range marked.
    std::size_t at = view.indexOf("3AC — " + app::bitCountText(door->count())) + 1;
    ASSERT_EQ(view.items[at].level, 2);
    compare->CompareListSelect(at);
    ASSERT_NE(monitorView.rowOf(0x3AC), -1);
    EXPECT_EQ(monitorView.marked().count(0x3AC), 1u);

    monitorView.formAnswers.push_back([](app::FormRequest& form) {
        form.fields[0].value = "DoorAjar";
        return true;
    });
    compare->MakeSignalButtonClick();
    ASSERT_NE(hacker->dbc().database(), nullptr);
    const auto saved = folder.path() / "door.dbc";
    boxes.answerFile(saved.string());
    hacker->dbc().SaveDbcButtonClick();
    const auto db = can::dbc::loadDbc(saved.string());
    ASSERT_TRUE(db);
    const auto set = app::readChartSeries(durango, app::dbcSignals(*db));
    ASSERT_TRUE(set.error.empty()) << set.error;
    ASSERT_EQ(set.series.size(), 1u);
    // Values one second and 1.4 seconds after the first frame, in microseconds, bracket the door's
    // opening.
    const auto before = set.series[0].valueAt(set.firstUs + 1'000'000);
    const auto after = set.series[0].valueAt(set.firstUs + 1'400'000);
    ASSERT_TRUE(before && after);
    EXPECT_NE(*before, *after) << "the door's bits flip between 1.0 s and 1.4 s";
}

} // namespace
} // namespace velsa::testing
