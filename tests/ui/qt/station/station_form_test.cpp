// The station window in Qt, offscreen: its controls by their design names, the layer's texts in them,
// clicks and ticks reaching the layer, rows from the station serving virtual controllers, closing.
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/ui_thread_dialogs.h"
#include "platform/dialogs.h"
#include "sim/virtual_controller.h"
#include "ui/qt/common/qt_ui_loop.h"
#include "ui/qt/station/station_form.h"

using namespace std::chrono_literals;
using ::testing::StartsWith;

namespace {

#define VELSA_WAIT_UNTIL(condition, ms)                                                                      \
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, ms)) << #condition " never "   \
                                                                                                 "held"

class StationFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string dir = (std::filesystem::temp_directory_path() / "velsa-station-form-XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        folder = dir;
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    }
    void TearDown() override {
        form.reset();
        controllers.clear();
        std::filesystem::remove_all(folder);
    }
    void open() {
        velsa::app::station::StationOptions defaults;
        defaults.backupFolder = folder / "backups";
        defaults.replyTimeout = 1000ms;
        form = std::make_unique<TStationForm>(
            loop, nullptr, [] { return std::vector<velsa::platform::PortInfo>{}; }, nullptr, defaults);
    }
    void plug(velsa::sim::Options o = {}) {
        o.serial = 2001 + static_cast<std::uint32_t>(controllers.size());
        controllers.push_back(std::make_unique<velsa::sim::VirtualController>(o));
        ASSERT_TRUE(controllers.back()->start()) << controllers.back()->error();
    }
    QString portsText() const {
        QStringList ports;
        for (const auto& c : controllers)
            ports << QString::fromStdString(c->portPath());
        return ports.join(' ');
    }

    std::filesystem::path folder;
    std::vector<std::unique_ptr<velsa::sim::VirtualController>> controllers;
    velsa::ui::QtUiLoop loop;
    velsa::platform::ScriptedDialogs boxes;
    velsa::app::UiThreadDialogs marshalled{loop, boxes};
    velsa::platform::ScopedDialogs scoped{marshalled};
    std::unique_ptr<TStationForm> form;
};

TEST_F(StationFormTest, ControlsCarryTheirDesignNamesAndTheLayersTexts) {
    open();
    EXPECT_EQ(form->objectName(), "StationForm");
    EXPECT_EQ(form->windowTitle(), "Станция");
    const std::vector<std::pair<QWidget*, const char*>> named = {
        {form->PortsLabel, "PortsLabel"},
        {form->PortsEdit, "PortsEdit"},
        {form->TemplateLabel, "TemplateLabel"},
        {form->TemplateEdit, "TemplateEdit"},
        {form->TemplateButton, "TemplateButton"},
        {form->ReportLabel, "ReportLabel"},
        {form->ReportEdit, "ReportEdit"},
        {form->ReportButton, "ReportButton"},
        {form->FirmwareCheckBox, "FirmwareCheckBox"},
        {form->SoundCheckBox, "SoundCheckBox"},
        {form->ForceCheckBox, "ForceCheckBox"},
        {form->AgainCheckBox, "AgainCheckBox"},
        {form->JobsLabel, "JobsLabel"},
        {form->JobsEdit, "JobsEdit"},
        {form->StartButton, "StartButton"},
        {form->PortsView, "PortsView"},
        {form->StatusLabel, "StatusLabel"},
        {form->DetailsLabel, "DetailsLabel"},
    };
    for (const auto& [widget, name] : named) {
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_EQ(widget->objectName(), name);
        EXPECT_EQ(form->findChild<QWidget*>(name), widget);
    }
    // Controls without a caption of their own are found by their accessible name too.
    for (QWidget* w : {static_cast<QWidget*>(form->PortsEdit), static_cast<QWidget*>(form->JobsEdit),
                       static_cast<QWidget*>(form->PortsView)})
        EXPECT_EQ(w->accessibleName(), w->objectName());
    EXPECT_EQ(form->StartButton->text(), "Старт");
    EXPECT_EQ(form->FirmwareCheckBox->text(), "Обновить прошивку до 000.047");
    EXPECT_EQ(form->PortsView->columnCount(), 5);
    EXPECT_EQ(form->PortsView->headerItem()->text(1), "Серийный номер");
    EXPECT_FALSE(form->ForceCheckBox->isEnabled());
}

TEST_F(StationFormTest, TicksAndClicksReachTheLayer) {
    open();
    form->FirmwareCheckBox->click();
    EXPECT_TRUE(form->ForceCheckBox->isEnabled());
    form->FirmwareCheckBox->click();
    EXPECT_FALSE(form->ForceCheckBox->isEnabled());

    boxes.answerFile("/tmp/шаблон.txt");
    form->TemplateButton->click();
    EXPECT_EQ(form->TemplateEdit->text(), "/tmp/шаблон.txt");
    boxes.answerFile("/tmp/report.csv");
    form->ReportButton->click();
    EXPECT_EQ(form->ReportEdit->text(), "/tmp/report.csv");
    ASSERT_EQ(boxes.filesAsked().size(), 2u);
    EXPECT_EQ(boxes.filesAsked()[0].owner, form.get());

    form->PortsEdit->setText("/dev/ttyACM7 /tmp/a");
    form->JobsEdit->setValue(4);
    std::string error;
    const auto options = form->layer().optionsShown(&error);
    EXPECT_EQ(options.patterns, (std::vector<std::string>{"/dev/ttyACM7", "/tmp/a"}));
    EXPECT_EQ(options.jobs, 4);
    EXPECT_EQ(options.report, "/tmp/report.csv");
}

TEST_F(StationFormTest, StartServesTheControllersRowByRowAndStopEnds) {
    plug();
    velsa::sim::Options silent;
    silent.faults.silent = true;
    plug(silent);
    open();
    form->PortsEdit->setText(portsText());
    form->show();
    form->StartButton->click();
    EXPECT_EQ(form->StartButton->text(), "Стоп");
    EXPECT_FALSE(form->PortsEdit->isEnabled());
    VELSA_WAIT_UNTIL(form->PortsView->topLevelItemCount() == 2 &&
                         !form->PortsView->topLevelItem(0)->text(4).isEmpty() &&
                         !form->PortsView->topLevelItem(1)->text(4).isEmpty(),
                     20000);
    int done = 0, failed = 0;
    for (int i = 0; i < 2; ++i) {
        QTreeWidgetItem* row = form->PortsView->topLevelItem(i);
        if (row->text(0) == QString::fromStdString(controllers[0]->portPath())) {
            EXPECT_EQ(row->text(1), "2001");
            EXPECT_THAT(row->text(4).toStdString(), StartsWith("готово"));
            ++done;
        } else {
            // At the window's first size the step and a short reason are read whole in the row.
            EXPECT_EQ(row->text(4), "ошибка: опознание: нет ответа");
            const int needed = form->PortsView->fontMetrics().horizontalAdvance(row->text(4));
            EXPECT_LE(form->PortsView->columnViewportPosition(4) + needed,
                      form->PortsView->viewport()->width())
                << "the result column is cut short";
            // Chosen, the row's whole reason is shown under the table.
            EXPECT_EQ(form->DetailsLabel->text(), "");
            form->PortsView->setCurrentItem(row);
            EXPECT_THAT(form->DetailsLabel->text().toStdString(),
                        ::testing::HasSubstr("ошибка на шаге «опознание»: устройство на " +
                                             controllers[1]->portPath() + " не ответило вовремя"));
            EXPECT_EQ(row->toolTip(4), form->DetailsLabel->text());
            ++failed;
        }
    }
    EXPECT_EQ(done, 1);
    EXPECT_EQ(failed, 1);
    // The failed row and the done one are told apart at a glance.
    EXPECT_NE(form->PortsView->topLevelItem(0)->background(0),
              form->PortsView->topLevelItem(1)->background(0));

    form->StartButton->click();
    VELSA_WAIT_UNTIL(form->StartButton->text() == "Старт", 10000);
    EXPECT_TRUE(form->PortsEdit->isEnabled());
    EXPECT_EQ(form->StatusLabel->text(), "готово: 1, ошибок: 1, уже готовых: 0");
}

TEST_F(StationFormTest, EscapeWhileServingAsksAndClosesOnceTheStationHasEnded) {
    velsa::sim::Options older;
    older.versionText = "VelsaR2\n000.046\nApr 1 2020";
    plug(older);
    open();
    form->PortsEdit->setText(portsText());
    form->FirmwareCheckBox->setChecked(true);
    form->show();
    form->StartButton->click();
    VELSA_WAIT_UNTIL(form->PortsView->topLevelItemCount() == 1 &&
                         form->PortsView->topLevelItem(0)->text(2) == "прошивка",
                     20000);
    boxes.answer(velsa::platform::Answer::Yes);
    QTest::keyClick(form.get(), Qt::Key_Escape);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Внимание");
    EXPECT_TRUE(form->isVisible()) << "the update on its way is finished first";
    VELSA_WAIT_UNTIL(!form->isVisible(), 60000);
    EXPECT_THAT(form->PortsView->topLevelItem(0)->text(4).toStdString(), StartsWith("готово"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The picture in the README: four virtual controllers, one on its way through a firmware update,
// two done, one whose settings did not hold.
TEST(Screenshot, StationWindow) {
    const char* dir = std::getenv("VELSA_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "VELSA_SCREENSHOT_DIR not set";
    std::string data = (std::filesystem::temp_directory_path() / "velsa-XXXXXX").string();
    ASSERT_NE(::mkdtemp(data.data()), nullptr);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    std::vector<std::unique_ptr<velsa::sim::VirtualController>> sims;
    for (int i = 0; i < 4; ++i) {
        velsa::sim::Options o;
        o.serial = 41001 + static_cast<std::uint32_t>(i);
        o.symlink = data + "/ttyACM" + std::to_string(i);
        if (i == 1) {
            o.versionText = "VelsaR2\n000.046\nApr 1 2020";
            o.faults.delay = 8ms;
        }
        if (i == 3)
            o.faults.keepsOldSettings = true;
        sims.push_back(std::make_unique<velsa::sim::VirtualController>(o));
        ASSERT_TRUE(sims.back()->start());
    }
    const std::string templateFile = data + "/dealer.txt";
    std::ofstream(templateFile, std::ios::binary) << "MicLevel=12\r\nAutoStart=24\r\n";
    velsa::platform::ScriptedDialogs boxes;
    velsa::ui::QtUiLoop loop;
    velsa::app::UiThreadDialogs marshalled(loop, boxes);
    velsa::platform::ScopedDialogs scoped(marshalled);
    velsa::app::station::StationOptions defaults;
    defaults.backupFolder = data + "/backups";
    TStationForm form(
        loop, nullptr, [] { return std::vector<velsa::platform::PortInfo>{}; }, nullptr, defaults);
    form.PortsEdit->setText(QString::fromStdString(data + "/ttyACM*"));
    form.TemplateEdit->setText(QString::fromStdString(templateFile));
    form.ReportEdit->setText(QString::fromStdString(data + "/station.csv"));
    form.FirmwareCheckBox->setChecked(true);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.StartButton->click();
    auto finished = [&] {
        int n = 0;
        for (int i = 0; i < form.PortsView->topLevelItemCount(); ++i)
            n += form.PortsView->topLevelItem(i)->text(4).isEmpty() ? 0 : 1;
        return n;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (finished() < 3)
                return false;
            for (int i = 0; i < form.PortsView->topLevelItemCount(); ++i) {
                const int percent = form.PortsView->topLevelItem(i)->text(3).remove(" %").toInt();
                if (percent >= 40)
                    return true;
            }
            return false;
        },
        60000));
    // The failed row chosen: its whole story under the table.
    for (int i = 0; i < form.PortsView->topLevelItemCount(); ++i) {
        if (form.PortsView->topLevelItem(i)->text(4).startsWith("ошибка"))
            form.PortsView->setCurrentItem(form.PortsView->topLevelItem(i));
    }
    QApplication::processEvents(); // the details' lines laid out
    EXPECT_TRUE(form.grab().save(QString::fromUtf8(dir) + "/station-linux.png"));
    form.layer().StartButtonClick();
    form.layer().StartButtonClick(); // the picture is taken: the update need not go on
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.layer().running(); }, 20000));
    std::filesystem::remove_all(data);
}

} // namespace
