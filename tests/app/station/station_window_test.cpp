// The station window's behaviour without any toolkit: a scripted view, the toolkit-free UI loop,
// scripted boxes, and virtual controllers on pseudo-terminals served by the real station.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/basic_ui_loop.h"
#include "app/core/ui_thread_dialogs.h"
#include "app/station/station_window.h"
#include "platform/dialogs.h"
#include "platform/port_catalogue.h"
#include "sim/controller_rack.h"
#include "sim/virtual_controller.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using velsa::app::station::RowState;
using velsa::app::station::Startup;
using velsa::app::station::StationControl;
using velsa::app::station::StationRow;
using velsa::app::station::StationWindow;
using velsa::platform::Answer;

namespace {

// Records what a window would show and holds what a person typed and ticked.
class ScriptedStationView : public velsa::app::station::StationWindowView {
public:
    const void* owner() const override { return this; }
    void setTitle(const std::string& t) override { title = t; }
    void setCaption(StationControl c, const std::string& t) override { captions[c] = t; }
    void setColumns(const std::vector<std::string>& c) override { columns = c; }
    void enable(StationControl c, bool on) override { enabled[c] = on; }
    std::string text(StationControl c) const override {
        const auto it = texts.find(c);
        return it == texts.end() ? std::string() : it->second;
    }
    void setText(StationControl c, const std::string& t) override { texts[c] = t; }
    bool checked(StationControl c) const override {
        const auto it = checks.find(c);
        return it != checks.end() && it->second;
    }
    void setChecked(StationControl c, bool on) override { checks[c] = on; }
    void clearRows() override { rows.clear(); }
    void showRow(int index, const StationRow& row) override {
        ASSERT_LE(static_cast<std::size_t>(index), rows.size()) << "rows come in order";
        if (static_cast<std::size_t>(index) == rows.size())
            rows.push_back(row);
        else
            rows[static_cast<std::size_t>(index)] = row;
        ++rowUpdates;
    }
    void setWaitCursor(bool on) override { waitCursor = on; }
    void watchPortEvents(velsa::platform::PortEventSource* e) override { events = e; }
    void closeWindow() override {
        if (!layer || layer->FormCloseQuery())
            ++closed;
    }

    bool isEnabled(StationControl c) const {
        const auto it = enabled.find(c);
        return it == enabled.end() || it->second;
    }

    StationWindow* layer = nullptr;
    std::string title;
    std::map<StationControl, std::string> captions;
    std::vector<std::string> columns;
    std::map<StationControl, bool> enabled;
    std::map<StationControl, std::string> texts;
    std::map<StationControl, bool> checks;
    std::vector<StationRow> rows;
    int rowUpdates = 0;
    bool waitCursor = false;
    velsa::platform::PortEventSource* events = nullptr;
    int closed = 0;
};

class StationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string dir = (std::filesystem::temp_directory_path() / "velsa-station-window-XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        folder = dir;
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    }
    void TearDown() override {
        window.reset();
        controllers.clear();
        std::filesystem::remove_all(folder);
    }

    // n controllers with serial numbers from 1001 up; the ports box names them.
    void plug(int n, velsa::sim::Options options = {}) {
        for (int i = 0; i < n; ++i) {
            velsa::sim::Options o = options;
            o.serial = 1001 + static_cast<std::uint32_t>(controllers.size());
            controllers.push_back(std::make_unique<velsa::sim::VirtualController>(o));
            ASSERT_TRUE(controllers.back()->start()) << controllers.back()->error();
        }
    }
    std::string portsText() const {
        std::string text;
        for (const auto& c : controllers)
            text += (text.empty() ? "" : " ") + c->portPath();
        return text;
    }
    void open() {
        velsa::app::station::StationOptions defaults;
        defaults.backupFolder = folder / "backups";
        defaults.replyTimeout = 1000ms;
        // No machine ports and no system events: only the named ports are served.
        window = std::make_unique<StationWindow>(
            view, loop, [] { return std::vector<velsa::platform::PortInfo>{}; }, nullptr, defaults);
        view.layer = window.get();
    }
    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
        return loop.runUntil(condition, limit);
    }
    int rowsIn(RowState state) const {
        int n = 0;
        for (const auto& r : view.rows)
            n += r.state == state ? 1 : 0;
        return n;
    }
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (const auto& s : boxes.shown())
            out.push_back(s.caption + ": " + s.text);
        return out;
    }

    std::filesystem::path folder;
    std::vector<std::unique_ptr<velsa::sim::VirtualController>> controllers;
    velsa::app::BasicUiLoop loop;
    velsa::platform::ScriptedDialogs boxes;
    velsa::app::UiThreadDialogs marshalled{loop, boxes};
    velsa::platform::ScopedDialogs scoped{marshalled};
    ScriptedStationView view;
    std::unique_ptr<StationWindow> window;
};

TEST_F(StationWindowTest, CaptionsColumnsAndTheChoicesAtFirst) {
    open();
    EXPECT_EQ(view.title, "Станция");
    EXPECT_THAT(view.columns, ElementsAre("Порт", "Серийный номер", "Шаг", "Ход", "Результат"));
    EXPECT_EQ(view.captions[StationControl::StartButton], "Старт");
    EXPECT_EQ(view.captions[StationControl::FirmwareCheckBox], "Обновить прошивку до 000.047");
    EXPECT_EQ(view.captions[StationControl::TemplateButton], "Выбрать…");
    EXPECT_EQ(view.text(StationControl::JobsEdit), "0");
    EXPECT_FALSE(view.checked(StationControl::FirmwareCheckBox));
    // "Force" means something only with the firmware update.
    EXPECT_FALSE(view.isEnabled(StationControl::ForceCheckBox));
    view.setChecked(StationControl::FirmwareCheckBox, true);
    window->FirmwareCheckBoxClick();
    EXPECT_TRUE(view.isEnabled(StationControl::ForceCheckBox));
    view.setChecked(StationControl::ForceCheckBox, true);
    view.setChecked(StationControl::FirmwareCheckBox, false);
    window->FirmwareCheckBoxClick();
    EXPECT_FALSE(view.isEnabled(StationControl::ForceCheckBox));
    std::string error;
    EXPECT_FALSE(window->optionsShown(&error).force)
        << "a force left ticked without the firmware is no force";
}

TEST_F(StationWindowTest, TheOptionsShownBecomeTheStationsOptions) {
    open();
    view.setText(StationControl::PortsEdit, " /dev/ttyACM*; /tmp/velsa-a\t/tmp/velsa-b ");
    view.setText(StationControl::TemplateEdit, "  /tmp/шаблон.txt ");
    view.setText(StationControl::JobsEdit, "3");
    view.setChecked(StationControl::FirmwareCheckBox, true);
    view.setChecked(StationControl::SoundCheckBox, true);
    view.setChecked(StationControl::ForceCheckBox, true);
    view.setChecked(StationControl::AgainCheckBox, true);
    std::string error;
    const auto o = window->optionsShown(&error);
    EXPECT_EQ(error, "");
    EXPECT_THAT(o.patterns, ElementsAre("/dev/ttyACM*", "/tmp/velsa-a", "/tmp/velsa-b"));
    EXPECT_EQ(o.settingsTemplate, "/tmp/шаблон.txt");
    EXPECT_EQ(o.report, "");
    EXPECT_EQ(o.jobs, 3);
    EXPECT_TRUE(o.firmware && o.sound && o.force && o.again);
    EXPECT_EQ(o.backupFolder, folder / "backups") << "what the window does not offer stays as given";
}

// A start that cannot be: a box says why, nothing runs, the choices stay as they were.
struct RefusedStart {
    const char* name;
    const char* jobs;
    const char* templateText; // nullptr: no template; else written to a file that the template names
    bool missingTemplate;
    bool unwritableReport;
    const char* says;
};

class StationWindowRefusal : public StationWindowTest, public ::testing::WithParamInterface<RefusedStart> {};

TEST_P(StationWindowRefusal, SaysWhyAndStartsNothing) {
    const RefusedStart& c = GetParam();
    plug(1);
    open();
    view.setText(StationControl::PortsEdit, portsText());
    view.setText(StationControl::JobsEdit, c.jobs);
    if (c.templateText)
        view.setText(StationControl::TemplateEdit, write("template.txt", c.templateText).string());
    if (c.missingTemplate)
        view.setText(StationControl::TemplateEdit, (folder / "no-such-template.txt").string());
    if (c.unwritableReport)
        view.setText(StationControl::ReportEdit, (folder / "no-such-folder" / "report.csv").string());
    window->StartButtonClick();
    EXPECT_FALSE(window->running());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Ошибка");
    EXPECT_THAT(boxes.shown()[0].text, HasSubstr(c.says));
    EXPECT_EQ(view.captions[StationControl::StartButton], "Старт");
    EXPECT_TRUE(view.isEnabled(StationControl::PortsEdit));
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(controllers[0]->requestCount(), 0u) << "nothing touched";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StationWindowRefusal,
    ::testing::Values(
        // The window's own check of the number.
        RefusedStart{"JobsNotANumber", "два", nullptr, false, false, "Одновременно"},
        RefusedStart{"JobsNegative", "-1", nullptr, false, false, "Одновременно"},
        RefusedStart{"JobsTooMany", "1000", nullptr, false, false, "Одновременно"},
        // The station's checks, before any port is touched, in the window's language.
        RefusedStart{"TemplateMissing", "0", nullptr, true, false, "не удаётся прочитать "},
        RefusedStart{"TemplateUnknownKey", "0", "NoSuchKey=1\r\n", false, false,
                     "NoSuchKey: неизвестный ключ"},
        RefusedStart{"TemplateNoValue", "0", "NoteKick\r\n", false, false, "не строка вида КЛЮЧ=ЗНАЧЕНИЕ"},
        RefusedStart{"TemplateBadValue", "0", "MicLevel=99\r\n", false, false, "MicLevel"},
        RefusedStart{"ReportCannotBeWritten", "0", nullptr, false, true, "не удаётся записать отчёт "}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(StationWindowTest, ServesEveryControllerAndShowsEachRowToItsEnd) {
    plug(3);
    open();
    view.setText(StationControl::PortsEdit, portsText());
    view.setText(StationControl::TemplateEdit, write("template.txt", "MicLevel=12\r\n").string());
    const auto report = folder / "report.csv";
    view.setText(StationControl::ReportEdit, report.string());
    window->StartButtonClick();
    ASSERT_TRUE(window->running()) << ::testing::PrintToString(shown());
    EXPECT_EQ(view.captions[StationControl::StartButton], "Стоп");
    for (const auto c :
         {StationControl::PortsEdit, StationControl::TemplateButton, StationControl::FirmwareCheckBox,
          StationControl::JobsEdit, StationControl::ReportEdit})
        EXPECT_FALSE(view.isEnabled(c)) << "the choices stay as they are while the station runs";

    ASSERT_TRUE(waitFor([&] { return rowsIn(RowState::Done) == 3; })) << ::testing::PrintToString(shown());
    ASSERT_EQ(view.rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto row = std::find_if(view.rows.begin(), view.rows.end(), [&](const StationRow& r) {
            return r.cells[0] == controllers[i]->portPath();
        });
        ASSERT_NE(row, view.rows.end()) << "a row per port";
        const auto& cells = row->cells;
        EXPECT_EQ(cells[1], std::to_string(1001 + i));
        EXPECT_EQ(cells[2], "") << "no step once finished";
        EXPECT_THAT(cells[4], StartsWith("готово"));
        EXPECT_THAT(controllers[i]->settings(), HasSubstr("MicLevel=12"));
    }
    EXPECT_THAT(view.captions[StationControl::StatusLabel], HasSubstr("готово: 3, ошибок: 0"));
    EXPECT_TRUE(boxes.shown().empty()) << ::testing::PrintToString(shown());

    // Stop: the station ends, the choices come back.
    window->StartButtonClick();
    ASSERT_TRUE(waitFor([&] { return !window->running(); }, 10s));
    loop.runPending();
    EXPECT_EQ(view.captions[StationControl::StartButton], "Старт");
    EXPECT_TRUE(view.isEnabled(StationControl::PortsEdit));
    EXPECT_EQ(view.events, nullptr);
    EXPECT_EQ(view.captions[StationControl::StatusLabel], "готово: 3, ошибок: 0, уже готовых: 0");
    EXPECT_EQ(view.rows.size(), 3u) << "the table stays for a person to read";

    std::ifstream in(report, std::ios::binary);
    const std::string csv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(csv, StartsWith("time,port,serial,"));
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
}

TEST_F(StationWindowTest, AFailedRunSaysSoInItsRowAndTheOthersGoOn) {
    plug(1);
    velsa::sim::Options silent;
    silent.faults.silent = true;
    plug(1, silent);
    open();
    view.setText(StationControl::PortsEdit, portsText());
    window->StartButtonClick();
    ASSERT_TRUE(waitFor([&] { return rowsIn(RowState::Done) == 1 && rowsIn(RowState::Failed) == 1; }))
        << ::testing::PrintToString(shown());
    // The rows stand in port order, whichever run ended first.
    ASSERT_EQ(view.rows.size(), 2u);
    EXPECT_TRUE(velsa::platform::naturalLess(view.rows[0].cells[0], view.rows[1].cells[0]))
        << view.rows[0].cells[0] << " " << view.rows[1].cells[0];
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string port = controllers[i]->portPath();
        const auto row = std::find_if(view.rows.begin(), view.rows.end(),
                                      [&](const auto& r) { return r.cells[0] == port; });
        ASSERT_NE(row, view.rows.end()) << "a row per port";
        if (i == 0) {
            EXPECT_THAT(row->cells[4], StartsWith("готово"));
            EXPECT_EQ(row->details, "");
            continue;
        }
        // The cell says the step and a few words; the details say it whole, all in Russian.
        EXPECT_EQ(row->cells[4], "ошибка: опознание: нет ответа");
        EXPECT_EQ(row->details,
                  port + ": ошибка на шаге «опознание»: устройство на " + port + " не ответило вовремя");
        // Chosen in the table, the row's whole story is shown under it; a row that went well has none.
        window->PortsViewSelect(static_cast<int>(row - view.rows.begin()));
        EXPECT_EQ(view.captions[StationControl::DetailsLabel], row->details);
        window->PortsViewSelect(row == view.rows.begin() ? 1 : 0);
        EXPECT_EQ(view.captions[StationControl::DetailsLabel], "");
        window->PortsViewSelect(static_cast<int>(row - view.rows.begin()));
        window->PortsViewSelect(-1);
        EXPECT_EQ(view.captions[StationControl::DetailsLabel], "");
    }
    EXPECT_THAT(view.captions[StationControl::StatusLabel], HasSubstr("ошибок: 1"));
    EXPECT_TRUE(boxes.shown().empty()) << "a failed run is a row, not a box";
}

TEST_F(StationWindowTest, ProgressShowsInItsColumnDuringAnUpdate) {
    velsa::sim::Options older;
    older.versionText = "VelsaR2\n000.046\nApr 1 2020";
    older.faults.delay = 10ms; // an update of a second or so, for the progress to be seen on its way
    plug(1, older);
    open();
    view.setText(StationControl::PortsEdit, portsText());
    view.setChecked(StationControl::FirmwareCheckBox, true);
    window->StartButtonClick();
    ASSERT_TRUE(waitFor([&] {
        return !view.rows.empty() && view.rows[0].percent > 0 && view.rows[0].percent < 100;
    })) << ::testing::PrintToString(shown());
    EXPECT_EQ(view.rows[0].cells[2], "прошивка");
    EXPECT_EQ(view.rows[0].cells[3], std::to_string(view.rows[0].percent) + " %");
    EXPECT_EQ(view.rows[0].state, RowState::Running);
    ASSERT_TRUE(waitFor([&] { return rowsIn(RowState::Done) == 1; }, 60s));
    EXPECT_EQ(view.rows[0].cells[3], "");
}

TEST_F(StationWindowTest, AUnitPulledOutMidUpdateTurnsRedThenGreenAndOnePluggedTwiceIsAlreadyDone) {
    velsa::sim::RackOptions rack;
    rack.count = 2;
    rack.unit.serial = 3001;
    rack.unit.versionText = "VelsaR2\n000.046\nApr 1 2020";
    rack.linkBase = (folder / "ttyRACK").string();
    rack.faultyUnits = {1};
    rack.unplugAtFragment = 20;
    velsa::sim::ControllerRack units(rack);
    ASSERT_TRUE(units.start()) << units.error();
    open();
    view.setText(StationControl::PortsEdit, (folder / "ttyRACK*").string());
    view.setChecked(StationControl::FirmwareCheckBox, true);
    window->StartButtonClick();
    ASSERT_TRUE(window->running()) << ::testing::PrintToString(shown());
    auto rowOf = [&](int unit) -> const StationRow* {
        for (const auto& r : view.rows) {
            if (r.cells[0] == units.portPath(unit))
                return &r;
        }
        return nullptr;
    };
    // Unit 1 goes at its 20th fragment: its row says at which step.
    ASSERT_TRUE(waitFor([&] { return rowOf(0) && rowOf(1) && rowOf(1)->state == RowState::Failed; }))
        << ::testing::PrintToString(shown());
    EXPECT_EQ(rowOf(1)->cells[4], "ошибка: прошивка: отключён");
    ASSERT_TRUE(waitFor([&] { return rowOf(0)->state == RowState::Done; }));
    // Plugged in again, it is served again and succeeds.
    units.plug(1);
    ASSERT_TRUE(waitFor([&] { return rowOf(1)->state == RowState::Done; }, 60s));
    // The first unit plugged again (a new port under the same name): already done this session.
    units.unplug(0);
    ASSERT_TRUE(waitFor([&] { return !units.plugged(0); }, 5s));
    units.plug(0);
    ASSERT_TRUE(waitFor([&] { return rowOf(0)->state == RowState::AlreadyDone; }, 20s))
        << ::testing::PrintToString(rowOf(0)->cells);
    EXPECT_EQ(rowOf(0)->cells[4], "уже готово");
    EXPECT_EQ(view.rows.size(), 2u) << "a port keeps its row";
    EXPECT_THAT(view.captions[StationControl::StatusLabel], HasSubstr("ошибок: 1, уже готовых: 1"));
}

TEST_F(StationWindowTest, ClosingWhileServingAsksThenWaitsForTheUpdatesToEnd) {
    velsa::sim::Options older;
    older.versionText = "VelsaR2\n000.046\nApr 1 2020";
    older.faults.delay = 10ms; // an update of a second or so, for the progress to be seen on its way
    plug(1, older);
    open();
    view.setText(StationControl::PortsEdit, portsText());
    view.setChecked(StationControl::FirmwareCheckBox, true);
    window->StartButtonClick();
    ASSERT_TRUE(waitFor([&] { return !view.rows.empty() && view.rows[0].percent > 0; }));

    // No: the window stays and the station goes on.
    boxes.answer(Answer::No);
    EXPECT_FALSE(window->FormCloseQuery());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Внимание");
    EXPECT_EQ(boxes.shown()[0].text, StationWindow::kCloseQuestion);
    EXPECT_TRUE(window->running());

    // Yes: the update is finished first, then the window closes itself.
    boxes.answer(Answer::Yes);
    EXPECT_FALSE(window->FormCloseQuery());
    EXPECT_TRUE(view.waitCursor);
    EXPECT_FALSE(window->FormCloseQuery()) << "a second close waits as well, without asking again";
    EXPECT_EQ(boxes.shown().size(), 2u);
    ASSERT_TRUE(waitFor([&] { return view.closed == 1; }, 60s));
    EXPECT_FALSE(view.waitCursor);
    EXPECT_EQ(view.rows[0].state, RowState::Done) << "the update was not cut off";
    EXPECT_TRUE(window->FormCloseQuery());
}

TEST_F(StationWindowTest, ClosingAnIdleOrEndedStationAsksNothing) {
    open();
    EXPECT_TRUE(window->FormCloseQuery());
    window->StartButtonClick(); // no ports at all: it waits for some
    ASSERT_TRUE(window->running()) << ::testing::PrintToString(shown());
    window->StartButtonClick();
    ASSERT_TRUE(waitFor([&] { return !window->running(); }, 10s));
    EXPECT_TRUE(window->FormCloseQuery());
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(StationWindowTest, TheFileButtonsAskForFilesAndACancelKeepsTheText) {
    open();
    view.setText(StationControl::TemplateEdit, "before.txt");
    boxes.answerFile(std::nullopt);
    window->TemplateButtonClick();
    EXPECT_EQ(view.text(StationControl::TemplateEdit), "before.txt");
    boxes.answerFile("/tmp/шаблон.txt");
    window->TemplateButtonClick();
    EXPECT_EQ(view.text(StationControl::TemplateEdit), "/tmp/шаблон.txt");
    boxes.answerFile("/tmp/report.csv");
    window->ReportButtonClick();
    EXPECT_EQ(view.text(StationControl::ReportEdit), "/tmp/report.csv");
    ASSERT_EQ(boxes.filesAsked().size(), 3u);
    EXPECT_FALSE(boxes.filesAsked()[1].save);
    EXPECT_EQ(boxes.filesAsked()[1].request.defaultExtension, "txt");
    EXPECT_TRUE(boxes.filesAsked()[2].save) << "the report is a file to write";
    EXPECT_EQ(boxes.filesAsked()[2].request.defaultExtension, "csv");
}

TEST(StationStartup, TheArgumentsOfVelsaGui) {
    struct Case {
        std::vector<std::string> args;
        Startup startup;
    };
    const Case cases[] = {
        {{}, Startup::MainWindow},          {{"--station"}, Startup::Station},
        {{"--stat"}, Startup::Usage},       {{"--station", "extra"}, Startup::Usage},
        {{"/dev/ttyACM0"}, Startup::Usage},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(velsa::app::station::startupFor(c.args, &error), c.startup)
            << ::testing::PrintToString(c.args);
        EXPECT_EQ(error.empty(), c.startup != Startup::Usage);
        if (c.startup == Startup::Usage) {
            EXPECT_THAT(error, HasSubstr("velsa-gui [--station]"));
        }
    }
}

} // namespace
