#include "ui/params/settings_handover.h"

#include "editor_fixture.h"

#include "device/device.h"
#include "sim/virtual_controller.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace velsa::testing {
namespace {

using platform::Buttons;
using ::testing::HasSubstr;

class HandoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        unsetenv("VELSA_PORT");
    }

    std::string value(const char* key) { return list.parameterAt(list.indexOfKey(key))->value; }

    TempFolder dir;
    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scoped{dialogs};
    params::ParameterList list;
    QWidget owner;
};

TEST_F(HandoverTest, FromTheControllerMissingKeysTakeTheirDefaults) {
    sim::VirtualController sim;
    sim.setSettings("MicLevel=10\nNoteKick=0\n");
    ASSERT_TRUE(sim.start()) << sim.error();
    B220_Device device;
    device.setPortName(sim.portPath());
    list.parseSettingsText("TempSens=5\n");

    EXPECT_TRUE(ui::readSettingsFromDevice(&device, list, &owner));
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(value("MicLevel"), "10");
    EXPECT_EQ(value("NoteKick"), "0");
    EXPECT_EQ(value("TempSens"), "0");
}

TEST_F(HandoverTest, FailedReadTellsTheUserAndKeepsTheModel) {
    sim::VirtualController sim;
    sim::Faults silent;
    silent.silent = true;
    sim.setFaults(silent);
    ASSERT_TRUE(sim.start()) << sim.error();
    B220_Device device;
    device.setPortName(sim.portPath());
    device.setReplyTimeout(150);
    list.parseSettingsText("MicLevel=10\n");

    EXPECT_FALSE(ui::readSettingsFromDevice(&device, list, &owner));
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "Устройство не подключено или занято.");
    EXPECT_EQ(dialogs.shown()[0].caption, "Загрузка не возможна");
    EXPECT_EQ(dialogs.shown()[0].buttons, Buttons::Ok);
    EXPECT_EQ(dialogs.shown()[0].owner, static_cast<const void*>(&owner));
    EXPECT_EQ(value("MicLevel"), "10");

    // A port that cannot be opened is the same failure.
    device.setPortName((dir.path() / "no-such-port").string());
    dialogs.clear();
    EXPECT_FALSE(ui::readSettingsFromDevice(&device, list, &owner));
    EXPECT_EQ(dialogs.shown().back().caption, "Загрузка не возможна");
    EXPECT_EQ(value("MicLevel"), "10");
}

TEST_F(HandoverTest, WithoutADeviceTheEditorIsShownOnTheModelAsItIs) {
    list.parseSettingsText("MicLevel=10\n");
    EXPECT_TRUE(ui::readSettingsFromDevice(nullptr, list, &owner));
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(value("MicLevel"), "10");
}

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
    dialogs.answerFile(file.string());
    std::string chosen;
    EXPECT_TRUE(ui::readSettingsFromFile(list, &owner, "/start/here", &chosen));
    EXPECT_EQ(chosen, file.string());
    ASSERT_EQ(dialogs.filesAsked().size(), 1u);
    const auto& asked = dialogs.filesAsked()[0];
    EXPECT_FALSE(asked.save);
    EXPECT_EQ(asked.request.filter, "текстовые файлы настроек | *.txt");
    EXPECT_EQ(asked.request.defaultExtension, "txt");
    EXPECT_EQ(asked.request.directory, "/start/here");
    EXPECT_EQ(asked.owner, static_cast<const void*>(&owner));
    EXPECT_TRUE(dialogs.shown().empty());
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

TEST_F(HandoverTest, CancelledFileQuestionChangesNothing) {
    list.parseSettingsText("MicLevel=10\n");
    EXPECT_FALSE(ui::readSettingsFromFile(list, &owner));
    EXPECT_EQ(dialogs.filesAsked().size(), 1u);
    EXPECT_EQ(dialogs.filesAsked()[0].request.directory, "");
    EXPECT_EQ(value("MicLevel"), "10");
}

TEST_F(HandoverTest, UnreadableFileIsReportedAndTheModelKept) {
    list.parseSettingsText("MicLevel=10\n");
    const auto missing = dir.path() / "gone.txt";
    dialogs.answerFile(missing.string());
    EXPECT_FALSE(ui::readSettingsFromFile(list, &owner));
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].caption, "Ошибка");
    EXPECT_THAT(dialogs.shown()[0].text, HasSubstr(missing.string()));
    EXPECT_THAT(dialogs.shown()[0].text, HasSubstr(std::strerror(ENOENT)));
    EXPECT_EQ(value("MicLevel"), "10");

    // A folder chosen as the file.
    dialogs.clear();
    dialogs.answerFile(dir.path().string());
    EXPECT_FALSE(ui::readSettingsFromFile(list, &owner));
    EXPECT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(value("MicLevel"), "10");
}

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
        dialogs.clear();
        dialogs.answerFile(file.string());
        EXPECT_FALSE(ui::readSettingsFromFile(list, &owner));
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(dialogs.shown()[0].text, "Не удалось прочитать файл «" + file.string() + "»: " + c.reason);
        EXPECT_EQ(dialogs.shown()[0].caption, "Ошибка");
        EXPECT_EQ(dialogs.shown()[0].buttons, Buttons::Ok);
        EXPECT_EQ(dialogs.shown()[0].owner, static_cast<const void*>(&owner));
        EXPECT_EQ(list.formatSettingsText(), "MicLevel=10\nKickSens=1\n");
    }
}

// Edited values stay in the model: a second showing without a read shows them.
TEST_F(EditorTest, SecondShowingShowsTheValuesLeftByTheFirst) {
    show("MicLevel=10\n");
    click("MicLevel");
    type(QStringLiteral("12"));
    form.CloseAction->trigger(); // asks (modified), answered OK
    ASSERT_FALSE(form.isVisible());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    click("MicLevel");
    EXPECT_EQ(form.ValueEdit->text(), QStringLiteral("12"));
}

} // namespace
} // namespace velsa::testing
