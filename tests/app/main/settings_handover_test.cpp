// Filling the one model before the editor is shown: from a settings file (the shared reading rule and
// its box) and from the controller (the main window's read, on the device worker).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/core/basic_ui_loop.h"
#include "app/core/ui_thread_dialogs.h"
#include "app/main/main_window.h"
#include "app/main/settings_handover.h"
#include "params/parameter_list.h"
#include "platform/dialogs.h"
#include "platform/port_store.h"
#include "sim/virtual_controller.h"
#include "tests/support/temp_folder.h"

namespace velsa::testing {
namespace {

using namespace std::chrono_literals;
using platform::Buttons;
using ::testing::HasSubstr;

class HandoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        unsetenv("VELSA_PORT");
    }

    std::string value(const params::ParameterList& model, const char* key) {
        return model.parameterAt(model.indexOfKey(key))->value;
    }

    TempFolder dir;
    app::BasicUiLoop loop;
    platform::ScriptedDialogs boxes;
    app::UiThreadDialogs dialogs{loop, boxes};
    platform::ScopedDialogs useDialogs{dialogs};
    params::ParameterList list;
    const int owner = 0; // stands for the window owning the boxes
};

struct FileCase {
    const char* name;
    std::string bytes;
    std::string expected; // the text produced from the model afterwards
};

class HandoverFiles : public HandoverTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(HandoverFiles, LinesAreReadWhateverTheirEnds) {
    const auto file = dir.path() / "s.txt";
    writeBytes(file, GetParam().bytes);
    list.parseSettingsText("TempSens=5\n");
    boxes.answerFile(file.string());
    std::string chosen;
    EXPECT_TRUE(app::readSettingsFromFile(list, &owner, "/start/here", &chosen));
    EXPECT_EQ(chosen, file.string());
    ASSERT_EQ(boxes.filesAsked().size(), 1u);
    const auto& asked = boxes.filesAsked()[0];
    EXPECT_FALSE(asked.save);
    EXPECT_EQ(asked.request.filter, "текстовые файлы настроек | *.txt");
    EXPECT_EQ(asked.request.defaultExtension, "txt");
    EXPECT_EQ(asked.request.directory, "/start/here");
    EXPECT_EQ(asked.owner, static_cast<const void*>(&owner));
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_EQ(list.formatSettingsText(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, HandoverFiles,
    ::testing::Values(FileCase{"lf", "MicLevel=10\nNameBT=a=b\n", "NameBT=a=b\nMicLevel=10\n"},
                      FileCase{"cr", "MicLevel=10\rNameBT=a=b\r", "NameBT=a=b\nMicLevel=10\n"},
                      FileCase{"crlf", "MicLevel=10\r\nNameBT=a=b\r\n", "NameBT=a=b\nMicLevel=10\n"},
                      FileCase{"no_last_end", "MicLevel=10\r\nNameBT=a=b", "NameBT=a=b\nMicLevel=10\n"},
                      FileCase{"cp1251_unconverted", "NameBT=\xcc\xe0\xf8\xe8\xed\xe0\r\n",
                               "NameBT=\xcc\xe0\xf8\xe8\xed\xe0\n"},
                      // An empty file puts every parameter back to its default.
                      FileCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<FileCase>& row) { return std::string(row.param.name); });

// The command-line tool refuses these files too: a NUL would end the text and reset every later
// setting, and a later write would reset them on the controller.
TEST_F(HandoverTest, AFileThatIsNoSettingsTextIsRefusedAndTheModelKept) {
    const struct {
        const char* name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"a NUL byte", std::string("KickSens=3\0MicLevel=5\r\n", 23),
         "not a settings text (a NUL byte at offset 10)"},
        {"over a mebibyte", "KickSens=3\r\n" + std::string(1 << 20, ' '), "larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list.parseSettingsText("MicLevel=10\nKickSens=1\n");
        const auto file = dir.path() / "s.txt";
        writeBytes(file, c.bytes);
        boxes.clear();
        boxes.answerFile(file.string());
        EXPECT_FALSE(app::readSettingsFromFile(list, &owner));
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].text, "Не удалось прочитать файл «" + file.string() + "»: " + c.reason);
        EXPECT_EQ(boxes.shown()[0].caption, "Ошибка");
        EXPECT_EQ(boxes.shown()[0].buttons, Buttons::Ok);
        EXPECT_EQ(boxes.shown()[0].owner, static_cast<const void*>(&owner));
        EXPECT_EQ(list.formatSettingsText(), "MicLevel=10\nKickSens=1\n");
    }
}

TEST_F(HandoverTest, ACancelledFileQuestionChangesNothing) {
    list.parseSettingsText("MicLevel=10\n");
    EXPECT_FALSE(app::readSettingsFromFile(list, &owner));
    EXPECT_EQ(boxes.filesAsked().size(), 1u);
    EXPECT_EQ(boxes.filesAsked()[0].request.directory, "");
    EXPECT_EQ(value(list, "MicLevel"), "10");
}

TEST_F(HandoverTest, AnUnreadableFileIsReportedAndTheModelKept) {
    list.parseSettingsText("MicLevel=10\n");
    const auto missing = dir.path() / "gone.txt";
    boxes.answerFile(missing.string());
    EXPECT_FALSE(app::readSettingsFromFile(list, &owner));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Ошибка");
    EXPECT_EQ(boxes.shown()[0].buttons, Buttons::Ok);
    EXPECT_EQ(boxes.shown()[0].owner, static_cast<const void*>(&owner));
    EXPECT_THAT(boxes.shown()[0].text, HasSubstr(missing.string()));
    EXPECT_THAT(boxes.shown()[0].text, HasSubstr(std::strerror(ENOENT)));
    EXPECT_EQ(value(list, "MicLevel"), "10");

    // A folder chosen as the file.
    boxes.clear();
    boxes.answerFile(dir.path().string());
    EXPECT_FALSE(app::readSettingsFromFile(list, &owner));
    EXPECT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(value(list, "MicLevel"), "10");
}

// Only what the read from the controller needs of a main window: it counts the editor's showings.
class EditorShowings : public app::MainView {
public:
    const void* owner() const override { return this; }
    void setTitle(const std::string&) override {}
    void setCaption(app::MainControl, const std::string&) override {}
    void enable(app::MainControl, bool) override {}
    void focus(app::MainControl) override {}
    void clearLog() override {}
    void appendLog(const std::string&) override {}
    void setProgressRange(int, int) override {}
    void setProgress(int) override {}
    void showPortItems(const std::vector<app::PortItem>&, int, const std::string&) override {}
    void showPort(const std::string&) override {}
    std::string portText() const override { return {}; }
    void setWaitCursor(bool) override {}
    void showParametersEditor() override { ++count; }
    void showDiagnosticConsole() override {}
    void showCanHacker() override {}

    int count = 0;
};

class HandoverFromTheController : public HandoverTest {
protected:
    void SetUp() override {
        HandoverTest::SetUp();
        ASSERT_TRUE(sim.start()) << sim.error();
        ASSERT_TRUE(platform::PortStore::writePort(sim.portPath()));
    }
    void open(std::uint32_t replyTimeoutMs = 1000) {
        window = std::make_unique<app::MainWindow>(
            editor, loop, [] { return std::vector<platform::PortInfo>{}; },
            [replyTimeoutMs] {
                auto device = std::make_unique<B220_Device>();
                device->setReplyTimeout(replyTimeoutMs);
                return device;
            });
    }
    void read() {
        window->ReadButtonClick();
        ASSERT_TRUE(loop.runUntil([&] { return !window->busy(); }, 10s));
    }

    sim::VirtualController sim;
    EditorShowings editor;
    std::unique_ptr<app::MainWindow> window;
};

TEST_F(HandoverFromTheController, ParametersMissingFromTheControllersTextTakeTheirDefaults) {
    sim.setSettings("MicLevel=10\nNoteKick=0\n");
    open();
    auto& model = window->parameters();
    model.parseSettingsText("TempSens=5\n");
    read();
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_EQ(editor.count, 1);
    EXPECT_EQ(value(model, "MicLevel"), "10");
    EXPECT_EQ(value(model, "NoteKick"), "0");
    EXPECT_EQ(value(model, "TempSens"), "0");
}

TEST_F(HandoverFromTheController, AFailedReadTellsTheUserKeepsTheModelAndShowsNoEditor) {
    sim.setFaults({.silent = true});
    open(150);
    auto& model = window->parameters();
    model.parseSettingsText("MicLevel=10\n");
    read();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Устройство не подключено или занято.");
    EXPECT_EQ(boxes.shown()[0].caption, "Загрузка не возможна");
    EXPECT_EQ(boxes.shown()[0].buttons, Buttons::Ok);
    EXPECT_EQ(boxes.shown()[0].owner, static_cast<const void*>(&editor));
    EXPECT_EQ(value(model, "MicLevel"), "10");
    EXPECT_EQ(editor.count, 0);

    // A port that cannot be opened is the same failure, its reason on a line of its own.
    window->PortComboBoxChange((dir.path() / "no-such-port").string());
    boxes.clear();
    read();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Загрузка не возможна");
    EXPECT_THAT(boxes.shown()[0].text, ::testing::StartsWith("Устройство не подключено или занято.\n"));
    EXPECT_EQ(value(model, "MicLevel"), "10");
    EXPECT_EQ(editor.count, 0);
}

} // namespace
} // namespace velsa::testing
