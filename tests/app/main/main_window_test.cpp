// The main window's behaviour without any toolkit: a scripted view, the toolkit-free UI loop, scripted
// boxes and the virtual controller. What the Qt window shows of it is tested with the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/basic_ui_loop.h"
#include "app/core/ui_thread_dialogs.h"
#include "app/main/main_window.h"
#include "platform/dialogs.h"
#include "platform/port_store.h"
#include "sim/virtual_controller.h"

using namespace std::chrono_literals;
using velsa::app::MainControl;
using velsa::app::MainWindow;
using velsa::platform::Answer;

namespace {

// Records what a window would show.
class ScriptedMainView : public velsa::app::MainView {
public:
    const void* owner() const override { return this; }
    void setTitle(const std::string& t) override { title = t; }
    void setCaption(MainControl c, const std::string& t) override { captions[c] = t; }
    void enable(MainControl c, bool on) override { enabled[c] = on; }
    void focus(MainControl) override {}
    void clearLog() override { log.clear(); }
    void appendLog(const std::string& line) override { log.push_back(line); }
    void setProgressRange(int, int maximum) override { progressMaximum = maximum; }
    void setProgress(int value) override {
        progress = value;
        ++progressCalls;
    }
    void showPortItems(const std::vector<velsa::app::PortItem>& shownItems, int,
                       const std::string& t) override {
        items = shownItems;
        text = t;
    }
    void showPort(const std::string& port) override { text = port; }
    std::string portText() const override { return text; }
    void setWaitCursor(bool on) override { waitCursor = on; }
    void showParametersEditor() override { ++editorShown; }
    void showDiagnosticConsole() override { ++consoleShown; }
    void showCanHacker() override { ++canShown; }
    void showStationWindow() override { ++stationShown; }

    bool isEnabled(MainControl c) const {
        const auto it = enabled.find(c);
        return it == enabled.end() || it->second;
    }

    std::string title;
    std::map<MainControl, std::string> captions;
    std::map<MainControl, bool> enabled;
    std::vector<std::string> log;
    int progress = 0;
    int progressCalls = 0;
    int progressMaximum = 0;
    std::vector<velsa::app::PortItem> items;
    std::string text;
    bool waitCursor = false;
    int editorShown = 0;
    int consoleShown = 0;
    int canShown = 0;
    int stationShown = 0;
};

// When each fragment and commit went out and when its acknowledgement came back, as the worker saw it.
class Timeline {
public:
    using Clock = std::chrono::steady_clock;
    struct Exchange {
        Clock::time_point sent, replied;
    };
    void add(Exchange e) {
        const std::lock_guard lock(mutex_);
        exchanges_.push_back(e);
        grew_.notify_all();
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return grew_.wait_for(lock, limit, [&] { return exchanges_.size() >= count; });
    }
    std::vector<Exchange> take() {
        const std::lock_guard lock(mutex_);
        return std::exchange(exchanges_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable grew_;
    std::vector<Exchange> exchanges_;
};

class TimedDevice : public B220_Device {
public:
    explicit TimedDevice(std::shared_ptr<Timeline> timeline) : timeline_(std::move(timeline)) {}
    int sendDataFragment(const void* data, std::int32_t offset, std::uint16_t length) override {
        const auto sent = Timeline::Clock::now();
        const int r = B220_Device::sendDataFragment(data, offset, length);
        timeline_->add({sent, Timeline::Clock::now()});
        return r;
    }
    int commitUpdate(std::uint32_t crc, std::int32_t size) override {
        const auto sent = Timeline::Clock::now();
        const int r = B220_Device::commitUpdate(crc, size);
        timeline_->add({sent, Timeline::Clock::now()});
        return r;
    }

private:
    std::shared_ptr<Timeline> timeline_;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string dir = (std::filesystem::temp_directory_path() / "velsa-app-XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        config = dir;
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_DATA_HOME", (config / "data").c_str(), 1);
        ASSERT_TRUE(sim.start()) << sim.error();
        ASSERT_TRUE(velsa::platform::PortStore::writePort(sim.portPath()));
    }
    void TearDown() override {
        window.reset();
        std::filesystem::remove_all(config);
    }
    void open(std::uint32_t replyTimeoutMs = 4000, std::shared_ptr<Timeline> timeline = nullptr) {
        window = std::make_unique<MainWindow>(
            view, loop,
            [this] {
                ++catalogueAsked;
                return catalogue;
            },
            [replyTimeoutMs, timeline] {
                auto device =
                    timeline ? std::make_unique<TimedDevice>(timeline) : std::make_unique<B220_Device>();
                device->setReplyTimeout(replyTimeoutMs);
                return device;
            });
    }
    bool idle() {
        return loop.runUntil([&] { return !window->busy(); }, 30s);
    }
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (const auto& s : boxes.shown())
            out.push_back(s.caption + ": " + s.text);
        return out;
    }

    std::filesystem::path config;
    velsa::sim::VirtualController sim;
    velsa::app::BasicUiLoop loop;
    velsa::platform::ScriptedDialogs boxes;
    velsa::app::UiThreadDialogs marshalled{loop, boxes};
    velsa::platform::ScopedDialogs scoped{marshalled};
    ScriptedMainView view;
    std::vector<velsa::platform::PortInfo> catalogue;
    int catalogueAsked = 0;
    std::unique_ptr<MainWindow> window;
};

constexpr MainControl kStartsDeviceWork[] = {
    MainControl::PortComboBox,     MainControl::FindPortButton,   MainControl::BlowUpdateButton,
    MainControl::WaveUpdateButton, MainControl::ReadButton,       MainControl::OpenFileButton,
    MainControl::GetSerialButton,  MainControl::GetVersionButton,
};

TEST_F(MainWindowTest, TheWindowShowsItselfFirstAndListsThePortsAfterItsFirstPaint) {
    catalogue = {{"/dev/ttyACM0", "Velsa"}, {sim.portPath(), "the virtual controller"}};
    open();
    // What the first paint shows: the captions, and the stored port as the box's text.
    EXPECT_EQ(view.title, "VelsaR2     Версия: 000.047");
    EXPECT_EQ(view.captions[MainControl::BlowUpdateButton], "Обновить прошивку до 000.047");
    EXPECT_EQ(view.captions[MainControl::WaveUpdateButton], "Обновить звук до 725582");
    EXPECT_EQ(view.text, sim.portPath());
    EXPECT_EQ(catalogueAsked, 0);
    EXPECT_TRUE(view.items.empty());
    EXPECT_EQ(sim.requestCount(), 0u);

    window->FormPaint();
    EXPECT_EQ(catalogueAsked, 0) << "the paint ends first";
    loop.runPending();   // the list, then the model, each in a turn of its own
    window->FormPaint(); // later paints change nothing
    EXPECT_EQ(catalogueAsked, 1);
    ASSERT_EQ(view.items.size(), 2u);
    EXPECT_EQ(view.items[1].description, "the virtual controller");
    EXPECT_EQ(view.text, sim.portPath());
    EXPECT_FALSE(window->parameters().formatSettingsText().empty());
    EXPECT_EQ(catalogueAsked, 1);
    EXPECT_EQ(sim.requestCount(), 0u); // nothing was asked of the controller
}

TEST_F(MainWindowTest, ASilentControllerLeavesTheWindowAnsweringThenShowsTheSameBox) {
    sim.setFaults({.silent = true});
    open(300);
    window->GetSerialButtonClick();
    // While the request waits: the loop runs, the controls that start device work are off, a wait
    // cursor shows, and a second click starts nothing.
    EXPECT_TRUE(view.waitCursor);
    for (const MainControl c : kStartsDeviceWork)
        EXPECT_FALSE(view.isEnabled(c)) << static_cast<int>(c);
    EXPECT_EQ(view.captions[MainControl::GetSerialButton], "Серийный номер"); // the caption stays
    int ticks = 0;
    std::unique_ptr<velsa::app::Timer> probe;
    probe = loop.makeTimer([&] {
        ++ticks;
        probe->start(5);
    });
    probe->start(5);
    window->GetVersionButtonClick();
    ASSERT_TRUE(idle());
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(sim.requestCount(), 1u);
    EXPECT_EQ(shown(),
              std::vector<std::string>{"Загрузка не возможна: Устройство не подключено или занято."});
    EXPECT_EQ(boxes.shown()[0].owner, &view);
    EXPECT_FALSE(view.waitCursor);
    for (const MainControl c : kStartsDeviceWork)
        EXPECT_TRUE(view.isEnabled(c)) << static_cast<int>(c);
}

TEST_F(MainWindowTest, DetectionAnnouncesOnTheUiThreadAndShowsTheStoredPort) {
    open();
    view.text = sim.portPath();
    window->FindPortButtonClick();
    EXPECT_TRUE(boxes.shown().empty()); // the scan runs on the worker
    ASSERT_TRUE(idle());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Устройство найдено");
    EXPECT_EQ(view.text, sim.portPath());
}

TEST_F(MainWindowTest, SoundUpdateIsPacedAndStopKeepsTheFragmentOnTheWireWhole) {
    open();
    window->WaveUpdateButtonClick();
    EXPECT_EQ(view.captions[MainControl::WaveUpdateButton], "Стоп");
    EXPECT_TRUE(view.isEnabled(MainControl::WaveUpdateButton)); // "Стоп" stays on
    EXPECT_FALSE(view.isEnabled(MainControl::GetSerialButton));
    ASSERT_TRUE(loop.runUntil([&] { return sim.fragmentOffsets().size() >= 5; }, 30s));
    window->WaveUpdateButtonClick();
    ASSERT_TRUE(idle());
    const auto sent = sim.fragmentOffsets().size();
    EXPECT_FALSE(window->pacing());
    EXPECT_EQ(sim.lastUpdate().committedSize, 0u);
    EXPECT_EQ(std::count(view.log.begin(), view.log.end(), "Передача звуковых данных остановлена."), 1);
    EXPECT_EQ(view.captions[MainControl::WaveUpdateButton], "Обновить звук до 725582");
    EXPECT_TRUE(view.isEnabled(MainControl::GetSerialButton));
    loop.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(sim.fragmentOffsets().size(), sent);
    EXPECT_TRUE(sim.waitFor([&] { return sim.quiet(); }, 5s));
}

TEST_F(MainWindowTest, TransfersKeepTheControllersPaceWhileTheUiThreadIsBusy) {
    struct Case {
        const char* name;
        bool firmware;
        std::chrono::milliseconds wait; // after each acknowledgement
        std::size_t watched;            // exchanges sent while the UI thread handles nothing
    } cases[] = {
        {"firmware", true, 1ms, 107 + 1}, // every fragment and the commit
        {"sound", false, 10ms, 20},       // the first fragments, then "Стоп"
    };
    sim.setVersionText("VelsaR2\n000.046\nx");
    auto timeline = std::make_shared<Timeline>();
    open(4000, timeline);
    for (const auto& c : cases) {
        c.firmware ? window->BlowUpdateButtonClick() : window->WaveUpdateButtonClick();
        ASSERT_TRUE(loop.runUntil(
            [&] { return window->firmwareTransferActive() || window->soundTransferActive(); }, 30s))
            << c.name;
        const int progressBefore = view.progressCalls;
        // The UI thread is busy elsewhere: the worker goes on at the controller's pace by itself.
        ASSERT_TRUE(timeline->waitFor(c.watched, 30s)) << c.name;
        EXPECT_TRUE(window->pacing()) << c.name;
        if (!c.firmware)
            window->WaveUpdateButtonClick();
        ASSERT_TRUE(idle()) << c.name;
        EXPECT_FALSE(window->pacing()) << c.name;
        const auto exchanges = timeline->take();
        ASSERT_GE(exchanges.size(), c.watched) << c.name;
        for (std::size_t k = 1; k < exchanges.size(); ++k)
            EXPECT_GE(exchanges[k].sent - exchanges[k - 1].replied, c.wait) << c.name << " exchange " << k;
        // The window heard of the progress a few times, not once per fragment.
        EXPECT_LT(view.progressCalls - progressBefore, 10) << c.name;
    }
    EXPECT_EQ(sim.lastUpdate().committedSize, 0u); // the sound update was stopped
    EXPECT_EQ(view.log,
              (std::vector<std::string>{
                  "Подготовка к обновлению, ждите ...", view.log[1], "Загрузка новой версии программы ...",
                  "Загрузка закончена.", view.log[4], "Подготовка к записи, ждите...",
                  "Идет запись звуковых данных...", "Передача звуковых данных остановлена."}));
    EXPECT_EQ(view.progress, 0);
    EXPECT_TRUE(view.isEnabled(MainControl::BlowUpdateButton));
}

TEST_F(MainWindowTest, StopWhileTheBeginIsAwaitedSendsNoFragment) {
    sim.setFaults({.delay = 200ms});
    open();
    window->WaveUpdateButtonClick();
    window->WaveUpdateButtonClick(); // "Стоп" before the controller has answered the begin
    window->WaveUpdateButtonClick(); // and again, while the begin is still awaited: nothing more
    ASSERT_TRUE(idle());
    EXPECT_TRUE(sim.fragmentOffsets().empty());
    EXPECT_EQ(view.log, (std::vector<std::string>{"Подготовка к записи, ждите...",
                                                  "Передача звуковых данных остановлена."}));
    EXPECT_EQ(view.captions[MainControl::WaveUpdateButton], "Обновить звук до 725582");
}

TEST_F(MainWindowTest, ClosingDuringAnUpdateAsksAndStopsOnlyWhenTold) {
    sim.setVersionText("VelsaR2\n000.046\nx");
    open();
    for (const Answer answer : {Answer::No, Answer::Yes}) {
        if (!window->firmwareTransferActive()) {
            window->BlowUpdateButtonClick();
            ASSERT_TRUE(loop.runUntil([&] { return window->firmwareTransferActive(); }, 30s));
        }
        boxes.answer(answer);
        const bool closes = window->FormCloseQuery();
        EXPECT_EQ(boxes.shown().back().caption, "Внимание");
        EXPECT_EQ(boxes.shown().back().text, MainWindow::kCloseDuringUpdateQuestion);
        EXPECT_EQ(boxes.shown().back().buttons, velsa::platform::Buttons::YesNo);
        EXPECT_EQ(closes, answer == Answer::Yes);
        EXPECT_EQ(window->firmwareTransferActive(), answer == Answer::No);
    }
    // Closing waited for the fragment on the wire; nothing followed and nothing is pending.
    EXPECT_FALSE(window->busy());
    EXPECT_FALSE(window->pacing());
    EXPECT_TRUE(sim.waitFor([&] { return sim.quiet(); }, 5s));
    const auto sent = sim.fragmentOffsets().size();
    EXPECT_LT(sent, 107u);
    EXPECT_FALSE(sim.lastUpdate().confirmed);
    EXPECT_EQ(view.log.back(), "Обновление отменено.");
}

TEST_F(MainWindowTest, ClosingWhileAQueryRunsWaitsForItWithoutAsking) {
    sim.setFaults({.delay = 150ms});
    open();
    window->GetVersionButtonClick();
    EXPECT_TRUE(window->FormCloseQuery());
    EXPECT_FALSE(window->busy());
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_EQ(view.log.size(), 2u); // the answer that came is still shown
}

TEST_F(MainWindowTest, TheServiceAndStationWindowsDoNotOpenWhileAnOperationRuns) {
    sim.setFaults({.delay = 150ms});
    open();
    window->GetSerialButtonClick();
    window->Memo1DblClick();
    window->GroupBox1DblClick();
    window->StationItemClick();
    ASSERT_TRUE(idle());
    EXPECT_EQ(view.consoleShown + view.canShown + view.stationShown, 0);
    window->Memo1DblClick();
    window->GroupBox1DblClick();
    window->StationItemClick();
    EXPECT_EQ(view.consoleShown + view.canShown + view.stationShown, 3);
    EXPECT_EQ(view.captions[MainControl::StationItem], "Станция…");
}

} // namespace
