// The diagnostic console's poll cycle against the virtual controller, with a scripted view that
// records what the window would show.
#include "app/console/diagnostic_console.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/app/core/app_fixture.h"

namespace velsa::testing {
namespace {

using namespace std::chrono_literals;
using app::DiagnosticConsole;
using app::DiagnosticControl;
using Clock = std::chrono::steady_clock;

class ScriptedDiagnosticView : public app::DiagnosticView {
public:
    void setTitle(const std::string& text) override { title = text; }
    void setCaption(DiagnosticControl control, const std::string& text) override { captions[control] = text; }
    void showText(const std::string& text) override {
        memo = text;
        shownAt.push_back(Clock::now());
    }
    void setWaitCursor(bool on) override { waitCursor = on; }
    void closeWindow() override {
        if (console->FormCloseQuery())
            open = false;
    }

    void show() {
        open = true;
        console->FormShow();
    }

    DiagnosticConsole* console = nullptr;
    std::string title;
    std::map<DiagnosticControl, std::string> captions;
    std::string memo;
    std::vector<Clock::time_point> shownAt; // when each text came
    bool waitCursor = false;
    bool open = false;
};

class DiagnosticConsoleTest : public LayerTest {
protected:
    void start(sim::Options options = {}) {
        startController(std::move(options));
        console = std::make_unique<DiagnosticConsole>(view, loop, *worker);
        view.console = console.get();
    }
    void TearDown() override { console.reset(); }

    ScriptedDiagnosticView view;
    std::unique_ptr<DiagnosticConsole> console;
};

TEST_F(DiagnosticConsoleTest, PollsShowTheLatestReplyAloneWithThePortFreeBetween) {
    start();
    EXPECT_EQ(view.title, "DiagnosticForm");
    EXPECT_EQ(view.captions[DiagnosticControl::Label2], "Label2");
    EXPECT_EQ(view.memo, "Memo1");

    view.show();
    EXPECT_FALSE(console->polling()) << "the first poll comes a tick after showing";
    ASSERT_TRUE(waitFor([&] { return console->polls() >= 3; }, 10s));
    EXPECT_EQ(view.memo.rfind("Poll: ", 0), 0u) << view.memo;
    EXPECT_EQ(view.memo.find("Poll:", 1), std::string::npos) << "one reply, nothing older";
    EXPECT_FALSE(portOpen()) << "the port is free between polls";
    EXPECT_FALSE(view.waitCursor) << "polling is the window's steady state, not a wait";
    console->FormClose();
}

TEST_F(DiagnosticConsoleTest, TheNextPollIsTimedFromThePreviousReply) {
    // A slow controller: ticks timed from the poll's start would come 500 ms apart; timed from its
    // reply they come at least 500 ms plus the controller's delay apart, and never two at once.
    sim::Options o;
    o.faults.delay = 300ms;
    start(o);
    view.show();
    view.shownAt.clear();
    int most = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            most = std::max(most, static_cast<int>(sim->requestCount()) - console->polls());
            return console->polls() >= 4;
        },
        15s));
    EXPECT_LE(most, 1) << "polls overlapped";
    for (std::size_t i = 1; i < view.shownAt.size(); ++i) {
        EXPECT_GE(view.shownAt[i] - view.shownAt[i - 1], 800ms)
            << "between replies " << i - 1 << " and " << i;
    }
    console->FormClose();
}

TEST_F(DiagnosticConsoleTest, ASilentControllerLeavesOneEmptyLine) {
    sim::Options o;
    o.faults.silent = true;
    replyTimeoutMs = 150;
    start(o);
    view.show();
    ASSERT_TRUE(waitFor([&] { return console->polls() >= 1; }, 5s));
    EXPECT_EQ(view.memo, "");
    EXPECT_TRUE(boxes.shown().empty());
    console->FormClose();
    EXPECT_FALSE(portOpen());
}

TEST_F(DiagnosticConsoleTest, EscapeDuringAPollClosesWhenItIsBackAndNoPollFollows) {
    sim::Options o;
    o.faults.delay = 400ms;
    start(o);
    view.show();
    ASSERT_TRUE(waitFor([&] { return console->polling(); }, 5s));

    EXPECT_FALSE(console->Memo1KeyPress('a')) << "other keys are the memo's";
    EXPECT_TRUE(console->Memo1KeyPress(DiagnosticConsole::kEscape));
    EXPECT_TRUE(view.open) << "the window waits for the poll";
    EXPECT_TRUE(view.waitCursor);
    const std::string before = view.memo;
    ASSERT_TRUE(waitFor([&] { return !view.open; }, 5s));
    EXPECT_FALSE(view.waitCursor);
    EXPECT_NE(view.memo, before) << "the reply of the last poll is still shown";
    EXPECT_FALSE(console->shown());

    const int polls = sim->diagnosticPolls();
    EXPECT_FALSE(waitFor([&] { return sim->diagnosticPolls() > polls; }, 1200ms)) << "a poll followed";
    EXPECT_FALSE(portOpen());

    // Shown again, it polls again; closed between polls, it closes at once.
    view.show();
    ASSERT_TRUE(waitFor([&] { return sim->diagnosticPolls() > polls; }, 5s));
    ASSERT_TRUE(waitFor([&] { return !console->polling(); }, 5s));
    EXPECT_TRUE(console->FormCloseQuery());
    EXPECT_FALSE(waitFor([&] { return console->polling(); }, 700ms)) << "a poll followed";
    EXPECT_FALSE(portOpen());
}

// A controller whose diagnostic text is Russian, as the real one's may be.
class CyrillicDiagnostics : public B220_Device {
public:
    using B220_Device::B220_Device;
    int pollDiagnostics(std::string& text) override {
        text = "\xCD\xE0\xEF\xF0\xFF\xE6\xE5\xED\xE8\xE5: 12.1 \xC2"; // "Напряжение: 12.1 В" in cp1251
        return kResultOk;
    }
};

class CyrillicConsoleTest : public DiagnosticConsoleTest {
protected:
    std::unique_ptr<B220_Device> makeDevice() override {
        return std::make_unique<CyrillicDiagnostics>(std::make_unique<VCOM_Port>(port));
    }
};

TEST_F(CyrillicConsoleTest, TheTextIsShownInUtf8) {
    start();
    view.show();
    ASSERT_TRUE(waitFor([&] { return console->polls() >= 1; }, 5s));
    EXPECT_EQ(view.memo, "Напряжение: 12.1 В");
    console->FormClose();
}

} // namespace
} // namespace velsa::testing
