// The main window offscreen against the virtual controller, with scripted boxes.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QGroupBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/core/ui_thread_dialogs.h"
#include "platform/dialogs.h"
#include "platform/port_store.h"
#include "platform/serial_handle.h"
#include "safety/backups.h"
#include "sim/virtual_controller.h"
#include "tests/support/fake_port_events.h"
#include "ui/qt/common/qt_ui_loop.h"
#include "ui/qt/editor/parameters_edit_form.h"
#include "ui/qt/main/application.h"
#include "ui/qt/main/main_form.h"
#include "ui/qt/main/port_box.h"
#include "ui/qt/main/program_windows.h"

using namespace std::chrono_literals;
using velsa::platform::Answer;
using velsa::platform::Buttons;
using velsa::platform::PortStore;

namespace {

constexpr std::uint16_t kReqVersion = 14;
const QString kBackupNotRead =
    QStringLiteral("Не удалось прочитать настройки устройства, они не сохранены. Обновление продолжается.");
const QString kRestoreHint = QStringLiteral("Сохранённые настройки можно записать обратно: «Открыть файл с "
                                            "настройками», затем «Записать в устройство».");

// Boxes answered from the queue; `onShow` runs when a box with that text appears (before it answers).
class Boxes : public velsa::platform::ScriptedDialogs {
public:
    Answer show(const std::string& text, const std::string& caption, Buttons buttons,
                const void* owner) override {
        if (onShow && text.find(onShowText) != std::string::npos)
            onShow();
        return ScriptedDialogs::show(text, caption, buttons, owner);
    }
    std::string onShowText;
    std::function<void()> onShow;
};

// Runs the event loop until pred holds or the deadline passes. Unlike QTest::qWaitFor it does not
// sleep between rounds, so the 1 ms timer ticks at its own pace.
bool waitFor(const std::function<bool()>& pred, int ms) {
    QDeadlineTimer deadline(ms);
    QTimer wake; // keeps the loop from sleeping past the deadline
    wake.start(5);
    while (!pred() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return pred();
}

class MainFormTest : public testing::Test {
protected:
    void SetUp() override {
        std::string dir = (std::filesystem::temp_directory_path() / "velsa-gui-XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        config = dir;
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_DATA_HOME", (config / "data").c_str(), 1);
        ASSERT_TRUE(sim.start()) << sim.error();
    }
    void TearDown() override {
        form.reset();
        std::filesystem::remove_all(config);
    }

    // The window as the program makes it, with the given stored port (none: first run).
    void open(const std::string& storedPort) {
        if (!storedPort.empty()) {
            ASSERT_TRUE(PortStore::writePort(storedPort));
        }
        devicesMade.clear();
        form = std::make_unique<TMainForm>(
            loop, [this] { return catalogue; },
            [this] {
                auto device = std::make_unique<B220_Device>();
                devicesMade.push_back(device->port->name());
                return device;
            });
        // As after the window's first paint (a hidden window's combo box completes no typing).
        form->layer().FormFirstPaint();
    }
    void openOnSim() { open(sim.portPath()); }

    QStringList memoLines() const { return form->Memo1->toPlainText().split('\n', Qt::SkipEmptyParts); }
    std::filesystem::path backups() const { return config / "data" / "velsa" / "backups"; }
    // The memo line naming the one backup of the controller.
    QString backupLine() const {
        const auto saved = velsa::safety::listBackups(backups(), 12345);
        EXPECT_EQ(saved.size(), 1u);
        return QStringLiteral("Настройки устройства сохранены в файл ") +
               QString::fromStdString(saved.empty() ? std::string() : saved[0].string());
    }
    std::vector<std::string> captions() const {
        std::vector<std::string> out;
        for (const auto& s : boxes.shown())
            out.push_back(s.caption + ": " + s.text);
        return out;
    }
    std::vector<std::uint16_t> requestTypes() const {
        std::vector<std::uint16_t> types;
        for (const auto& f : sim.received())
            types.push_back(f.typeWord & 0x7FFF);
        return types;
    }

    std::filesystem::path config;
    velsa::sim::VirtualController sim;
    std::vector<velsa::platform::PortInfo> catalogue{
        {"/dev/ttyACM0", "Velsa"}, {"/dev/ttyACM1", ""}, {"/dev/ttyUSB0", ""}};
    Boxes boxes;
    velsa::ui::QtUiLoop loop;
    velsa::app::UiThreadDialogs marshalled{loop, boxes};
    velsa::platform::ScopedDialogs scoped{marshalled};
    // The port of every device object made, in order (the first at the window's construction).
    std::vector<std::string> devicesMade;
    std::unique_ptr<TMainForm> form;

    // Waits until the window has no device work left.
    bool idle() {
        return waitFor([&] { return !form->layer().busy(); }, 30000);
    }
    // Short reply time-outs for what follows the begin of an update (the begin puts the default back).
    void shortTimeoutOnceTransferring(std::uint32_t ms) {
        ASSERT_TRUE(waitFor(
            [&] {
                return form->firmwareTransferActive() || form->soundTransferActive() || !form->layer().busy();
            },
            30000));
        form->layer().worker().run([ms](B220_Device& d) { d.setReplyTimeout(ms); });
    }
};

TEST_F(MainFormTest, CaptionsComeFromTheImages) {
    openOnSim();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("VelsaR2     Версия: 000.047"));
    EXPECT_EQ(form->BlowUpdateButton->text(), QStringLiteral("Обновить прошивку до 000.047"));
    EXPECT_EQ(form->WaveUpdateButton->text(), QStringLiteral("Обновить звук до 725582"));
    EXPECT_EQ(form->GroupBox1->title(), QStringLiteral(" Порт подключения "));
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
    // Controls without a caption of their own are found by their names.
    for (QWidget* w : {static_cast<QWidget*>(form->Memo1), static_cast<QWidget*>(form->PortComboBox),
                       static_cast<QWidget*>(form->SaveProgress)})
        EXPECT_EQ(w->accessibleName(), w->objectName());
    // No idle ticking.
    EXPECT_FALSE(form->layer().pacing());
}

TEST_F(MainFormTest, FirstRunStoresTheDefaultPortBeforeTheDeviceReadsIt) {
    open("");
    EXPECT_EQ(PortStore::readPort(), "/dev/ttyACM0");
    EXPECT_EQ(CurrentDevice->port->name(), "/dev/ttyACM0");
    EXPECT_EQ(form->PortComboBox->currentIndex(), 0);
    EXPECT_EQ(form->PortComboBox->count(), 3);
    EXPECT_EQ(form->PortComboBox->itemText(2), QStringLiteral("/dev/ttyUSB0"));
}

TEST_F(MainFormTest, StoredPortIsSelectedOrShownAsText) {
    struct Case {
        std::string stored;
        int index;
    } cases[] = {{"/dev/ttyACM1", 1}, {"/dev/ttyacm1", -1}, {"/tmp/velsa-link", -1}};
    for (const auto& c : cases) {
        open(c.stored);
        EXPECT_EQ(form->PortComboBox->currentIndex(), c.index) << c.stored;
        EXPECT_EQ(form->PortComboBox->currentText().toStdString(), c.stored);
        ASSERT_TRUE(idle());
        EXPECT_EQ(CurrentDevice->port->name(), c.stored);
        // Showing the stored port wrote nothing.
        EXPECT_EQ(PortStore::readPort(), c.stored);
    }
}

TEST_F(MainFormTest, EveryTextChangeStoresThePortAndReplacesTheDevice) {
    open("/dev/ttyACM1");
    form->PortComboBox->clearEditText();
    ASSERT_TRUE(idle());
    std::vector<std::string> stored;
    QObject::connect(form->PortComboBox, &QComboBox::currentTextChanged,
                     [&] { stored.push_back(PortStore::readPort()); });
    devicesMade.clear();
    QTest::keyClicks(form->PortComboBox, "COM12");
    ASSERT_TRUE(idle());
    EXPECT_EQ(stored, (std::vector<std::string>{"C", "CO", "COM", "COM1", "COM12"}));
    // A device per change, each with its own text (made then, not when the worker gets to it).
    EXPECT_EQ(devicesMade, stored);

    form->PortComboBox->setCurrentIndex(2); // choosing an item
    EXPECT_EQ(PortStore::readPort(), "/dev/ttyUSB0");
    ASSERT_TRUE(idle());
    EXPECT_EQ(CurrentDevice->port->name(), "/dev/ttyUSB0");
}

TEST_F(MainFormTest, DetectionFindsTheTypedPortAndStoresIt) {
    open("/dev/ttyACM1");
    form->PortComboBox->setEditText(QString::fromStdString(sim.portPath()));
    // The user then picks another item; detection still starts from the catalogue.
    form->FindPortButton->click();
    ASSERT_TRUE(idle());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Устройство найдено");
    EXPECT_THAT(boxes.shown()[0].text, ::testing::HasSubstr("Номер:\t12345"));
    EXPECT_EQ(boxes.shown()[0].owner, form.get());
    EXPECT_EQ(PortStore::readPort(), sim.portPath());
    EXPECT_EQ(form->PortComboBox->currentText().toStdString(), sim.portPath());
}

TEST_F(MainFormTest, FailedDetectionChangesNothing) {
    open("/dev/ttyACM1");
    ASSERT_TRUE(idle());
    const auto device = CurrentDevice;
    form->FindPortButton->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(captions(), std::vector<std::string>{"Внимание: Устройство не найдено"});
    EXPECT_EQ(PortStore::readPort(), "/dev/ttyACM1");
    EXPECT_EQ(form->PortComboBox->currentIndex(), 1);
    EXPECT_EQ(CurrentDevice, device);
    EXPECT_EQ(CurrentDevice->port->name(), "/dev/ttyACM1");
}

TEST_F(MainFormTest, SerialNumberIsLoggedAsSignedDecimal) {
    sim.setSerial(2147483648u);
    openOnSim();
    form->GetSerialButton->click();
    ASSERT_TRUE(idle());
    sim.setSerial(77);
    form->GetSerialButton->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(memoLines(), (QStringList{QStringLiteral("Серийный номер устройства -2147483648"),
                                        QStringLiteral("Серийный номер устройства 77")}));
}

TEST_F(MainFormTest, VersionIsLoggedWithTheTypeTable) {
    openOnSim();
    sim.setVersionText("QN_r2\n000.050\nMay 1 2021");
    form->GetVersionButton->click();
    ASSERT_TRUE(idle());
    sim.setVersionText("VelsaR2\n000.047\nApr 17 2020");
    form->GetVersionButton->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(memoLines(), (QStringList{QStringLiteral("Тип устройства   : Quillo (r2)"),
                                        QStringLiteral("Версия прошивки : 000.050"),
                                        QStringLiteral("Тип устройства   : VelsaR2"),
                                        QStringLiteral("Версия прошивки : 000.047")}));
}

TEST_F(MainFormTest, UnreachableDeviceShowsItsBoxes) {
    open("/nonexistent/ttyVELSA");
    form->GetSerialButton->click();
    ASSERT_TRUE(idle());
    form->GetVersionButton->click();
    ASSERT_TRUE(idle());
    // The first line stays; the second says why the port would not open.
    EXPECT_EQ(captions(),
              (std::vector<std::string>{
                  "Загрузка не возможна: Устройство не подключено или занято.\nПорт не найден: "
                  "устройство не подключено.",
                  "Ошибка: Устройство не подключено или занято\nПорт не найден: устройство не подключено."}));
    for (const auto& s : boxes.shown()) {
        EXPECT_EQ(s.owner, form.get());
        EXPECT_EQ(s.buttons, Buttons::Ok);
    }
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
}

TEST_F(MainFormTest, BusyPortIsSaidPlainly) {
    openOnSim();
    auto other = velsa::platform::makeSerialHandle();
    ASSERT_TRUE(other->open(sim.portPath()));
    form->WaveUpdateButton->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(captions().back(),
              "Ошибка: Устройство не подключено или занято.\nПорт занят другой программой (в "
              "Linux обычно это ModemManager, который опрашивает USB-модемы).\nОбновление "
              "отменено.");
    // A controller that answers wrongly is no port problem: the box stays as it was.
    other.reset();
    sim.setFaults({.wrongType = true});
    form->GetVersionButton->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(captions().back(), "Ошибка: Устройство не подключено или занято");
}

// --- Firmware update

bool waitUntilIdle(TMainForm& form) {
    return waitFor([&] { return !form.layer().busy(); }, 30000);
}

TEST_F(MainFormTest, APortThatComesIsListedWithItsDescriptionAndTheTextStays) {
    open("/dev/ttyACM1");
    auto source = std::make_unique<velsa::testing::FakePortEvents>();
    velsa::testing::FakePortEvents* events = source.get();
    form->watchPorts(std::move(source));
    QComboBox* box = form->PortComboBox;
    box->clearEditText();
    QTest::keyClicks(box, "/dev/ttyUS"); // typed, not finished
    ASSERT_TRUE(idle());
    const B220_Device* device = CurrentDevice;
    ASSERT_EQ(PortStore::readPort(), "/dev/ttyUS");

    velsa::platform::PortInfo plugged("/dev/ttyACM5", "Velsa GSM Controller, S/N 0001");
    plugged.by_id = "/dev/serial/by-id/usb-Velsa_GSM_Controller_0001-if00";
    catalogue.push_back(plugged);
    events->send();
    ASSERT_TRUE(waitFor([&] { return box->count() == 4; }, 5000)) << "the event loop hands the event on";
    const int row = box->findText("/dev/ttyACM5");
    ASSERT_GE(row, 0);
    EXPECT_EQ(box->itemData(row, PortBox::kDescriptionRole).toString(),
              QStringLiteral("Velsa GSM Controller, S/N 0001"));
    EXPECT_EQ(box->itemData(row, Qt::ToolTipRole).toString(),
              QStringLiteral(
                  "Velsa GSM Controller, S/N 0001\n/dev/serial/by-id/usb-Velsa_GSM_Controller_0001-if00"));
    EXPECT_EQ(box->currentText(), QStringLiteral("/dev/ttyUS"));
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(PortStore::readPort(), "/dev/ttyUS") << "the list's update stores nothing";
    EXPECT_EQ(CurrentDevice, device) << "nor replaces the device";

    // The chosen port is pulled out: it stays as the text, and still nothing is stored.
    box->setCurrentIndex(row);
    ASSERT_TRUE(idle());
    device = CurrentDevice;
    catalogue.pop_back();
    events->send();
    ASSERT_TRUE(waitFor([&] { return box->count() == 3; }, 5000));
    EXPECT_EQ(box->currentText(), QStringLiteral("/dev/ttyACM5"));
    EXPECT_EQ(PortStore::readPort(), "/dev/ttyACM5");
    ASSERT_TRUE(idle());
    EXPECT_EQ(CurrentDevice, device);

    // Opening the drop-down lists the ports again, with or without an event.
    catalogue.emplace_back("/dev/ttyUSB1");
    box->showPopup();
    EXPECT_EQ(box->count(), 4);
    EXPECT_EQ(box->currentText(), QStringLiteral("/dev/ttyACM5"));
    box->hidePopup();
}

TEST_F(MainFormTest, FirmwareUpdateOfAnOlderController) {
    sim.setVersionText("VelsaR2\n000.046\nx");
    openOnSim();
    form->BlowUpdateButton->click();
    ASSERT_TRUE(waitFor([&] { return form->firmwareTransferActive(); }, 30000));
    EXPECT_FALSE(form->BlowUpdateButton->isEnabled());
    EXPECT_EQ(form->SaveProgress->maximum(), 107);
    ASSERT_TRUE(waitUntilIdle(*form));

    // Only the confirmation: no question about the version.
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Внимание");
    EXPECT_EQ(boxes.shown()[0].buttons, Buttons::OkCancel);
    EXPECT_EQ(memoLines(), (QStringList{QStringLiteral("Подготовка к обновлению, ждите ..."), backupLine(),
                                        QStringLiteral("Загрузка новой версии программы ..."),
                                        QStringLiteral("Загрузка закончена."), kRestoreHint}));
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t k = 0; k < 107; ++k)
        offsets.push_back(k * 1024);
    EXPECT_EQ(sim.fragmentOffsets(), offsets);
    EXPECT_EQ(sim.lastUpdate().committedSize, 108996u);
    EXPECT_TRUE(sim.lastUpdate().confirmed);
    EXPECT_EQ(form->SaveProgress->value(), 0);
    EXPECT_TRUE(form->BlowUpdateButton->isEnabled());
    EXPECT_FALSE(form->layer().pacing());
}

TEST_F(MainFormTest, FirmwareUpdateCancelPathsSendLittleOrNothing) {
    struct Case {
        const char* controllerVersion;
        std::vector<Answer> answers;
        std::vector<std::uint16_t> sent;
        std::size_t boxes;
    } cases[] = {
        {"000.046", {Answer::Cancel}, {}, 1},                    // the confirmation
        {"000.047", {Answer::Ok, Answer::No}, {kReqVersion}, 2}, // equal: asked, declined
        {"000.100", {Answer::Ok, Answer::No}, {kReqVersion}, 2}, // newer: asked, declined
    };
    for (const auto& c : cases) {
        sim.setVersionText(std::string("VelsaR2\n") + c.controllerVersion + "\nx");
        openOnSim();
        boxes.clear();
        for (Answer a : c.answers)
            boxes.answer(a);
        const std::size_t before = sim.requestCount();
        form->BlowUpdateButton->click();
        ASSERT_TRUE(idle());
        EXPECT_FALSE(form->firmwareTransferActive());
        auto types = requestTypes();
        types.erase(types.begin(), types.begin() + static_cast<long>(before));
        EXPECT_EQ(types, c.sent) << c.controllerVersion;
        EXPECT_EQ(boxes.shown().size(), c.boxes) << c.controllerVersion;
        EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
        EXPECT_TRUE(form->BlowUpdateButton->isEnabled());
    }
}

TEST_F(MainFormTest, FailingThirdFragmentCancelsAndTheNextClickStartsAgain) {
    sim.setVersionText("VelsaR2\n000.046\nx");
    openOnSim();
    sim.setFaults({.dropNth = 7}); // version, identity, settings, begin, two fragments, then silence
    form->BlowUpdateButton->click();
    shortTimeoutOnceTransferring(150);
    ASSERT_TRUE(waitUntilIdle(*form));
    EXPECT_EQ(captions().back(), "Ошибка: Ошибка при передачи данных");
    EXPECT_EQ(memoLines().back(), QStringLiteral("Обновление отменено."));
    EXPECT_EQ(form->SaveProgress->value(), 2);
    EXPECT_TRUE(form->BlowUpdateButton->isEnabled());

    sim.setFaults({});
    form->BlowUpdateButton->click();
    ASSERT_TRUE(waitUntilIdle(*form));
    EXPECT_EQ(sim.fragmentOffsets().front(), 0u);
    EXPECT_TRUE(sim.lastUpdate().confirmed);
}

TEST_F(MainFormTest, FirmwareBeginAndCommitFailures) {
    sim.setVersionText("VelsaR2\n000.047\nx");
    openOnSim();
    // The controller turns odd while the user reads the version question.
    boxes.onShowText = "Обновлять или нет?";
    boxes.onShow = [&] { sim.setFaults({.wrongType = true}); };
    form->BlowUpdateButton->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(captions().back(), "Ошибка: Устройство не подключено или занято");
    EXPECT_EQ(memoLines(), (QStringList{QStringLiteral("Подготовка к обновлению, ждите ..."), kBackupNotRead,
                                        QStringLiteral("Обновление отменено.")}));
    EXPECT_TRUE(form->BlowUpdateButton->isEnabled());
    EXPECT_FALSE(form->firmwareTransferActive());

    // No acknowledgement of the commit: version, identity, settings, begin and 107 fragments come first.
    boxes.onShow = nullptr;
    sim.setFaults({.dropNth = static_cast<int>(sim.requestCount()) + 1 + 2 + 1 + 107 + 1});
    form->Memo1->clear();
    form->BlowUpdateButton->click();
    shortTimeoutOnceTransferring(150);
    ASSERT_TRUE(waitUntilIdle(*form));
    EXPECT_EQ(captions().back(), "Ошибка обновления.: Нет подтвеждения CRC");
    EXPECT_EQ(memoLines().back(), QStringLiteral("Обновление отменено."));
    EXPECT_EQ(form->SaveProgress->value(), form->SaveProgress->maximum());
    EXPECT_TRUE(form->BlowUpdateButton->isEnabled());
}

// --- Settings backup before a firmware update

TEST_F(MainFormTest, SettingsAreSavedBeforeTheBeginAndOfferedForWritingBack) {
    sim.setVersionText("VelsaR2\n000.046\nx");
    sim.setSettings("MicLevel=12\nAutoStart=24\n");
    openOnSim();
    const std::string model = form->parameters().formatSettingsText();
    form->BlowUpdateButton->click();
    ASSERT_TRUE(waitUntilIdle(*form));
    ASSERT_TRUE(sim.lastUpdate().confirmed);

    // Identity and settings come between the version question and the begin.
    const auto types = requestTypes();
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(std::vector<std::uint16_t>(types.begin(), types.begin() + 4),
              (std::vector<std::uint16_t>{kReqVersion, 10, 200, 195}));
    const auto saved = velsa::safety::listBackups(backups(), 12345);
    ASSERT_EQ(saved.size(), 1u);
    std::ifstream in(saved[0], std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "MicLevel=12\r\nAutoStart=24\r\n");
    EXPECT_EQ(memoLines().mid(1, 1), QStringList{backupLine()});
    EXPECT_EQ(memoLines().back(), kRestoreHint);
    // Only the confirmation was shown: the backup asks nothing.
    EXPECT_EQ(boxes.shown().size(), 1u);
    // The one model the editor shows is left alone.
    EXPECT_EQ(form->parameters().formatSettingsText(), model);

    // The settings file dialog now starts where the backups are.
    boxes.answerFile(std::nullopt);
    form->OpenFileButton->click();
    ASSERT_EQ(boxes.filesAsked().size(), 1u);
    EXPECT_EQ(boxes.filesAsked()[0].request.directory, backups().string());
}

TEST_F(MainFormTest, AFailedBackupIsSaidAndTheUpdateGoesOn) {
    sim.setVersionText("VelsaR2\n000.046\nx");
    openOnSim();
    boxes.answerFile(std::nullopt);
    form->OpenFileButton->click(); // without any backup the toolkit chooses where to start
    ASSERT_EQ(boxes.filesAsked().size(), 1u);
    EXPECT_EQ(boxes.filesAsked()[0].request.directory, "");

    sim.setFaults({.dropNth = 3}); // version, identity, then no settings
    ASSERT_TRUE(idle());
    form->layer().worker().run(
        [](B220_Device& d) { d.setReplyTimeout(150); }); // the begin puts the default back
    form->BlowUpdateButton->click();
    ASSERT_TRUE(waitUntilIdle(*form));
    EXPECT_EQ(memoLines(), (QStringList{QStringLiteral("Подготовка к обновлению, ждите ..."), kBackupNotRead,
                                        QStringLiteral("Загрузка новой версии программы ..."),
                                        QStringLiteral("Загрузка закончена.")}));
    EXPECT_TRUE(sim.lastUpdate().confirmed);
    EXPECT_EQ(boxes.shown().size(), 1u); // the confirmation only
    EXPECT_TRUE(velsa::safety::listBackups(backups(), 12345).empty());
}

TEST_F(MainFormTest, BackupsOfTwoUpdatesInOneSecondBothStay) {
    sim.setVersionText("VelsaR2\n000.046\nx");
    openOnSim();
    for (const char* settings : {"MicLevel=1\n", "MicLevel=2\n"}) {
        sim.setSettings(settings);
        form->BlowUpdateButton->click();
        ASSERT_TRUE(waitUntilIdle(*form));
    }
    std::set<std::string> contents;
    for (const auto& f : velsa::safety::listBackups(backups(), 12345)) {
        std::ifstream in(f, std::ios::binary);
        contents.insert(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    EXPECT_EQ(contents, (std::set<std::string>{"MicLevel=1\r\n", "MicLevel=2\r\n"}));
}

// --- Sound update

TEST_F(MainFormTest, SoundUpdateSendsTheWholeImageAndSaysSo) {
    openOnSim();
    form->WaveUpdateButton->click();
    EXPECT_EQ(form->WaveUpdateButton->text(), QStringLiteral("Стоп"));
    ASSERT_TRUE(waitFor([&] { return form->soundTransferActive(); }, 30000));
    EXPECT_EQ(form->SaveProgress->maximum(), 709);
    EXPECT_TRUE(form->WaveUpdateButton->isEnabled());
    ASSERT_TRUE(waitUntilIdle(*form));
    EXPECT_EQ(captions(),
              (std::vector<std::string>{"Внимание: Произвести загрузку звуковых данных?\nСтарые данные "
                                        "будут удалены безвозвратно!",
                                        "Сообщение: Данные успешно записаны."}));
    EXPECT_EQ(memoLines(), (QStringList{QStringLiteral("Подготовка к записи, ждите..."),
                                        QStringLiteral("Идет запись звуковых данных...")}));
    EXPECT_EQ(sim.fragmentOffsets().size(), 709u);
    EXPECT_EQ(sim.lastUpdate().committedSize, 725582u);
    EXPECT_TRUE(sim.lastUpdate().confirmed);
    EXPECT_EQ(form->WaveUpdateButton->text(), QStringLiteral("Обновить звук до 725582"));
    EXPECT_FALSE(form->layer().pacing());
}

TEST_F(MainFormTest, StopEndsTheSoundTransfer) {
    openOnSim();
    form->WaveUpdateButton->click();
    ASSERT_TRUE(waitFor([&] { return sim.fragmentOffsets().size() >= 3; }, 10000));
    form->WaveUpdateButton->click();
    EXPECT_FALSE(form->soundTransferActive());
    EXPECT_EQ(form->WaveUpdateButton->text(), QStringLiteral("Обновить звук до 725582"));
    EXPECT_EQ(form->SaveProgress->value(), 0);
    EXPECT_EQ(memoLines().back(), QStringLiteral("Передача звуковых данных остановлена."));
    // A fragment already on its way goes out whole; nothing follows it.
    ASSERT_TRUE(idle());
    EXPECT_FALSE(form->layer().pacing());
    const auto sent = sim.fragmentOffsets().size();
    QCoreApplication::processEvents();
    EXPECT_EQ(sim.fragmentOffsets().size(), sent);
    EXPECT_TRUE(form->GetSerialButton->isEnabled());
    EXPECT_EQ(sim.lastUpdate().committedSize, 0u);
    EXPECT_EQ(boxes.shown().size(), 1u); // the confirmation only
}

TEST_F(MainFormTest, SoundCancelAndFailures) {
    openOnSim();
    form->SaveProgress->setValue(42);
    boxes.answer(Answer::Cancel);
    form->WaveUpdateButton->click();
    EXPECT_EQ(sim.requestCount(), 0u);
    EXPECT_EQ(form->SaveProgress->value(), 42);
    EXPECT_EQ(form->WaveUpdateButton->text(), QStringLiteral("Обновить звук до 725582"));

    // A begin that fails.
    sim.setFaults({.wrongType = true});
    form->WaveUpdateButton->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(captions().back(), "Ошибка: Устройство не подключено или занято.\nОбновление отменено.");
    EXPECT_EQ(form->SaveProgress->value(), 0);
    EXPECT_EQ(form->WaveUpdateButton->text(), QStringLiteral("Обновить звук до 725582"));
    EXPECT_FALSE(form->soundTransferActive());

    // A fragment that fails.
    sim.setFaults({.dropNth = static_cast<int>(sim.requestCount()) + 4});
    form->WaveUpdateButton->click();
    shortTimeoutOnceTransferring(150);
    ASSERT_TRUE(waitUntilIdle(*form));
    EXPECT_EQ(captions().back(), "Ошибка: Ошибка при передачи данных");
    EXPECT_EQ(form->WaveUpdateButton->text(), QStringLiteral("Обновить звук до 725582"));
    EXPECT_FALSE(form->layer().pacing());
}

// --- Hidden openers and escaped errors

TEST_F(MainFormTest, DoubleClicksOpenTheServiceWindows) {
    openOnSim();
    QDialog diagnostic, canHacker;
    form->setWindows({{}, [&] { return &diagnostic; }, [&] { return &canHacker; }});
    std::vector<QWidget*> opened;
    auto closeWhenShown = [&] {
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
            opened.push_back(QApplication::activeModalWidget());
            static_cast<QDialog*>(QApplication::activeModalWidget())->reject();
        });
    };
    closeWhenShown();
    QTest::mouseDClick(form->Memo1->viewport(), Qt::LeftButton);
    closeWhenShown();
    QTest::mouseDClick(form->GroupBox1, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(opened, (std::vector<QWidget*>{&diagnostic, &canHacker}));
}

TEST_F(MainFormTest, TheLogsMenuOffersTheStationBesideTheAboutItem) {
    openOnSim();
    int stationShown = 0;
    form->setStationWindow([&] { ++stationShown; });
    form->show();
    emit form->Memo1->customContextMenuRequested(QPoint(5, 5));
    QMenu* menu = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    const QList<QAction*> actions = menu->actions();
    ASSERT_GE(actions.size(), 2);
    EXPECT_EQ(actions[actions.size() - 2]->text(), "О программе...");
    EXPECT_EQ(actions.back()->text(), "Станция…");
    actions.back()->trigger();
    menu->close();
    EXPECT_EQ(stationShown, 1);
}

// The program's windows as velsa-gui makes them: the main window at once, the others when first shown.
TEST_F(MainFormTest, TheOtherWindowsAreMadeWhenFirstShownAndKept) {
    ASSERT_TRUE(PortStore::writePort(sim.portPath()));
    ProgramWindows windows(loop, [this] { return catalogue; });
    TMainForm& main = windows.mainForm();
    struct Opener {
        const char* name; // the window's design name
        std::function<void()> open;
        std::function<QWidget*()> made;
    } openers[] = {
        {"DiagnosticForm", [&] { QTest::mouseDClick(main.Memo1->viewport(), Qt::LeftButton); },
         [&] { return windows.diagnosticForm(); }},
        {"CanHackerForm", [&] { QTest::mouseDClick(main.GroupBox1, Qt::LeftButton, {}, QPoint(4, 4)); },
         [&] { return windows.canHackerForm(); }},
        {"ParametersEditForm", [&] { main.ReadButton->click(); },
         [&] { return windows.parametersEditForm(); }},
    };
    main.show();
    ASSERT_TRUE(waitFor([&] { return main.layer().portList().listed(); }, 10000));
    EXPECT_EQ(main.PortComboBox->currentText().toStdString(), sim.portPath());
    for (const auto& o : openers)
        EXPECT_EQ(o.made(), nullptr) << o.name << " is made only when first shown";

    for (int round = 0; round < 2; ++round) {
        for (const auto& o : openers) {
            QWidget* shown = nullptr;
            // Closed as soon as it is up, from the loop it runs.
            QTimer closer;
            closer.setInterval(5);
            QObject::connect(&closer, &QTimer::timeout, [&] {
                if (QWidget* modal = QApplication::activeModalWidget(); modal && !shown) {
                    shown = modal;
                    static_cast<QDialog*>(modal)->reject();
                }
            });
            closer.start();
            QWidget* before = o.made();
            o.open();
            ASSERT_TRUE(waitFor([&] { return shown != nullptr; }, 10000)) << o.name;
            ASSERT_TRUE(waitFor([&] { return !main.layer().busy(); }, 10000)) << o.name;
            EXPECT_EQ(shown->objectName(), QString::fromLatin1(o.name));
            EXPECT_EQ(shown, o.made()) << o.name;
            if (round == 1) {
                EXPECT_EQ(shown, before) << o.name << " is kept once made";
            }
            EXPECT_FALSE(shown->windowTitle().isEmpty()) << o.name;
        }
    }
    EXPECT_EQ(DiagnosticForm, windows.diagnosticForm());
    EXPECT_EQ(CanHackerForm, windows.canHackerForm());
}

TEST_F(MainFormTest, AboutBoxNamesTheVersionAndTheBuiltInImages) {
    openOnSim();
    form->show();
    QApplication::setActiveWindow(form.get()); // offscreen windows are not activated by showing
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_F1);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "О программе");
    EXPECT_EQ(boxes.shown()[0].owner, form.get());
    EXPECT_EQ(boxes.shown()[0].text,
              "Сервисная программа Velsa, версия " VELSA_VERSION
              "\n\nВстроенная прошивка: VelsaR2, версия 000.047 от Apr 17 2020, 108996 "
              "байт\nВстроенные звуковые данные: 725582 байт (образ 725590 байт)");
}

TEST_F(MainFormTest, SettingsFromTheDeviceOrAFileOpenTheEditorOnTheOneModel) {
    sim.setSettings("MicLevel=12\r\n");
    openOnSim();
    TParametersEditForm editor(loop, &form->layer().worker(), form.get());
    form->setWindows({[&] { return &editor; }, {}, {}});
    int shown = 0;
    // The editor comes up once the controller has answered: a watcher closes it when it is there.
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() == &editor) {
            ++shown;
            editor.reject();
        }
    });
    watcher.start();
    auto closeEditorWhenShown = [] {};
    auto& model = form->parameters();

    closeEditorWhenShown();
    form->ReadButton->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(model.parameterAt(model.indexOfKey("MicLevel"))->value, "12");

    // A failed read keeps the model and shows no editor.
    sim.setFaults({.wrongType = true});
    form->ReadButton->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(captions().back(), "Загрузка не возможна: Устройство не подключено или занято.");
    EXPECT_EQ(model.parameterAt(model.indexOfKey("MicLevel"))->value, "12");

    // A file, its lines ended by LF only.
    const auto file = config / "settings.txt";
    std::ofstream(file, std::ios::binary) << "MicLevel=7\n";
    boxes.answerFile(file.string());
    closeEditorWhenShown();
    form->OpenFileButton->click();
    ASSERT_TRUE(waitFor([&] { return shown == 2; }, 5000));
    EXPECT_EQ(model.parameterAt(model.indexOfKey("MicLevel"))->value, "7");
    ASSERT_EQ(boxes.filesAsked().size(), 1u);
    EXPECT_EQ(boxes.filesAsked()[0].request.filter, "текстовые файлы настроек | *.txt");
}

// The file the command-line tool refuses: KickSens 3, a NUL, MicLevel 5. Read up to the NUL it would
// put MicLevel back to its default, and a write would then reset it on the controller.
TEST_F(MainFormTest, AFileHoldingANulIsRefusedAndTheEditorNotShown) {
    openOnSim();
    TParametersEditForm editor(loop, &form->layer().worker(), form.get());
    form->setWindows({[&] { return &editor; }, {}, {}});
    auto& model = form->parameters();
    model.parseSettingsText("MicLevel=10\nKickSens=1\n");
    const auto file = config / "settings.txt";
    std::ofstream(file, std::ios::binary) << std::string("KickSens=3\0MicLevel=5\r\n", 23);
    boxes.answerFile(file.string());
    bool shown = false;
    QTimer::singleShot(0, [&] {
        if (QApplication::activeModalWidget() == &editor) {
            shown = true;
            editor.reject();
        }
    });
    form->OpenFileButton->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
    ASSERT_EQ(captions(), std::vector<std::string>{"Ошибка: Не удалось прочитать файл «" + file.string() +
                                                   "»: not a settings text (a NUL byte at offset 10)"});
    EXPECT_EQ(boxes.shown()[0].owner, form.get());
    EXPECT_EQ(model.formatSettingsText(), "MicLevel=10\nKickSens=1\n");
}

class Throwing : public QObject {
protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw std::runtime_error("сбой обработчика");
        return QObject::event(e);
    }
};

TEST_F(MainFormTest, AnErrorEscapingAHandlerIsShownAndTheProgramGoesOn) {
    Throwing t;
    QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    EXPECT_EQ(captions(), std::vector<std::string>{"Ошибка: сбой обработчика"});
}

TEST(Screenshot, MainWindow) {
    const char* dir = std::getenv("VELSA_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "VELSA_SCREENSHOT_DIR not set";
    std::string config = (std::filesystem::temp_directory_path() / "velsa-shot-XXXXXX").string();
    ASSERT_NE(::mkdtemp(config.data()), nullptr);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", (config + "/data").c_str(), 1);
    velsa::sim::VirtualController sim;
    ASSERT_TRUE(sim.start());
    velsa::platform::ScriptedDialogs boxes;
    velsa::ui::QtUiLoop loop;
    velsa::app::UiThreadDialogs marshalled(loop, boxes);
    velsa::platform::ScopedDialogs scoped(marshalled);
    PortStore::writePort("/dev/ttyACM0");
    TMainForm form(loop, [] { return std::vector<velsa::platform::PortInfo>{{"/dev/ttyACM0", ""}}; });
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.PortComboBox->setEditText(QString::fromStdString(sim.portPath()));
    form.GetSerialButton->click();
    ASSERT_TRUE(waitUntilIdle(form));
    form.GetVersionButton->click();
    ASSERT_TRUE(waitUntilIdle(form));
    sim.setVersionText("VelsaR2\n000.046\nx");
    form.BlowUpdateButton->click();
    ASSERT_TRUE(waitFor([&] { return form.SaveProgress->value() >= 60; }, 20000));
    // The picture is taken mid-transfer; closing the window then abandons the rest.
    EXPECT_TRUE(form.grab().save(QString::fromUtf8(dir) + "/main-window.png"));
    std::filesystem::remove_all(config);
}

TEST(Screenshot, PortListWithDescriptions) {
    const char* dir = std::getenv("VELSA_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "VELSA_SCREENSHOT_DIR not set";
    std::string config = (std::filesystem::temp_directory_path() / "velsa-shot-XXXXXX").string();
    ASSERT_NE(::mkdtemp(config.data()), nullptr);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    PortStore::writePort("/dev/ttyACM0");
    auto port = [](const char* path, const char* description, const char* byId) {
        velsa::platform::PortInfo p(path, description);
        p.by_id = byId;
        return p;
    };
    std::vector<velsa::platform::PortInfo> machine = {
        port("/dev/ttyACM0", "Velsa GSM Controller, S/N 0001A7",
             "/dev/serial/by-id/usb-Velsa_GSM_Controller_0001A7-if00"),
        port("/dev/ttyS0", "", "")};
    velsa::ui::QtUiLoop loop;
    TMainForm form(loop, [&] { return machine; });
    auto source = std::make_unique<velsa::testing::FakePortEvents>();
    velsa::testing::FakePortEvents* events = source.get();
    form.watchPorts(std::move(source));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // A USB adapter is plugged in while the window is open.
    machine.push_back(port("/dev/ttyUSB0", "FTDI FT232R USB UART, S/N A10K3XYZ",
                           "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"));
    events->send();
    ASSERT_TRUE(waitFor([&] { return form.PortComboBox->count() == 3; }, 5000));
    form.PortComboBox->showPopup();
    QWidget* popup = form.PortComboBox->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    EXPECT_TRUE(popup->grab().save(QString::fromUtf8(dir) + "/port-list.png"));
    form.PortComboBox->hidePopup();
    std::filesystem::remove_all(config);
}

TEST(Screenshot, MainWindowAfterAnUpdateWithItsBackup) {
    const char* dir = std::getenv("VELSA_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "VELSA_SCREENSHOT_DIR not set";
    std::string config = (std::filesystem::temp_directory_path() / "velsa-shot-XXXXXX").string();
    ASSERT_NE(::mkdtemp(config.data()), nullptr);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", (config + "/data").c_str(), 1);
    velsa::sim::VirtualController sim;
    ASSERT_TRUE(sim.start());
    sim.setSettings("MicLevel=12\nAutoStart=24\n");
    sim.setVersionText("VelsaR2\n000.046\nx");
    velsa::platform::ScriptedDialogs boxes;
    velsa::ui::QtUiLoop loop;
    velsa::app::UiThreadDialogs marshalled(loop, boxes);
    velsa::platform::ScopedDialogs scoped(marshalled);
    PortStore::writePort(sim.portPath());
    TMainForm form(loop, [] { return std::vector<velsa::platform::PortInfo>{{"/dev/ttyACM0", ""}}; });
    form.BlowUpdateButton->click();
    ASSERT_TRUE(waitUntilIdle(form));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(form.grab().save(QString::fromUtf8(dir) + "/main-window-backup.png"));
    std::filesystem::remove_all(config);
}

} // namespace
