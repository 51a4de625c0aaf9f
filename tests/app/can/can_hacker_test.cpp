// The CAN monitor's behaviour against the virtual controller in its CAN adapter mode, with a scripted
// view that records what the window would show and plays the user's clicks.
#include "app/can/can_hacker.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/can_log.h"
#include "tests/app/core/app_fixture.h"
#include "tests/support/temp_folder.h"

namespace velsa::testing {
namespace {

using namespace std::chrono_literals;
using app::CanHacker;
using C = app::CanHackerControl;

// The monitor's window as the tests see it. It keeps captions, hints, check and enable states,
// lists, rows and timing, and plays clicks into the layer. Forms and menus are answered from
// queues; with an empty queue a form is cancelled and a menu returns -1.
class ScriptedCanView : public app::CanHackerView {
public:
    // The record test compares this pointer with the owner of the file dialog.
    const void* owner() const override { return this; }
    void setTitle(const std::string& text) override { title = text; }
    void setCaption(C control, const std::string& text) override { captions[control] = text; }
    void setHint(C control, const std::string& text) override { hints[control] = text; }
    void enable(C control, bool on) override { disabled[control] = !on; }
    void setChecked(C control, bool on) override { checked[control] = on; }
    void setSpeedItems(const std::vector<std::string>& items, int selected) override {
        speeds = items;
        speed = selected;
    }
    int speedIndex() const override { return speed; }
    void setWaitCursor(bool on) override { waitCursor = on; }
    void closeWindow() override {
        // The window goes only when the layer agrees. open turns false nowhere else, so a refused
        // close stays open until closeWindow is called again.
        if (layer->FormCloseQuery())
            open = false;
    }
    void showRows(const std::vector<can::CanRecord>& records, can::CanView view, int height) override {
        rows = records;
        rowsView = view;
        panelHeight = height;
        // Keeps the timing set last as it stood when these rows were drawn, so checks see the
        // timing that belongs to the drawing.
        shownTiming = timing;
    }
    void setListItems(C control, const std::vector<std::string>& items, int selected) override {
        lists[control] = items;
        listIndex[control] = selected;
    }
    void setRowTiming(const std::vector<can::CanRowTiming>& t) override { timing = t; }

    void show() {
        // The window counts as open before FormShow runs, since FormShow may itself draw into the
        // view.
        open = true;
        layer->FormShow();
    }
    // A click on a check box: it changes, then its handler runs (unless the box is off).
    void click(C box) {
        // A disabled box ignores the click, as a real one would. Otherwise the state flips first
        // and the handler gets the new state.
        if (disabled[box])
            return;
        checked[box] = !checked[box];
        const bool on = checked[box];
        switch (box) {
        case C::BitCheckBox:
            layer->BitCheckBoxClick(on);
            break;
        case C::ByteCheckBox:
            layer->ByteCheckBoxClick(on);
            break;
        case C::CaptureBox:
            layer->CaptureBoxClick(on);
            break;
        case C::RecordBox:
            layer->RecordBoxClick(on);
            break;
        case C::HideKnownBox:
            layer->dbc().HideKnownBoxClick(on);
            break;
        default:
            break;
        }
    }
    void clickPortButton() {
        if (!disabled[C::PortButton])
            layer->PortButtonClick();
    }
    void tick(C box, bool on) {
        // Brings a box to a wanted state through a click, so an off box keeps its state and no
        // handler runs for a box already right.
        if (checked[box] != on)
            click(box);
    }

    void setRowNotes(const std::vector<const app::CanRowNote*>& shown) override {
        notes.clear();
        for (const auto* n : shown)
            notes.push_back(n ? std::optional<app::CanRowNote>(*n) : std::nullopt);
    }
    bool askForm(app::FormRequest& form) override {
        forms.push_back(form);
        if (formAnswers.empty())
            return false;
        auto answer = std::move(formAnswers.front());
        formAnswers.pop_front();
        return answer(form);
    }
    int askMenu(const std::vector<std::string>& items) override {
        menus.push_back(items);
        if (menuAnswers.empty())
            return -1;
        const int chosen = menuAnswers.front();
        menuAnswers.pop_front();
        return chosen;
    }

    // Must be set before show or any click; start() sets it once the layer exists.
    CanHacker* layer = nullptr;
    std::vector<std::optional<app::CanRowNote>> notes;
    std::vector<app::FormRequest> forms;
    std::deque<std::function<bool(app::FormRequest&)>> formAnswers;
    std::vector<std::vector<std::string>> menus;
    std::deque<int> menuAnswers;
    std::string title;
    std::map<C, std::string> captions, hints;
    std::map<C, bool> disabled, checked;
    std::vector<std::string> speeds;
    int speed = -1;
    bool waitCursor = false;
    bool open = false;
    std::vector<can::CanRecord> rows;
    can::CanView rowsView = can::CanView::Table;
    int panelHeight = -1;
    std::map<C, std::vector<std::string>> lists;
    std::map<C, int> listIndex;
    std::vector<can::CanRowTiming> timing, shownTiming;
};

// ms becomes the microseconds after second 1000, and the identifier is printed with at least three
// hex digits. For example, logLine(3, 0x100, "02") gives "(1000.003000) can0 100#02".
std::string logLine(int ms, int id, const std::string& data) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(1000.%06d) can0 %03X#", ms * 1000, id);
    return buf + data + "\n";
}

class CanHackerTest : public LayerTest {
protected:
    // The controller relays `text` (candump log) as fast as the port takes it.
    void startWithLog(const std::string& text, sim::Faults faults = {}) {
        writeBytes(logPath, text);
        sim::Options o;
        // realTime off makes the controller send the log as fast as the port takes it, not at the
        // log's pace.
        o.can = {.logFile = logPath.string(), .realTime = false};
        o.faults = faults;
        start(o);
    }
    // A later controller gets a new device object on the worker; the monitor stays, as the window does.
    void start(sim::Options options = {}) {
        startController(std::move(options));
        // The layer is made once, so a new controller in the same test meets the same monitor and
        // view.
        if (!hacker) {
            hacker = std::make_unique<CanHacker>(view, loop, *worker);
            view.layer = hacker.get();
        }
    }
    void TearDown() override { hacker.reset(); }

    const can::CanMonitor& monitor() const { return hacker->monitor(); }
    const can::CanRecord* find(std::uint32_t id, bool extended = false) const {
        return monitor().Records.find(id, extended);
    }
    // Opens the channel and waits until it is open.
    void openChannel() {
        // The port button starts the exchange off the UI thread; busy drops when it ends. The
        // caption in the message tells why the reader did not start.
        view.clickPortButton();
        ASSERT_TRUE(waitFor([&] { return !hacker->busy(); }, 5s));
        ASSERT_TRUE(hacker->readerActive()) << view.captions[C::PortButton];
    }
    void closeChannel() {
        view.clickPortButton();
        ASSERT_TRUE(waitFor([&] { return !hacker->busy(); }, 5s));
        ASSERT_FALSE(hacker->readerActive());
    }
    bool closeWindow() {
        view.closeWindow();
        return waitFor([&] { return !view.open; }, 5s);
    }

    TempFolder folder;
    std::filesystem::path logPath = folder.path() / "input.log";
    ScriptedCanView view;
    std::unique_ptr<CanHacker> hacker;
};

TEST_F(CanHackerTest, CaptionsAndTheRatesOfAShowing) {
    start();
    EXPECT_EQ(view.title, "CanHacker");
    EXPECT_EQ(view.captions[C::PortButton], "Open CAN");
    EXPECT_EQ(view.captions[C::BitCheckBox], "Bit filter");
    EXPECT_EQ(view.captions[C::ByteCheckBox], "Byte fiter");
    EXPECT_EQ(view.captions[C::CaptureBox], "CaptureBox");
    EXPECT_EQ(view.captions[C::RecordBox], "Record…");
    EXPECT_FALSE(view.hints[C::RecordBox].empty());
    for (C label : {C::MessageCounterLabel, C::UnicumCounterLabel, C::CounterLabel})
        EXPECT_EQ(view.captions[label], "0");
    view.show();
    EXPECT_EQ(view.speeds,
              (std::vector<std::string>{"10", "20", "50", "100", "125", "250", "500", "800", "1000"}));
    EXPECT_EQ(view.speed, 6);
    // The redraw cycle runs on its own: an empty table makes an empty panel.
    view.panelHeight = -1;
    ASSERT_TRUE(waitFor([&] { return view.panelHeight == 0; }, 2s));
    EXPECT_EQ(view.rowsView, can::CanView::Table);
}

TEST_F(CanHackerTest, OpensCountsAndClosesOffTheUiThread) {
    std::string text;
    // Three identifiers, the middle one arriving last.
    for (int i = 0; i < 300; ++i)
        text += logLine(i, i % 2 ? 0x300 : 0x100, "00" + std::string(i % 4 < 2 ? "00" : "01"));
    text += logLine(300, 0x200, "AA");
    startWithLog(text);
    view.show();
    // 4 is the index of "125" in the speed list; it goes out as S4 below.
    view.speed = 4;

    view.clickPortButton();
    EXPECT_TRUE(hacker->busy());
    EXPECT_TRUE(view.waitCursor);
    EXPECT_TRUE(view.disabled[C::PortButton]);
    EXPECT_EQ(view.captions[C::PortButton], "Open CAN") << "captions stay while it runs";
    // Ignored because the port button is off while the first exchange runs.
    view.clickPortButton(); // a second click cannot start a second exchange
    ASSERT_TRUE(waitFor([&] { return !hacker->busy(); }, 5s));
    EXPECT_FALSE(view.waitCursor);
    EXPECT_FALSE(view.disabled[C::PortButton]);
    EXPECT_EQ(view.captions[C::PortButton], "V1013 vSTM32 Close");
    EXPECT_TRUE(hacker->readerActive());
    EXPECT_TRUE(sim->canChannelOpen());
    EXPECT_EQ(sim->canCommands(), (std::vector<std::string>{"V", "V", "v", "S4", "O"}));

    ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter == 301; }, 5s)) << monitor().MessageCounter;
    ASSERT_TRUE(waitFor([&] { return view.captions[C::MessageCounterLabel] == "301"; }, 2s));
    EXPECT_EQ(view.captions[C::UnicumCounterLabel], "3");
    ASSERT_EQ(monitor().Records.size(), 3u);
    // Rows are kept in identifier order, so 200 sits between 100 and 300 though it came last.
    EXPECT_EQ(monitor().Records.records()[1].id, 0x200);
    EXPECT_EQ(view.captions[C::CounterLabel], "0") << "no filter: the counter label keeps its text";
    ASSERT_TRUE(waitFor([&] { return view.rows.size() == 3; }, 2s));
    // Three rows at 36 each make 108.
    EXPECT_EQ(view.panelHeight, 3 * 36);

    closeChannel();
    EXPECT_EQ(view.captions[C::PortButton], "Open CAN");
    EXPECT_FALSE(portOpen());
    ASSERT_TRUE(sim->waitFor([&] { return !sim->canChannelOpen(); }, 2000ms));
    EXPECT_EQ(sim->canCommands().back(), "C");
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(CanHackerTest, AMissingAnswerLeavesTheChannelClosed) {
    // canMuteNth leaves the nth command unanswered. The layer then sends nothing more of the
    // opening and closes with C. For mute 2 the controller sees V, V, C.
    for (int mute : {2, 3, 4}) {
        SCOPED_TRACE(mute);
        startWithLog(logLine(0, 0x100, "00"), {.canMuteNth = mute});
        view.show();
        view.clickPortButton();
        ASSERT_TRUE(waitFor([&] { return !hacker->busy(); }, 5s));
        EXPECT_EQ(view.captions[C::PortButton], "Open CAN");
        EXPECT_FALSE(hacker->readerActive());
        EXPECT_FALSE(portOpen());
        // The default speed, index 6, goes out as S6; resize keeps just the commands sent before
        // the silence.
        std::vector<std::string> expected = {"V", "V", "v", "S6"};
        expected.resize(static_cast<std::size_t>(mute));
        expected.push_back("C");
        EXPECT_TRUE(sim->waitFor([&] { return sim->canCommands() == expected; }, 2000ms));
        EXPECT_TRUE(boxes.shown().empty()) << "the monitor shows no box of its own";
        EXPECT_TRUE(closeWindow());
    }
}

TEST_F(CanHackerTest, BitAndByteFiltersNarrowTheWatchAndCount) {
    // The filters are ticked before the channel opens, so every frame meets them.
    struct Case {
        bool bit, byte;
        std::int32_t counter;
        std::uint8_t mask0;
    };
    // Id 100 carries 00, 01, 00, 02, 02, so only bits 0 and 1 of byte 0 ever change. The bit
    // filter ends with the mask 0xFC, all but those two bits; the byte filter leaves byte 0 at
    // 0x00.
    for (const Case c : {Case{true, false, 3, 0xFC}, Case{false, true, 2, 0x00}, Case{true, true, 2, 0x00}}) {
        SCOPED_TRACE(std::to_string(c.bit) + std::to_string(c.byte));
        startWithLog(logLine(0, 0x100, "00") + logLine(1, 0x100, "01") + logLine(2, 0x100, "00") +
                     logLine(3, 0x100, "02") + logLine(4, 0x100, "02"));
        view.show();
        view.tick(C::BitCheckBox, c.bit);
        view.tick(C::ByteCheckBox, c.byte);
        // Capture is off while either filter is ticked.
        EXPECT_TRUE(view.disabled[C::CaptureBox]);
        openChannel();
        ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter == 5; }, 5s));
        EXPECT_EQ(monitor().Counter, c.counter);
        EXPECT_TRUE(waitFor([&] { return view.captions[C::CounterLabel] == std::to_string(c.counter); }, 2s));
        EXPECT_EQ(find(0x100)->mask[0], c.mask0);
        ASSERT_TRUE(closeWindow());
        view.tick(C::BitCheckBox, false);
        view.tick(C::ByteCheckBox, false);
        EXPECT_FALSE(view.disabled[C::CaptureBox]);
        // Unticking alone leaves the mask as it was; only a new showing starts over.
        EXPECT_EQ(find(0x100)->mask[0], c.mask0) << "narrowed until the window is shown again";
        view.show();
        // Showing the window again empties the table and its counters.
        EXPECT_TRUE(monitor().Records.records().empty());
        EXPECT_EQ(monitor().MessageCounter, 0);
        EXPECT_EQ(view.captions[C::CounterLabel], "0");
    }
}

TEST_F(CanHackerTest, FilterAndCaptureExcludeEachOther) {
    start();
    view.show();
    view.click(C::CaptureBox);
    // Capture's own view and height appear as soon as the box is ticked, without waiting for
    // frames.
    EXPECT_EQ(view.panelHeight, 1116) << "ticking capture shows the capture list at once";
    EXPECT_EQ(view.rowsView, can::CanView::Capture);
    view.click(C::BitCheckBox);
    EXPECT_FALSE(view.checked[C::CaptureBox]);
    EXPECT_TRUE(view.disabled[C::CaptureBox]);
    EXPECT_FALSE(monitor().capture) << "unticking ran the capture box's handler";
    view.click(C::ByteCheckBox);
    view.click(C::BitCheckBox);
    // Unticking the bit filter alone does not free capture while the byte filter is still on.
    EXPECT_TRUE(view.disabled[C::CaptureBox]) << "the byte filter is still on";
    view.click(C::ByteCheckBox);
    EXPECT_FALSE(view.disabled[C::CaptureBox]);
    EXPECT_FALSE(view.checked[C::CaptureBox]);
}

TEST_F(CanHackerTest, CaptureKeepsTheLastThirtyChanges) {
    std::string text = logLine(0, 0x100, "00");
    // 41 frames: 00, then the hex form of i for i 1 to 40, so data[0] equals i. That makes 40
    // changes, of which the last 30 are i = 11 to 40.
    for (int i = 1; i <= 40; ++i) {
        char data[4];
        std::snprintf(data, sizeof data, "%02X", i);
        text += logLine(i, 0x100, data);
    }
    startWithLog(text);
    view.show();
    view.click(C::CaptureBox);
    openChannel();
    ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter == 41; }, 5s));
    // The next redraw trims the list to its last 30 changes and shows them.
    ASSERT_TRUE(waitFor([&] { return monitor().Captured.size() == 30; }, 2s));
    EXPECT_EQ(monitor().Captured.front().data[0], 11);
    EXPECT_EQ(monitor().Captured.back().data[0], 40);
    ASSERT_TRUE(waitFor([&] { return view.rows.size() == 30; }, 2s));
    EXPECT_EQ(view.rowsView, can::CanView::Capture);
    EXPECT_EQ(view.panelHeight, 1116);
    view.click(C::CaptureBox);
    // Unticking capture empties the list at once; the view returns to the table at the next
    // redraw.
    EXPECT_TRUE(monitor().Captured.empty());
    ASSERT_TRUE(waitFor([&] { return view.rowsView == can::CanView::Table; }, 2s));
    EXPECT_EQ(view.panelHeight, 36);
}

TEST_F(CanHackerTest, RecordWritesEveryReceivedFrameAsACandumpLog) {
    std::string text;
    // 500 frames over identifiers 100 to 106, each carrying i's low byte and then its high byte.
    // Every frame can be checked against its index.
    for (int i = 0; i < 500; ++i) {
        char data[8];
        std::snprintf(data, sizeof data, "%02X%02X", i & 0xFF, i >> 8);
        text += logLine(i, 0x100 + i % 7, data);
    }
    startWithLog(text);
    const auto out = folder.path() / "record.log";
    boxes.answerFile(out.string());
    view.show();
    view.click(C::RecordBox);
    ASSERT_EQ(boxes.filesAsked().size(), 1u);
    EXPECT_TRUE(boxes.filesAsked()[0].save);
    // The dialog must be owned by the monitor's window.
    EXPECT_EQ(boxes.filesAsked()[0].owner, &view);
    EXPECT_TRUE(view.checked[C::RecordBox]);
    openChannel();
    ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter == 500; }, 5s));
    // Closing the channel closes the file.
    closeChannel();
    // Closing the channel also closes the recording and unticks its box.
    EXPECT_FALSE(view.checked[C::RecordBox]);
    EXPECT_FALSE(hacker->recording());

    const auto frames = sim::loadCandumpLog(out.string());
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 500u);
    for (int i = 0; i < 500; ++i) {
        const auto& f = (*frames)[static_cast<std::size_t>(i)];
        ASSERT_EQ(f.id, 0x100 + i % 7) << i;
        ASSERT_EQ(f.length, 2) << i;
        ASSERT_EQ(f.data[0], i & 0xFF) << i;
        ASSERT_EQ(f.data[1], i >> 8) << i;
    }

    // Unticking while the channel stays open closes the file with everything received so far.
    const auto second = folder.path() / "second.log";
    // The second recording is ticked before the channel reopens. Unticking it with the channel
    // still open must close the file holding every frame received so far.
    boxes.answerFile(second.string());
    view.click(C::RecordBox);
    openChannel();
    ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter == 500; }, 5s));
    view.click(C::RecordBox);
    EXPECT_TRUE(hacker->readerActive());
    const auto secondFrames = sim::loadCandumpLog(second.string());
    ASSERT_TRUE(secondFrames);
    EXPECT_EQ(secondFrames->size(), 500u);
    closeChannel();
    EXPECT_TRUE(boxes.shown().empty());
}

// Record… writes the format the file's name asks for; python-can's reader of that format reads it.
class CanHackerRecordFormats : public CanHackerTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CanHackerRecordFormats, TheNamesExtensionPicksTheFormat) {
    const std::string peer = "/usr/bin/python3 " + std::string(VELSA_LOG_PEER_SCRIPT);
    // Skips when the python-can helper reports it cannot run.
    if (std::system((peer + " check").c_str()) != 0)
        GTEST_SKIP() << "python3-can is not installed (scripts/setup-deps installs it)";
    const std::string extension = GetParam();
    std::string text;
    for (int i = 0; i < 300; ++i) {
        char data[8];
        std::snprintf(data, sizeof data, "%02X%02X", i & 0xFF, i >> 8);
        text += logLine(i, 0x100 + i % 7, data);
    }
    startWithLog(text);
    const auto out = folder.path() / ("record." + extension);
    boxes.answerFile(out.string());
    view.show();
    view.click(C::RecordBox);
    ASSERT_TRUE(view.checked[C::RecordBox]);
    openChannel();
    ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter == 300; }, 5s));
    closeChannel();
    EXPECT_TRUE(boxes.shown().empty());

    // A name that names no log format is written as candump, so "bin" is read back as "log".
    const std::string format = extension == "bin" ? "log" : extension;
    std::FILE* p = ::popen((peer + " read " + format + " '" + out.string() + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256];
    int i = 0;
    while (std::fgets(line, sizeof line, p)) {
        char kind[4], channel[16], id[16], data[40];
        long long us = 0;
        int extended = 0, length = 0;
        // Each line has seven fields: kind, microseconds, channel, hex identifier, extended flag,
        // length and hex data.
        ASSERT_EQ(std::sscanf(line, "%3s %lld %15s %15s %d %d %39s", kind, &us, channel, id, &extended,
                              &length, data),
                  7)
            << line;
        char expected[16];
        std::snprintf(expected, sizeof expected, "%X", 0x100 + i % 7);
        EXPECT_EQ(std::string(id), expected) << i;
        std::snprintf(expected, sizeof expected, "%02X%02X", i & 0xFF, i >> 8);
        EXPECT_EQ(std::string(data), expected) << i;
        EXPECT_EQ(length, 2);
        ++i;
    }
    // The helper must exit cleanly, and all 300 frames must come back in order.
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(i, 300);
}

// "bin": a name of no log format is a candump log.
INSTANTIATE_TEST_SUITE_P(Formats, CanHackerRecordFormats,
                         ::testing::Values("trc", "asc", "blf", "csv", "bin"));

TEST_F(CanHackerTest, ALogThatCannotBeOpenedOrWrittenUnticksTheBox) {
    startWithLog(logLine(0, 0x100, "00") + logLine(1, 0x101, "00"));
    view.show();
    // Cancelled: no box.
    boxes.answerFile(std::nullopt);
    view.click(C::RecordBox);
    EXPECT_FALSE(view.checked[C::RecordBox]);
    EXPECT_TRUE(boxes.shown().empty());
    // A folder that does not exist: the reason names the file.
    boxes.answerFile("/nonexistent-folder/drive.log");
    view.click(C::RecordBox);
    EXPECT_FALSE(view.checked[C::RecordBox]);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_NE(boxes.shown()[0].text.find("/nonexistent-folder/drive.log"), std::string::npos);
    EXPECT_EQ(boxes.shown()[0].caption, "Ошибка");
    boxes.clear();
    // A folder is said to be one.
    boxes.answerFile(folder.path().string());
    view.click(C::RecordBox);
    EXPECT_FALSE(view.checked[C::RecordBox]);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_NE(boxes.shown()[0].text.find(folder.path().string() + ": Is a directory"), std::string::npos)
        << boxes.shown()[0].text;
    boxes.clear();
    // A full disk: the first frames cannot be written; the box goes off and says so, reading goes on.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    // Writes to /dev/full fail once data is flushed, so the box stays ticked until the first
    // frames arrive.
    boxes.answerFile("/dev/full");
    view.click(C::RecordBox);
    ASSERT_TRUE(view.checked[C::RecordBox]);
    openChannel();
    ASSERT_TRUE(waitFor([&] { return !boxes.shown().empty(); }, 5s));
    EXPECT_FALSE(view.checked[C::RecordBox]);
    EXPECT_FALSE(hacker->recording());
    // Reading goes on after the recording fails; both frames are still counted below.
    EXPECT_NE(boxes.shown().back().text.find("The CAN log cannot be written"), std::string::npos);
    EXPECT_TRUE(hacker->readerActive());
    ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter == 2; }, 5s));
    closeChannel();
}

TEST_F(CanHackerTest, ClosingTheWindowClosesTheChannelFirstAndNothingFollows) {
    sim::Options o;
    // No log file is set, so the controller's own pattern is sent in real time.
    o.can.realTime = true; // the built-in pattern, a frame every few milliseconds
    start(o);
    view.show();
    openChannel();
    ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter > 5; }, 5s));

    view.closeWindow();
    // The first close is refused while the channel closes off the UI thread, under the wait
    // cursor. The window goes on its own afterwards.
    EXPECT_TRUE(view.open) << "the window waits for the channel's close";
    EXPECT_TRUE(view.waitCursor);
    ASSERT_TRUE(waitFor([&] { return !view.open; }, 5s));
    EXPECT_FALSE(view.waitCursor);
    EXPECT_FALSE(hacker->readerActive());
    EXPECT_EQ(view.captions[C::PortButton], "Open CAN");
    EXPECT_TRUE(sim->waitFor([&] { return !sim->canChannelOpen(); }, 2000ms));
    EXPECT_FALSE(portOpen());
    const int counted = monitor().MessageCounter;
    // The worker must stay idle for 300 ms, and the frame count must not move.
    EXPECT_FALSE(waitFor([&] { return worker->busy(); }, 300ms)) << "a reader pass followed the close";
    EXPECT_EQ(monitor().MessageCounter, counted);

    // Closed while the channel is being opened: it is closed again once open, then the window goes.
    view.show();
    // Closing right after the click, while the opening is still under way: the window must wait
    // for the channel to open and then close it.
    view.clickPortButton();
    view.closeWindow();
    EXPECT_TRUE(view.open);
    ASSERT_TRUE(waitFor([&] { return !view.open; }, 5s));
    EXPECT_FALSE(hacker->readerActive());
    EXPECT_TRUE(sim->waitFor([&] { return sim->canCommands().back() == "C"; }, 2000ms));
    EXPECT_FALSE(portOpen());
}

TEST_F(CanHackerTest, AQuietBusCostsAFewReaderPassesASecond) {
    // The channel opens on a log of one frame: after it, the bus is silent.
    startWithLog(logLine(0, 0x100, "00"));
    view.show();
    openChannel();
    ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter == 1; }, 5s));
    const auto passes = hacker->readerPasses();
    const auto from = std::chrono::steady_clock::now();
    EXPECT_FALSE(waitFor([&] { return !hacker->readerActive(); }, 1000ms));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from)
            .count();
    // A pass sleeps on the port up to its bound; spinning would make thousands. The bound is five
    // times looser than the sleeps, so a loaded machine's early wake-ups do not count as spinning.
    EXPECT_LE(hacker->readerPasses() - passes,
              static_cast<std::uint64_t>(5 * ms / CanHacker::kReaderWaitMs + 10));
    closeChannel();
}

// The rows and counters a monitor ends with, for comparing two runs.
struct Outcome {
    std::vector<can::CanRecord> rows;
    std::vector<std::uint32_t> counts;
    std::int32_t counter = 0, messages = 0;
    std::vector<can::CanRecord> captured; // as the capture list shows it
};

// The capture list is trimmed as the view would show it. counts keeps each row's frame count in
// row order.
Outcome outcomeOf(const can::CanMonitor& m) {
    Outcome o{m.Records.records(), {}, m.Counter, m.MessageCounter, m.Captured};
    can::trimCaptured(o.captured);
    for (const auto& t : m.Records.timing())
        o.counts.push_back(t.count());
    return o;
}

void expectSame(const Outcome& a, const Outcome& b) {
    EXPECT_EQ(a.counter, b.counter);
    EXPECT_EQ(a.messages, b.messages);
    EXPECT_EQ(a.counts, b.counts);
    // ASSERT_EQ inside the lambda returns only from the lambda, so a size mismatch skips the row
    // checks but lets the caller go on.
    const auto same = [](const std::vector<can::CanRecord>& x, const std::vector<can::CanRecord>& y) {
        ASSERT_EQ(x.size(), y.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_TRUE(x[i].id == y[i].id && x[i].extended == y[i].extended && x[i].length == y[i].length &&
                        x[i].timeStamp == y[i].timeStamp && std::memcmp(x[i].data, y[i].data, 8) == 0 &&
                        std::memcmp(x[i].changed, y[i].changed, 8) == 0 &&
                        std::memcmp(x[i].mask, y[i].mask, 8) == 0)
                << "row " << i;
    };
    same(a.rows, b.rows);
    same(a.captured, b.captured);
}

// A log of both kinds of identifiers with changing bits, and lines that are skipped.
std::string mixedLog(int frames) {
    std::string text;
    for (int i = 0; i < frames; ++i) {
        char line[96];
        // Every third frame has a 29-bit identifier 18DA0000 + i % 5; the rest use 100 + i % 4.
        // The bytes are (i / 7) & 0xFF and (i * 13) & 0x0F. Every 50th frame also adds a CAN FD
        // line and a remote frame, both skipped. 600 frames add 12 of each, as the note expects.
        const bool extended = i % 3 == 2;
        std::snprintf(line, sizeof line,
                      extended ? "(1000.%06d) can0 %08X#%02X%02X\n" : "(1000.%06d) can0 %03X#%02X%02X\n",
                      i * 1000, extended ? 0x18DA0000 + i % 5 : 0x100 + i % 4, (i / 7) & 0xFF,
                      (i * 13) & 0x0F);
        text += line;
        if (i % 50 == 0)
            text += "(1000.000000) can0 123##1000102030405060708090A0B\n(1000.000000) can0 123#R\n";
    }
    return text;
}

TEST_F(CanHackerTest, ALogPlaysThroughTheSameMonitorAsTheChannel) {
    // Each filter and capture: the log as fast as possible equals the same frames sent live.
    struct Case {
        const char* name;
        bool bit, byte, capture;
    };
    // One log serves every case, so live and played runs see the same frames.
    const std::string text = mixedLog(600);
    for (const Case c : {Case{"none", false, false, false}, Case{"bit", true, false, false},
                         Case{"byte", false, true, false}, Case{"capture", false, false, true}}) {
        SCOPED_TRACE(c.name);
        startWithLog(text);
        view.show();
        view.tick(C::BitCheckBox, c.bit);
        view.tick(C::ByteCheckBox, c.byte);
        view.tick(C::CaptureBox, c.capture);
        openChannel();
        ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter == 600; }, 5s));
        closeChannel();
        const Outcome live = outcomeOf(monitor());

        // The same log opened in the monitor, from a fresh showing.
        ASSERT_TRUE(closeWindow());
        view.show();
        view.tick(C::BitCheckBox, c.bit);
        view.tick(C::ByteCheckBox, c.byte);
        view.tick(C::CaptureBox, c.capture);
        boxes.answerFile(logPath.string());
        // The list index is set as the real list would set it before its change handler runs; 3 is
        // "максимум".
        view.listIndex[C::PlaySpeedList] = 3;
        hacker->PlaySpeedListChange(3); // as fast as possible
        hacker->LogButtonClick();
        ASSERT_EQ(boxes.filesAsked().size(), 1u);
        EXPECT_FALSE(boxes.filesAsked()[0].save);
        boxes.clear();
        ASSERT_TRUE(waitFor([&] { return hacker->logOpen(); }, 5s));
        // The log is open but not played: frame 0 of 600, at the first frame's time.
        EXPECT_EQ(view.captions[C::PositionLabel], "кадр 0 из 600, 1000.000000 (+0.000000 с); candump, can0");
        EXPECT_EQ(view.captions[C::LogNoteLabel], "пропущено: строк CAN FD 12, удалённых кадров 12");
        EXPECT_EQ(view.title, "CanHacker — input.log");
        hacker->PlayButtonClick();
        ASSERT_TRUE(waitFor([&] { return !hacker->playing(); }, 5s));
        ASSERT_TRUE(
            waitFor([&] { return view.captions[C::PositionLabel].rfind("кадр 600 из 600", 0) == 0; }, 2s))
            << view.captions[C::PositionLabel];
        // Playing at full speed must leave the same rows, masks, captures and counters as the live
        // channel did.
        expectSame(outcomeOf(monitor()), live);
        ASSERT_TRUE(closeWindow());
        EXPECT_FALSE(hacker->logOpen()) << "closing the window closes the log";
        EXPECT_EQ(view.title, "CanHacker");
        view.tick(C::BitCheckBox, false);
        view.tick(C::ByteCheckBox, false);
        view.tick(C::CaptureBox, false);
    }
}

TEST_F(CanHackerTest, StepsRewindsAndTheChannelClosesForALog) {
    // CRLF line ends; frames at 7.0, 7.25 and 7.5 s, with 100 sent twice.
    writeBytes(folder.path() / "three.log", "(7.000000) can0 100#01\r\n(7.250000) can0 18DAF110#02\r\n"
                                            "(7.500000) can0 100#03\r\n");
    sim::Options o;
    o.can.realTime = true;
    start(o);
    view.show();
    for (C c : {C::PlayButton, C::StepButton, C::RewindButton})
        EXPECT_TRUE(view.disabled[c]) << "no log yet";
    EXPECT_EQ(view.lists[C::PlaySpeedList], (std::vector<std::string>{"×1", "×10", "×100", "максимум"}));
    EXPECT_EQ(view.listIndex[C::FadeList], 1);
    EXPECT_EQ(view.captions[C::LogButton], "Открыть лог…");
    EXPECT_EQ(view.captions[C::ResetButton], "Сбросить");
    openChannel();
    // The channel must be really carrying frames before a log replaces it.
    ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter > 3; }, 5s));

    // Opening a log closes the channel first.
    hacker->openLog((folder.path() / "three.log").string());
    ASSERT_TRUE(waitFor([&] { return hacker->logOpen(); }, 5s));
    EXPECT_FALSE(hacker->readerActive());
    EXPECT_TRUE(sim->waitFor([&] { return !sim->canChannelOpen(); }, 2000ms));
    EXPECT_EQ(sim->canCommands().back(), "C");
    EXPECT_EQ(monitor().MessageCounter, 0) << "a new source starts an empty table";
    for (C c : {C::PlayButton, C::StepButton, C::RewindButton})
        EXPECT_FALSE(view.disabled[c]);

    hacker->StepButtonClick();
    hacker->StepButtonClick();
    EXPECT_EQ(view.captions[C::PositionLabel], "кадр 2 из 3, 7.250000 (+0.250000 с); candump, can0");
    ASSERT_EQ(view.rows.size(), 2u);
    EXPECT_TRUE(view.rows[1].extended);
    // Stamps count milliseconds from the first frame: 7.25 - 7.0 gives 250.
    EXPECT_EQ(view.rows[1].timeStamp, 250);
    hacker->StepButtonClick();
    hacker->StepButtonClick(); // at the end: nothing more
    EXPECT_EQ(monitor().MessageCounter, 3);
    EXPECT_EQ(view.shownTiming.size(), 2u);
    // Two timing rows, one for 100 and one for 18DAF110. 100's two frames lie 500 ms apart.
    EXPECT_EQ(view.shownTiming[0].count, 2u);
    EXPECT_DOUBLE_EQ(view.shownTiming[0].periodMs, 500.0);

    hacker->RewindButtonClick();
    EXPECT_EQ(view.captions[C::PositionLabel], "кадр 0 из 3, 7.000000 (+0.000000 с); candump, can0");
    EXPECT_TRUE(monitor().Records.records().empty());
    EXPECT_EQ(monitor().MessageCounter, 0);

    // At x1: the three frames take their half second, then playing stops by itself.
    hacker->PlaySpeedListChange(0);
    hacker->PlayButtonClick();
    EXPECT_EQ(view.captions[C::PlayButton], "Пауза");
    ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter >= 1; }, 2s));
    // Shortly after starting, not all three frames may have been shown yet.
    EXPECT_LT(monitor().MessageCounter, 3) << "not all at once";
    ASSERT_TRUE(waitFor([&] { return !hacker->playing(); }, 5s));
    EXPECT_EQ(monitor().MessageCounter, 3);
    EXPECT_EQ(view.captions[C::PlayButton], "Пуск");

    // The port button closes the log and opens the channel.
    openChannel();
    EXPECT_FALSE(hacker->logOpen());
    EXPECT_TRUE(view.disabled[C::PlayButton]);
    ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter > 3; }, 5s));
    closeChannel();
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(CanHackerTest, OpensEveryLogFormatAndNamesItsFormatAndChannels) {
    // A PCAN-View trace of two buses with a frame the adapter cannot carry and a last line cut short.
    const auto trc = folder.path() / "drive.trc";
    // A trace whose times are in milliseconds. Bus 1 has 0300, then a cut line; bus 2 has an FD
    // frame, which is skipped, and extended 18DAF110. That leaves 2 usable frames, the cut one not
    // counted.
    writeBytes(trc, ";$FILEVERSION=2.1\r\n;$COLUMNS=N,O,T,B,I,d,R,L,D\r\n"
                    "      1         1.000 DT 1      0300 Rx -  2    01 02\r\n"
                    "      2         2.000 FD 2      0301 Rx -  9    01 02 03 04 05 06 07 08 09 0A 0B 0C\r\n"
                    "      3         3.000 DT 2  18DAF110 Tx -  1    03\r\n"
                    "      4         4.000 DT 1      0302 Rx -  8    01 0");
    const auto text = folder.path() / "notes.txt";
    writeBytes(text, "Dear driver,\nthe car is ready.\n");
    start();
    view.show();
    boxes.answerFile(trc.string());
    hacker->LogButtonClick();
    ASSERT_EQ(boxes.filesAsked().size(), 1u);
    EXPECT_EQ(boxes.filesAsked()[0].request.filter,
              "Журналы CAN|*.log;*.trc;*.asc;*.blf;*.csv|candump|*.log|PCAN-View|*.trc|Vector ASC|*.asc|"
              "Vector BLF|*.blf|python-can CSV|*.csv|SavvyCAN CSV|*.csv|все файлы|*");
    ASSERT_TRUE(waitFor([&] { return hacker->logOpen(); }, 5s));
    // Two buses: the first plays, the other and both are a choice away.
    EXPECT_EQ(view.lists[C::ChannelList], (std::vector<std::string>{"can0", "can1", "все каналы"}));
    EXPECT_EQ(view.listIndex[C::ChannelList], 0);
    EXPECT_FALSE(view.disabled[C::ChannelList]);
    // 1.000 ms in the trace shows as 0.001000 s.
    EXPECT_EQ(view.captions[C::PositionLabel], "кадр 0 из 2, 0.001000 (+0.000000 с); PCAN-View, can0 из 2");
    EXPECT_EQ(view.captions[C::LogNoteLabel], "пропущено: строк CAN FD 1; лог обрывается на полуслове");
    hacker->StepButtonClick();
    // The second step passes the bus 2 frame without playing it, so only one frame is counted.
    hacker->StepButtonClick();
    EXPECT_EQ(monitor().MessageCounter, 1) << "the other bus is not mixed in";
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0].id, 0x300u);

    // Another choice shows the table of that choice as of the same moment.
    struct Choice {
        int index;
        int frames;
        const char* channels;
    };
    // Each choice replays its frames up to the same position: can1 alone holds 1 frame, both buses
    // 2.
    for (const Choice c : {Choice{1, 1, "can1 из 2"}, Choice{2, 2, "can0 can1"}, Choice{0, 1, "can0 из 2"}}) {
        SCOPED_TRACE(c.index);
        hacker->ChannelListChange(c.index);
        EXPECT_EQ(monitor().MessageCounter, c.frames);
        EXPECT_EQ(view.captions[C::PositionLabel],
                  std::string("кадр 2 из 2, 0.003000 (+0.002000 с); PCAN-View, ") + c.channels);
    }
    hacker->RewindButtonClick();
    hacker->ChannelListChange(1);
    EXPECT_EQ(view.captions[C::PositionLabel], "кадр 0 из 2, 0.001000 (+0.000000 с); PCAN-View, can1 из 2")
        << "at the start, a choice stays at the start";
    hacker->StepButtonClick();
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_TRUE(view.rows[0].extended);

    // A file that is no log: said, and nothing opened.
    boxes.clear();
    hacker->openLog(text.string());
    // The box comes from a background load, so the test waits for it.
    ASSERT_TRUE(waitFor([&] { return !boxes.shown().empty(); }, 5s));
    EXPECT_NE(boxes.shown()[0].text.find("not a CAN log"), std::string::npos) << boxes.shown()[0].text;
    EXPECT_FALSE(hacker->logOpen());
    // The channel list is emptied and turned off when no log opens.
    EXPECT_TRUE(view.lists[C::ChannelList].empty());
    EXPECT_TRUE(view.disabled[C::ChannelList]);
}

TEST_F(CanHackerTest, ALogThatCannotBeReadSaysWhyAndKeepsTheWindow) {
    start();
    view.show();
    // A missing file, and a folder (which opens for reading, and reads as nothing).
    const auto missing = (folder.path() / "missing.log").string();
    for (const auto& [path, says] :
         {std::pair{missing, missing + ": No such file or directory"},
          std::pair{folder.path().string(), folder.path().string() + ": a folder, not a CAN log"}}) {
        boxes.clear();
        hacker->openLog(path);
        ASSERT_TRUE(waitFor([&] { return !hacker->logLoading(); }, 5s));
        EXPECT_FALSE(hacker->logOpen());
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_NE(boxes.shown()[0].text.find(says), std::string::npos) << boxes.shown()[0].text;
        // The failed load must leave both the port and the log buttons usable.
        EXPECT_FALSE(view.disabled[C::PortButton]);
        EXPECT_FALSE(view.disabled[C::LogButton]);
    }
}

TEST_F(CanHackerTest, ClosingTheWindowWhileALogIsReadLeavesNoLogOpen) {
    // 20000 frames, so loading is still going when the window closes.
    writeBytes(logPath, mixedLog(20000));
    start();
    view.show();
    hacker->openLog(logPath.string());
    EXPECT_TRUE(hacker->logLoading());
    // Both sources are locked while a log loads.
    EXPECT_TRUE(view.disabled[C::PortButton]);
    EXPECT_TRUE(view.disabled[C::LogButton]);
    view.closeWindow();
    ASSERT_TRUE(waitFor([&] { return !view.open; }, 5s));
    EXPECT_FALSE(hacker->logOpen());
    EXPECT_FALSE(view.waitCursor);
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(CanHackerTest, LiveFramesOfBothKindsAreTimedAndFadeByTheClock) {
    // The controller's pattern with 29-bit identifiers, and a clock the test holds.
    auto clock = std::make_shared<std::atomic<std::int64_t>>(50'000'000);
    sim::Options o;
    o.can.realTime = true;
    o.can.extended = true;
    start(o);
    hacker->setClock([clock] { return clock->load(); });
    view.show();
    openChannel();
    ASSERT_TRUE(waitFor([&] { return monitor().Records.size() == 10; }, 5s));
    closeChannel();
    const auto& rows = monitor().Records.records();
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].extended, i >= 5) << "11-bit first, then 29-bit";
    EXPECT_NE(find(0x18DA0A01, true), nullptr);

    hacker->redraw();
    ASSERT_EQ(view.shownTiming.size(), 10u);
    EXPECT_FALSE(view.shownTiming[0].faded);
    EXPECT_GE(view.shownTiming[0].count, 1u);
    clock->store(53'000'001); // silent for longer than 3 s
    hacker->redraw();
    for (const auto& t : view.shownTiming)
        EXPECT_TRUE(t.faded);
    // A longer choice: not faded yet.
    hacker->FadeListChange(2);
    for (const auto& t : view.shownTiming)
        EXPECT_FALSE(t.faded);
    hacker->FadeListChange(1);
    // Reset: counts gone, nothing faded, rows kept.
    hacker->ResetButtonClick();
    ASSERT_EQ(view.shownTiming.size(), 10u);
    for (const auto& t : view.shownTiming) {
        EXPECT_EQ(t.count, 0u);
        EXPECT_FALSE(t.faded);
    }
    EXPECT_EQ(view.rows.size(), 10u);
}

namespace {

const std::string kDbcData = VELSA_DBC_DATA_DIR;

// Sets a form's field and accepts the form.
std::function<bool(app::FormRequest&)> fill(std::vector<std::pair<std::string, std::string>> values) {
    return [values](app::FormRequest& form) {
        for (const auto& [name, value] : values) {
            for (auto& f : form.fields) {
                if (f.name == name)
                    f.value = value;
            }
        }
        return true;
    };
}

// "?" marks a field the form does not have, so a wrong name shows in the failure text.
std::string field(const app::FormRequest& form, const std::string& name) {
    for (const auto& f : form.fields) {
        if (f.name == name)
            return f.value;
    }
    return "?";
}

} // namespace

TEST_F(CanHackerTest, ADbcNamesTheRowsAndShowsTheirSignals) {
    // 2C1 changes and 420 is long. 123 is absent from body.dbc, which the first row's empty note
    // confirms.
    startWithLog(logLine(0, 0x2C1, "0000FE") + logLine(1, 0x123, "01") + logLine(2, 0x2C1, "0800FE") +
                 logLine(3, 0x420, "1234560000000F"));
    view.show();
    EXPECT_EQ(view.captions[C::DbcButton], "DBC…");
    EXPECT_EQ(view.captions[C::SaveDbcButton], "Сохранить DBC…");
    EXPECT_EQ(view.captions[C::SkeletonButton], "Каркас DBC…");
    EXPECT_EQ(view.captions[C::HideKnownBox], "Скрыть известные биты");
    boxes.answerFile(kDbcData + "/body.dbc");
    hacker->dbc().DbcButtonClick();
    ASSERT_EQ(boxes.filesAsked().size(), 1u);
    EXPECT_FALSE(boxes.filesAsked()[0].save);
    openChannel();
    // Rows in id order: 123 (unknown), 2C1, 420.
    ASSERT_TRUE(waitFor([&] { return view.notes.size() == 3 && view.notes[2]; }, 5s));
    ASSERT_TRUE(view.notes[1] && !view.notes[0]);
    EXPECT_EQ(view.notes[2]->name, "Engine");
    EXPECT_EQ(view.notes[2]->values, "Rpm = 1165.00 rpm   Torque = 137.6 Nm   Gear = Invalid");
    EXPECT_EQ(view.notes[1]->name, "Doors");
    EXPECT_EQ(view.notes[1]->values,
              "DriverDoor = Open   PassengerDoor = 0   Trunk = Closed   Temperature = -11.0 °C");

    // A file that cannot be read says where, and what was open stays open.
    const auto bad = folder.path() / "bad.dbc";
    writeBytes(bad, "BO_ 1 M: 8 A\nVAL_ 1 Nothing 0 \"x ;\n");
    boxes.answerFile(bad.string());
    hacker->dbc().DbcButtonClick();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text.rfind(
                  "Файл DBC не открыт: " + bad.string() + ", строка 2: unterminated string", 0),
              0u)
        << boxes.shown()[0].text;
    // The file open before the failed load stays in use.
    EXPECT_EQ(hacker->dbc().path(), kDbcData + "/body.dbc");
    // A folder is said to be one.
    boxes.clear();
    boxes.answerFile(folder.path().string());
    hacker->dbc().DbcButtonClick();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text,
              "Файл DBC не открыт: " + folder.path().string() + ": a DBC file, found a folder");
    EXPECT_EQ(hacker->dbc().path(), kDbcData + "/body.dbc");
    closeChannel();
}

// A file as shared, with statements other tools read too, opens; one box lists them with their
// lines after the rows show what the file decodes.
TEST_F(CanHackerTest, ADbcWithDoubtfulStatementsOpensAndListsThem) {
    startWithLog(logLine(0, 0x500, "123400000000001F") + logLine(1, 0x501, "05F00F"));
    view.show();
    openChannel();
    ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter == 2; }, 5s));
    const std::string file = kDbcData + "/warn-signal-bits.dbc";
    boxes.answerFile(file);
    hacker->dbc().DbcButtonClick();
    EXPECT_EQ(hacker->dbc().path(), file);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Внимание");
    EXPECT_EQ(boxes.shown()[0].owner, &view);
    const std::string& text = boxes.shown()[0].text;
    EXPECT_EQ(text.rfind("Файл DBC открыт: " + file + "\n", 0), 0u) << text;
    // Each doubtful statement is listed with its line, the first one with its full text.
    for (const char* line : {"\nстрока 13: a signal within its message: NEW_SIGNAL_4", "\nстрока 14: ",
                             "\nстрока 18: ", "\nстрока 22: ", "\nстрока 25: ", "\nстрока 26: "})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // Signals past the data are left out, the rest decoded; Beyond from a frame longer than its message.
    ASSERT_TRUE(waitFor([&] { return view.notes.size() == 2 && view.notes[0] && view.notes[1]; }, 5s));
    EXPECT_EQ(view.notes[0]->values, "Angle = 466.0 deg");
    EXPECT_EQ(view.notes[1]->values, "Level = 5   Beyond = 127.5 V");
    closeChannel();

    // Many doubts: the first ones and how many more.
    std::vector<can::dbc::DbcError> many(25, {7, "doubt"});
    const std::string listed = app::dbcWarningsText("a.dbc", many);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 22);
    EXPECT_NE(listed.find("\n… и ещё 5"), std::string::npos) << listed;
}

TEST_F(CanHackerTest, MarkedBitsBecomeASignalThatIsSavedAndReadAgain) {
    startWithLog(logLine(0, 0x2C1, "0000") + logLine(1, 0x2C1, "0800"));
    view.show();
    openChannel();
    ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter == 2; }, 5s));
    app::CanSignals& dbcSide = hacker->dbc();

    // Bit 3 of byte 0, named in Russian: the layer offers a Latin name and keeps the words.
    const std::string russian = "Дверь водителя";
    // Three answers, in turn. The Russian name brings a second form offering a Latin name, with
    // the words kept as the comment. Length 70 is refused with the range 1 to 64 in the third
    // form's note. Length 1 is accepted.
    view.formAnswers = {fill({{"NameEdit", russian}}), fill({{"LengthEdit", "70"}}),
                        fill({{"LengthEdit", "1"}})};
    dbcSide.BitsSelected(0, 3, 3);
    ASSERT_EQ(view.forms.size(), 3u);
    EXPECT_EQ(field(view.forms[0], "StartEdit"), "3");
    EXPECT_EQ(field(view.forms[0], "LengthEdit"), "1");
    EXPECT_EQ(field(view.forms[0], "OrderList"), "Intel (@1)");
    EXPECT_EQ(field(view.forms[1], "NameEdit"), "Dver_voditelya");
    EXPECT_EQ(field(view.forms[1], "CommentEdit"), russian);
    EXPECT_NE(view.forms[1].note.find("Dver_voditelya"), std::string::npos);
    EXPECT_NE(view.forms[2].note.find("от 1 до 64"), std::string::npos);
    const auto* db = dbcSide.database();
    ASSERT_NE(db, nullptr);
    const auto* m = db->find(0x2C1, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "MSG_2C1");
    ASSERT_EQ(m->signalList.size(), 1u);
    EXPECT_EQ(m->signalList[0].name, "Dver_voditelya");
    EXPECT_EQ(m->signalList[0].comment, russian);
    EXPECT_EQ(m->signalList[0].start, 3u);
    ASSERT_TRUE(waitFor([&] { return !view.notes.empty() && view.notes[0]; }, 2s));
    // The second frame, 0800, sets byte 0 bit 3, so the new signal reads 1.
    EXPECT_EQ(view.notes[0]->values, "Dver_voditelya = 1");

    // Across bytes the row reads left to right: a Motorola signal from the leftmost bit.
    view.formAnswers = {fill({{"NameEdit", "Span"}})};
    dbcSide.BitsSelected(0, 1, 12);
    EXPECT_EQ(field(view.forms.back(), "OrderList"), "Motorola (@0)");
    EXPECT_EQ(field(view.forms.back(), "StartEdit"), "1");
    EXPECT_EQ(field(view.forms.back(), "LengthEdit"), "6");

    // The message gets a name from the row's menu; a signal is removed the same way.
    view.menuAnswers = {0};
    view.formAnswers = {fill({{"NameEdit", "Doors"}})};
    dbcSide.RowMenu(0);
    view.menuAnswers = {5}; // names, add, edit x2, remove Dver_voditelya, remove Span, remove message
    dbcSide.RowMenu(0);
    EXPECT_EQ(view.menus.back()[5], "Удалить сигнал Span");
    view.menuAnswers = {3}; // remove Dver_voditelya
    dbcSide.RowMenu(0);
    view.menuAnswers = {0};
    // The name form is accepted unchanged, so the message keeps "Doors".
    view.formAnswers = {fill({})};
    dbcSide.RowMenu(0);
    m = dbcSide.database()->find(0x2C1, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "Doors");
    EXPECT_TRUE(m->signalList.empty());
    view.formAnswers = {fill({{"NameEdit", "DriverDoor"}, {"CommentEdit", russian}})};
    // A new signal on the same bit, in the now empty message, is the one saved below.
    dbcSide.BitsSelected(0, 3, 3);

    const auto saved = folder.path() / "marked.dbc";
    boxes.answerFile(saved.string());
    dbcSide.SaveDbcButtonClick();
    EXPECT_TRUE(boxes.shown().empty());
    const auto back = can::dbc::loadDbc(saved.string());
    ASSERT_TRUE(back);
    const auto* doors = back->find(0x2C1, false);
    ASSERT_NE(doors, nullptr);
    EXPECT_EQ(doors->name, "Doors");
    ASSERT_NE(doors->findSignal("DriverDoor"), nullptr);
    EXPECT_EQ(doors->findSignal("DriverDoor")->comment, russian);
    closeChannel();

    // canmatrix, which no one here wrote, reads the same signal from the saved file.
    const std::string script = VELSA_CANMATRIX_SCRIPT;
    const auto dumped = folder.path() / "canmatrix.json";
    const int rc = std::system(("/usr/bin/python3 '" + script + "' dump '" + saved.string() + "' utf-8 >'" +
                                dumped.string() + "' 2>/dev/null")
                                   .c_str());
    // A missing canmatrix only prints a note here and does not fail or skip the test.
    if (rc == 0) {
        const std::string json = readBytes(dumped);
        EXPECT_NE(json.find(R"("name": "Doors")"), std::string::npos) << json;
        EXPECT_NE(json.find(R"("name": "DriverDoor", "start": 3, "length": 1, "byte_order": "intel")"),
                  std::string::npos)
            << json;
        EXPECT_NE(json.find(R"("comment": ")" + russian + "\""), std::string::npos) << json;
    } else {
        std::printf(
            "canmatrix check skipped: python3-canmatrix is not installed (scripts/setup-deps installs it)\n");
    }

    // Another drive of the same car, at the desk: the saved file names the row and its signal.
    ASSERT_TRUE(closeWindow());
    view.show();
    boxes.answerFile(saved.string());
    dbcSide.DbcButtonClick();
    writeBytes(folder.path() / "other.log", "(20.000000) can0 2C1#0000\n(20.100000) can0 2C1#0800\n");
    hacker->openLog((folder.path() / "other.log").string());
    ASSERT_TRUE(waitFor([&] { return hacker->logOpen(); }, 5s));
    hacker->PlayButtonClick();
    ASSERT_TRUE(waitFor(
        [&] { return !view.notes.empty() && view.notes[0] && view.notes[0]->values == "DriverDoor = 1"; },
        5s));
    EXPECT_EQ(view.notes[0]->name, "Doors");
}

TEST_F(CanHackerTest, HiddenKnownBitsNeitherTurnBlueNorCount) {
    // Bit 3 is the driver's door of body.dbc; bit 5 nothing explains.
    const std::string text =
        logLine(0, 0x2C1, "00") + logLine(1, 0x2C1, "08") + logLine(2, 0x2C1, "28") + logLine(3, 0x2C1, "20");
    struct Case {
        bool hide;
        std::int32_t counter;
        std::uint8_t mask;
    };
    for (const Case c : {Case{false, 3, 0xD7}, Case{true, 2, 0xDF}}) {
        SCOPED_TRACE(c.hide);
        startWithLog(text);
        view.show();
        boxes.answerFile(kDbcData + "/body.dbc");
        hacker->dbc().DbcButtonClick();
        view.tick(C::BitCheckBox, true);
        view.tick(C::HideKnownBox, c.hide);
        openChannel();
        ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter == 4; }, 5s));
        EXPECT_EQ(monitor().Counter, c.counter);
        EXPECT_EQ(find(0x2C1)->mask[0], c.mask);
        EXPECT_EQ(find(0x2C1)->changed[0] & 0x08, 0) << "the last change of bit 3 is never blue";
        closeChannel();
        view.tick(C::BitCheckBox, false);
        // Closing the window sets up a fresh table for the next case.
        closeWindow();
    }
}

TEST_F(CanHackerTest, ASkeletonOfWhatTheTableSaw) {
    std::string text;
    // Ten pairs 20 ms apart: 100 with two bytes, then 7FF with eight bytes 5 ms later. It is sent
    // in real time so a cycle time can be measured.
    for (int i = 0; i < 10; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "(1000.%06d) can0 100#0102\n(1000.%06d) can0 7FF#0102030405060708\n",
                      i * 20000, i * 20000 + 5000);
        text += line;
    }
    writeBytes(logPath, text);
    sim::Options o;
    o.can = {.logFile = logPath.string(), .realTime = true};
    start(o);
    view.show();
    // An empty table gives a box instead of a file dialog.
    hacker->dbc().SkeletonButtonClick(); // nothing seen yet
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_NE(boxes.shown()[0].text.find("Каркас пуст"), std::string::npos);
    openChannel();
    ASSERT_TRUE(waitFor([&] { return monitor().MessageCounter == 20; }, 5s));
    const auto path = folder.path() / "skeleton.dbc";
    boxes.answerFile(path.string());
    hacker->dbc().SkeletonButtonClick();
    const auto db = can::dbc::loadDbc(path.string());
    ASSERT_TRUE(db);
    ASSERT_EQ(db->messages.size(), 2u);
    EXPECT_EQ(db->messages[0].name, "MSG_100");
    EXPECT_EQ(db->messages[0].length, 2u);
    EXPECT_EQ(db->messages[1].length, 8u);
    ASSERT_TRUE(db->messages[1].cycleTime);
    // The bounds bracket the 20 ms spacing of 7FF's frames.
    EXPECT_GE(*db->messages[1].cycleTime, 10);
    EXPECT_LE(*db->messages[1].cycleTime, 40);
    EXPECT_TRUE(db->messages[1].signalList.empty());
    closeChannel();
}

} // namespace
} // namespace velsa::testing
