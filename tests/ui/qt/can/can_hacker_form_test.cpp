// The CAN monitor's window against the virtual controller in CAN adapter mode: its controls, how
// its clicks reach the monitor and what it shows of it. The behaviour itself is tested in the
// window layer's tests.
#include "tests/ui/qt/common/service_fixture.h"
#include "ui/qt/can/can_chart_form.h"
#include "ui/qt/can/can_compare_form.h"
#include "ui/qt/can/can_hacker_form.h"
#include "ui/qt/can/can_views.h"
#include "ui/qt/console/diagnostic_chart_view.h"
#include "ui/qt/console/diagnostic_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>

#include "sim/can_log.h"

namespace velsa::testing {
namespace {

using namespace std::chrono_literals;

std::string logLine(int ms, int id, const std::string& data) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(1000.%06d) can0 %03X#", ms * 1000, id);
    return buf + data + "\n";
}

class CanHackerFormTest : public ServiceWindowTest {
protected:
    // The controller relays `log` (candump text) as fast as the port takes it, or at its own pace.
    void startWithLog(const std::string& text, sim::Faults faults = {}, bool realTime = false) {
        log.write(text);
        sim::Options o;
        o.can = {.logFile = log.path(), .realTime = realTime};
        o.faults = faults;
        startController(o);
    }

    const can::CanMonitor& monitor() { return form.hacker().monitor(); }
    // A click on the button, and the exchange it starts seen to its end.
    void clickPortButton() {
        QTest::mouseClick(form.PortButton, Qt::LeftButton);
        VELSA_WAIT_UNTIL(!form.hacker().busy(), 5000);
    }

    TempFile log{"input.log"};
    TCanHackerForm form{ui, worker};
};

TEST_F(CanHackerFormTest, LayoutAndTexts) {
    startController();
    form.show();
    EXPECT_EQ(form.objectName(), "CanHackerForm");
    EXPECT_EQ(form.windowTitle(), "CanHacker");
    EXPECT_EQ(form.size(), QSize(753, 665)) << "wider by the timing column, taller by the log and DBC rows";
    EXPECT_EQ(form.PortButton->text(), "Open CAN");
    EXPECT_EQ(form.PortButton->geometry(), QRect(192, 10, 137, 25));
    EXPECT_EQ(form.BitCheckBox->text(), "Bit filter");
    EXPECT_EQ(form.ByteCheckBox->text(), "Byte fiter");
    EXPECT_EQ(form.CaptureBox->text(), "CaptureBox");
    EXPECT_EQ(form.RecordBox->text(), "Record…");
    EXPECT_FALSE(form.RecordBox->toolTip().isEmpty());
    EXPECT_EQ(form.BitCheckBox->pos(), QPoint(408, 10));
    EXPECT_GE(form.BitCheckBox->width(), form.BitCheckBox->sizeHint().width()) << "the caption fits";
    for (auto* label : {form.MessageCounterLabel, form.UnicumCounterLabel, form.CounterLabel})
        EXPECT_EQ(label->text(), "0") << label->objectName().toStdString();
    EXPECT_EQ(form.Panel2->height(), 160) << "rows for logs, the channel and position, and DBC files";
    EXPECT_EQ(form.LogButton->text(), "Открыть лог…");
    EXPECT_EQ(form.PlayButton->text(), "Пуск");
    EXPECT_EQ(form.StepButton->text(), "Шаг");
    EXPECT_EQ(form.RewindButton->text(), "В начало");
    EXPECT_EQ(form.ResetButton->text(), "Сбросить");
    EXPECT_FALSE(form.PlayButton->isEnabled()) << "no log yet";
    ASSERT_EQ(form.PlaySpeedList->count(), 4);
    EXPECT_EQ(form.PlaySpeedList->itemText(3), "максимум");
    EXPECT_EQ(form.FadeList->currentText(), "бледнеют через 3 с");
    EXPECT_FALSE(form.FadeList->toolTip().isEmpty());
    for (QWidget* w : std::initializer_list<QWidget*>{
             form.LogButton, form.PlayButton, form.PlaySpeedList, form.StepButton, form.RewindButton,
             form.ResetButton, form.FadeList, form.ChannelList, form.PositionLabel, form.LogNoteLabel}) {
        EXPECT_FALSE(w->objectName().isEmpty());
        EXPECT_LE(w->geometry().bottom(), form.Panel2->height()) << w->objectName().toStdString();
    }
    ASSERT_EQ(form.SpeedList->count(), 9);
    EXPECT_EQ(form.SpeedList->currentText(), "500");
    EXPECT_EQ(form.SpeedList->itemText(8), "1000");
    EXPECT_FALSE(form.ChannelList->isEnabled()) << "no log yet";
    for (QWidget* w :
         std::initializer_list<QWidget*>{form.SpeedList, form.ChannelList, form.Panel1, form.ScrollBox1})
        EXPECT_EQ(w->accessibleName(), w->objectName());
    EXPECT_FALSE(form.hacker().readerActive());
}

TEST_F(CanHackerFormTest, OpensCountsAndCloses) {
    std::string text;
    // Three identifiers, the middle one arriving last.
    for (int i = 0; i < 300; ++i)
        text += logLine(i, i % 2 ? 0x300 : 0x100, "00" + std::string(i % 4 < 2 ? "00" : "01"));
    text += logLine(300, 0x200, "AA");
    startWithLog(text);
    form.show();
    form.SpeedList->setCurrentIndex(4);
    QTest::mouseClick(form.PortButton, Qt::LeftButton);
    // While the exchange runs on the worker the window answers, with the button off and a wait cursor.
    EXPECT_FALSE(form.PortButton->isEnabled());
    EXPECT_EQ(form.PortButton->text(), "Open CAN");
    EXPECT_TRUE(waitCursorShown());
    VELSA_WAIT_EQ(form.PortButton->text(), QString("V1013 vSTM32 Close"), 5000);
    EXPECT_TRUE(form.PortButton->isEnabled());
    EXPECT_FALSE(waitCursorShown());
    EXPECT_EQ(sim->canCommands(), (std::vector<std::string>{"V", "V", "v", "S4", "O"}));

    VELSA_WAIT_EQ(form.MessageCounterLabel->text(), QString("301"), 5000);
    VELSA_WAIT_EQ(form.UnicumCounterLabel->text(), QString("3"), 2000);
    EXPECT_EQ(form.CounterLabel->text(), "0") << "no filter: the counter label keeps its text";
    VELSA_WAIT_EQ(form.Panel1->height(), 3 * 36, 2000);

    clickPortButton();
    EXPECT_EQ(form.PortButton->text(), "Open CAN");
    EXPECT_FALSE(form.hacker().readerActive());
    EXPECT_FALSE(portOpen());
    ASSERT_TRUE(sim->waitFor([&] { return !sim->canChannelOpen(); }, 2000ms));
    EXPECT_EQ(sim->canCommands().back(), "C");
}

TEST_F(CanHackerFormTest, ClosingTheWindowClosesTheChannelFirst) {
    sim::Options o;
    o.can.realTime = true; // the built-in pattern
    startController(o);
    form.show();
    clickPortButton();
    ASSERT_TRUE(form.hacker().readerActive());
    VELSA_WAIT_UNTIL(monitor().MessageCounter > 3, 5000);
    form.close();
    VELSA_WAIT_UNTIL(!form.isVisible(), 5000);
    EXPECT_FALSE(form.hacker().readerActive());
    EXPECT_EQ(form.PortButton->text(), "Open CAN");
    EXPECT_FALSE(waitCursorShown());
    EXPECT_FALSE(portOpen());
}

TEST_F(CanHackerFormTest, BoxClicksReachTheMonitorAndItsChangesShow) {
    startController();
    form.show();
    form.CaptureBox->setChecked(true);
    EXPECT_TRUE(monitor().capture);
    EXPECT_EQ(form.Panel1->height(), 1116) << "the capture list at once";
    QTest::mouseClick(form.BitCheckBox, Qt::LeftButton);
    EXPECT_TRUE(monitor().bitFilter);
    EXPECT_FALSE(form.CaptureBox->isChecked());
    EXPECT_FALSE(form.CaptureBox->isEnabled());
    EXPECT_FALSE(monitor().capture);
    form.ByteCheckBox->setChecked(true);
    form.BitCheckBox->setChecked(false);
    EXPECT_FALSE(form.CaptureBox->isEnabled()) << "the byte filter is still on";
    form.ByteCheckBox->setChecked(false);
    EXPECT_TRUE(form.CaptureBox->isEnabled());
    EXPECT_FALSE(form.CaptureBox->isChecked());
    EXPECT_EQ(monitor().mode(), can::FilterMode::None);
}

TEST_F(CanHackerFormTest, CaptureShowsTheLastThirtyChanges) {
    std::string text = logLine(0, 0x100, "00");
    for (int i = 1; i <= 40; ++i) {
        char data[4];
        std::snprintf(data, sizeof data, "%02X", i);
        text += logLine(i, 0x100, data);
    }
    startWithLog(text);
    form.show();
    form.CaptureBox->setChecked(true);
    clickPortButton();
    VELSA_WAIT_EQ(monitor().MessageCounter, 41, 5000);
    VELSA_WAIT_EQ(monitor().Captured.size(), 30u, 2000);
    EXPECT_EQ(form.Panel1->height(), 1116);
    form.CaptureBox->setChecked(false);
    VELSA_WAIT_EQ(form.Panel1->height(), 36, 2000);
    clickPortButton();
}

TEST_F(CanHackerFormTest, RecordAsksForAFileOwnedByTheWindow) {
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += logLine(i, 0x100 + i % 7, "0102");
    startWithLog(text);
    TempFile out("record.log");
    form.show();
    // Cancelled: the box goes off again without a box.
    boxes.answerFile(std::nullopt);
    QTest::mouseClick(form.RecordBox, Qt::LeftButton);
    EXPECT_FALSE(form.RecordBox->isChecked());
    ASSERT_EQ(boxes.filesAsked().size(), 1u);
    EXPECT_TRUE(boxes.filesAsked()[0].save);
    EXPECT_EQ(boxes.filesAsked()[0].owner, static_cast<const void*>(&form));
    EXPECT_TRUE(boxes.shown().empty());

    boxes.answerFile(out.path());
    QTest::mouseClick(form.RecordBox, Qt::LeftButton);
    EXPECT_TRUE(form.RecordBox->isChecked());
    clickPortButton();
    VELSA_WAIT_EQ(monitor().MessageCounter, 50, 5000);
    // Closing the channel closes the file.
    clickPortButton();
    EXPECT_FALSE(form.RecordBox->isChecked());
    const auto frames = sim::loadCandumpLog(out.path());
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->size(), 50u);
}

// A drive of both kinds of identifiers, 10 s: some send throughout, some stop after 2 s.
std::string deskLog() {
    std::string text;
    struct Source {
        std::uint32_t id;
        bool extended;
        int periodMs;
        int untilMs;
    };
    const Source sources[] = {{0x0A0, false, 10, 10000},      {0x1F4, false, 20, 10000},
                              {0x2C1, false, 100, 2000},      {0x3E8, false, 50, 10000},
                              {0x18DAF110, true, 100, 10000}, {0x18DB33F1, true, 500, 2000},
                              {0x0CF00400, true, 20, 10000}};
    for (int ms = 0; ms <= 10000; ++ms) {
        for (const Source& s : sources) {
            if (ms % s.periodMs != 0 || ms > s.untilMs)
                continue;
            char line[96];
            const int counter = (ms / s.periodMs) & 0xFF;
            std::snprintf(line, sizeof line,
                          s.extended ? "(%d.%06d) can0 %08X#%02X40%02X00\n"
                                     : "(%d.%06d) can0 %03X#%02X4%d0011223344\n",
                          1700000000 + ms / 1000, ms % 1000 * 1000, s.id, counter, ms > 5000 ? 1 : 0);
            text += line;
        }
    }
    return text;
}

TEST_F(CanHackerFormTest, ALogPlaysWithItsControlsAndSilentRowsFade) {
    startController();
    log.write(deskLog());
    form.show();
    boxes.answerFile(log.path());
    QTest::mouseClick(form.LogButton, Qt::LeftButton);
    ASSERT_EQ(boxes.filesAsked().size(), 1u);
    EXPECT_EQ(boxes.filesAsked()[0].owner, static_cast<const void*>(&form));
    VELSA_WAIT_UNTIL(form.hacker().logOpen(), 5000);
    EXPECT_TRUE(form.PlayButton->isEnabled());
    EXPECT_TRUE(form.PositionLabel->text().startsWith("кадр 0 из "));
    QTest::mouseClick(form.StepButton, Qt::LeftButton);
    EXPECT_TRUE(form.PositionLabel->text().startsWith("кадр 1 из "))
        << form.PositionLabel->text().toStdString();
    form.PlaySpeedList->setCurrentIndex(3);
    emit form.PlaySpeedList->activated(3);
    QTest::mouseClick(form.PlayButton, Qt::LeftButton);
    VELSA_WAIT_UNTIL(!form.hacker().playing(), 10000);
    form.hacker().Timer2Timer();
    const auto& rows = monitor().Records.records();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_TRUE(rows[4].extended) << "29-bit rows after the 11-bit ones";
    // 0x2C1 (row 2) went silent at 2 s of the log's 10: drawn faded, without a dark pixel; the
    // row above keeps its black text.
    const QImage& picture = form.Panel1->picture();
    ASSERT_GE(picture.height(), 4 * 36);
    auto darkest = [&](int row) {
        int least = 255;
        for (int y = row * 36; y < row * 36 + 30; ++y) {
            for (int x = 0; x < picture.width(); ++x)
                least = std::min(least, qGray(picture.pixel(x, y)));
        }
        return least;
    };
    EXPECT_GT(darkest(2), 0x80);
    EXPECT_LT(darkest(1), 0x40);
    // The timing column: 0x0A0 sent every 10 ms.
    EXPECT_DOUBLE_EQ(form.hacker().rowTiming()[0].periodMs, 10.0);
    QTest::mouseClick(form.ResetButton, Qt::LeftButton);
    EXPECT_EQ(form.hacker().rowTiming()[2].count, 0u);
    EXPECT_LT(darkest(2), 0x40) << "reset: nothing faded";
    QTest::mouseClick(form.RewindButton, Qt::LeftButton);
    EXPECT_TRUE(form.PositionLabel->text().startsWith("кадр 0 из "));
    VELSA_WAIT_EQ(form.UnicumCounterLabel->text(), QString("0"), 2000);
}

TEST_F(CanHackerFormTest, ALogOfTwoBusesPlaysTheChannelChosen) {
    startController();
    log.write("(1000.000000) vcan0 100#01\n(1000.001000) vcan1 18DAF110#02\n(1000.002000) vcan0 100#03\n");
    form.show();
    boxes.answerFile(log.path());
    QTest::mouseClick(form.LogButton, Qt::LeftButton);
    VELSA_WAIT_UNTIL(form.hacker().logOpen(), 5000);
    ASSERT_EQ(form.ChannelList->count(), 3);
    EXPECT_EQ(form.ChannelList->currentText(), "vcan0");
    EXPECT_TRUE(form.ChannelList->isEnabled());
    EXPECT_FALSE(form.ChannelList->toolTip().isEmpty());
    form.hacker().PlaySpeedListChange(3);
    QTest::mouseClick(form.PlayButton, Qt::LeftButton);
    VELSA_WAIT_UNTIL(!form.hacker().playing(), 5000);
    EXPECT_EQ(monitor().MessageCounter, 2);
    form.ChannelList->setCurrentIndex(1);
    emit form.ChannelList->activated(1);
    EXPECT_EQ(monitor().MessageCounter, 1);
    ASSERT_EQ(monitor().Records.size(), 1u);
    EXPECT_TRUE(monitor().Records.records()[0].extended);
    EXPECT_TRUE(form.PositionLabel->text().endsWith("candump, vcan1 из 2"))
        << form.PositionLabel->text().toStdString();
}

// Pictures of both service windows in a working state, saved when VELSA_SCREENSHOT_DIR is set.
// A short drive of a test car: doors, engine and two identifiers body.dbc does not describe.
std::string carLog() {
    std::string text;
    for (int i = 0; i < 60; ++i) {
        char engine[32];
        std::snprintf(engine, sizeof engine, "%04X%02X00000001", 3200 + 40 * i, 0x20 + i % 8);
        text += logLine(i * 10, 0x420, engine);
        text += logLine(i * 10 + 1, 0x2C1, i < 30 ? "0001F4" : "0802FA");
        text += logLine(i * 10 + 2, 0x123, i % 2 ? "55AA" : "55AB");
        text += logLine(i * 10 + 3, 0x3E8, "0102030405060708");
    }
    return text;
}

TEST_F(CanHackerFormTest, DbcControlsNotesAndMarkedBits) {
    startWithLog(carLog());
    form.show();
    for (auto* b : {form.DbcButton, form.SaveDbcButton, form.SkeletonButton})
        EXPECT_FALSE(b->toolTip().isEmpty()) << b->objectName().toStdString();
    EXPECT_EQ(form.DbcButton->text(), QString::fromUtf8("DBC…"));
    EXPECT_EQ(form.HideKnownBox->objectName(), "HideKnownBox");
    EXPECT_EQ(form.HideKnownBox->text(), QString::fromUtf8("Скрыть известные биты"));
    boxes.answerFile(std::string(VELSA_DBC_DATA_DIR) + "/body.dbc");
    QTest::mouseClick(form.DbcButton, Qt::LeftButton);
    ASSERT_NE(form.hacker().dbc().database(), nullptr);
    form.HideKnownBox->setChecked(true);
    clickPortButton();
    VELSA_WAIT_EQ(monitor().MessageCounter, 240, 5000);
    clickPortButton();
    form.hacker().Timer2Timer();
    // The rows the DBC knows show their names beside the bytes; the window made room for them.
    EXPECT_GE(form.width(), 1000);
    const QImage& picture = form.Panel1->picture();
    auto inked = [&](int row) {
        for (int y = row * 36; y < row * 36 + 30 && y < picture.height(); ++y) {
            for (int x = app::rowNoteX(3); x < app::kRowNoteX + 100 && x < picture.width(); ++x) {
                if (picture.pixelColor(x, y) != form.Panel1->palette().color(QPalette::Window))
                    return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(inked(0)) << "0x123 is not in the file";
    EXPECT_TRUE(inked(1)) << "0x2C1: Doors";
    EXPECT_TRUE(inked(3)) << "0x420: Engine";

    // Dragging over bits 4 to 6 of byte 1 in the row of 0x3E8 opens the signal form.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), "SignalForm");
        auto* name = dialog->findChild<QLineEdit*>("NameEdit");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(dialog->findChild<QLineEdit*>("StartEdit")->text(), "12");
        EXPECT_EQ(dialog->findChild<QLineEdit*>("LengthEdit")->text(), "3");
        name->setText("Mode");
        static_cast<QDialog*>(dialog)->accept();
    });
    const int y = 2 * 36 + can::CanRowText::kBitsY + 4;
    QTest::mousePress(form.Panel1, Qt::LeftButton, {}, QPoint(can::CanRowText::bitX(1, 6) + 3, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(can::CanRowText::bitX(1, 4) + 3, y),
                     form.Panel1->mapToGlobal(QPointF(0, 0)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.Panel1, &move);
    QTest::mouseRelease(form.Panel1, Qt::LeftButton, {}, QPoint(can::CanRowText::bitX(1, 4) + 3, y));
    const auto* db = form.hacker().dbc().database();
    ASSERT_NE(db->find(0x3E8, false), nullptr);
    const auto* mode = db->find(0x3E8, false)->findSignal("Mode");
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->start, 12u);
    EXPECT_EQ(mode->length, 3u);
}

// A file with doubtful statements opens, and its box, owned by the window, lists them.
TEST_F(CanHackerFormTest, ADbcWithDoubtfulStatementsOpensWithItsBox) {
    form.show();
    const std::string file = std::string(VELSA_DBC_DATA_DIR) + "/warn-mux-mark.dbc";
    boxes.answerFile(file);
    QTest::mouseClick(form.DbcButton, Qt::LeftButton);
    ASSERT_NE(form.hacker().dbc().database(), nullptr);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].owner, static_cast<const void*>(&form));
    EXPECT_EQ(boxes.shown()[0].text.rfind("Файл DBC открыт: " + file, 0), 0u) << boxes.shown()[0].text;
    EXPECT_NE(boxes.shown()[0].text.find("\nстрока 15: a multiplexer mark"), std::string::npos);
}

class Screenshot : public CanHackerFormTest {};

TEST_F(Screenshot, CanMonitorWithADbc) {
    const char* dir = std::getenv("VELSA_SCREENSHOT_DIR");
    startWithLog(carLog(), {}, true); // at the car's pace, so the rows have their periods
    form.show();
    boxes.answerFile(std::string(VELSA_DBC_DATA_DIR) + "/body.dbc");
    QTest::mouseClick(form.DbcButton, Qt::LeftButton);
    form.BitCheckBox->setChecked(true);
    form.HideKnownBox->setChecked(true);
    clickPortButton();
    VELSA_WAIT_UNTIL(monitor().MessageCounter >= 240, 5000);
    clickPortButton();
    form.hacker().Timer2Timer();
    QApplication::processEvents();
    form.hacker().redraw();
    if (dir) {
        EXPECT_TRUE(form.grab().save(QString::fromLocal8Bit(dir) + "/can-monitor-dbc.png"));
    }
}

TEST_F(Screenshot, ServiceWindows) {
    // The shared data beside the sources, or where VELSA_CAN_DATA_DIR says (a worktree elsewhere).
    const char* dataDir = std::getenv("VELSA_CAN_DATA_DIR");
    const std::filesystem::path data =
        std::filesystem::path(dataDir ? dataDir : VELSA_CAN_DATA_DIR) / "durango-dooropen.log";
    std::string text;
    if (std::filesystem::exists(data)) {
        std::ifstream in(data);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        for (int i = 0; i < 400; ++i)
            text += logLine(i, 0x100 + 0x40 * (i % 11), i % 2 ? "0011223344556677" : "00112233445566F7");
    }
    const char* dir = std::getenv("VELSA_SCREENSHOT_DIR");
    auto save = [&](QWidget& w, const char* name) {
        if (dir) {
            // Let the scroll box take the panel's new height first.
            QApplication::processEvents();
            EXPECT_TRUE(w.grab().save(QString::fromLocal8Bit(dir) + "/" + name)) << name;
        }
    };

    // The table after the whole log, with the bit filter on so that new changes stand out.
    startWithLog(text);
    form.show();
    form.BitCheckBox->setChecked(true);
    clickPortButton();
    const int lines =
        static_cast<int>(sim::loadCandumpLog(log.path()).value_or(std::vector<sim::CanFrame>{}).size());
    VELSA_WAIT_EQ(monitor().MessageCounter, lines, 10000) << monitor().MessageCounter << " of " << lines;
    clickPortButton();
    form.hacker().Timer2Timer();
    EXPECT_EQ(form.UnicumCounterLabel->text(), QString::number(monitor().Records.size()));
    EXPECT_GT(form.Panel1->picture().height(), 36 * 10) << "the visible rows are drawn";
    save(form, "can-monitor.png");

    // The capture list of the last changes; showing the window again restores the full masks.
    form.close();
    VELSA_WAIT_UNTIL(!form.isVisible(), 5000);
    form.BitCheckBox->setChecked(false);
    form.CaptureBox->setChecked(true);
    startWithLog(text);
    form.show();
    clickPortButton();
    VELSA_WAIT_EQ(monitor().MessageCounter, lines, 10000) << monitor().MessageCounter << " of " << lines;
    clickPortButton();
    form.hacker().Timer2Timer();
    EXPECT_EQ(monitor().Captured.size(), 30u);
    save(form, "can-capture.png");
    form.close();
    VELSA_WAIT_UNTIL(!form.isVisible(), 5000);

    // A drive from a log at the desk: both kinds of identifiers, counts and periods, silent ones
    // faded, the position in the log.
    startController();
    log.write(deskLog());
    form.show();
    form.CaptureBox->setChecked(false);
    form.hacker().openLog(log.path());
    VELSA_WAIT_UNTIL(form.hacker().logOpen(), 5000);
    form.hacker().PlaySpeedListChange(3);
    form.PlaySpeedList->setCurrentIndex(3);
    QTest::mouseClick(form.PlayButton, Qt::LeftButton);
    VELSA_WAIT_UNTIL(!form.hacker().playing(), 10000);
    form.hacker().Timer2Timer();
    save(form, "can-log.png");
    form.close();
    VELSA_WAIT_UNTIL(!form.isVisible(), 5000);

    startController();
    TDiagnosticForm diag(ui, worker);
    diag.show();
    VELSA_WAIT_UNTIL(diag.Memo1->toPlainText().startsWith("Poll: "), 5000);
    save(diag, "diagnostic.png");
    diag.close();
    VELSA_WAIT_UNTIL(!diag.isVisible(), 5000);
}

// A PCAN-View trace of two buses playing: the body bus chosen, its format and channel named.
TEST_F(Screenshot, CanMonitorPlaysATrace) {
    const char* dir = std::getenv("VELSA_SCREENSHOT_DIR");
    std::string text = ";$FILEVERSION=2.1\r\n;$STARTTIME=46370.5\r\n;$COLUMNS=N,O,T,B,I,d,R,L,D\r\n";
    int n = 0;
    const auto frame = [&](int ms, int bus, const char* id, const std::vector<int>& bytes) {
        char line[160];
        int at = std::snprintf(line, sizeof line, "%7d %13.3f DT %d %9s Rx - %2zu   ", ++n, ms / 1.0, bus, id,
                               bytes.size());
        for (const int b : bytes)
            at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), " %02X", b);
        text += line;
        text += "\r\n";
    };
    for (int i = 0; i < 200; ++i) {
        frame(i * 10, 1, "0420", {(3200 + 40 * i) >> 8, (3200 + 40 * i) & 0xFF, 0x20 + i % 8, 0, 0, 0, 0, 1});
        frame(i * 10 + 1, 1, "02C1", i < 120 ? std::vector<int>{0, 1, 0xF4} : std::vector<int>{8, 2, 0xFA});
        frame(i * 10 + 2, 2, "18DAF110", {0x02, 0x10, i % 2 ? 0x03 : 0x01});
        if (i % 5 == 0)
            frame(i * 10 + 3, 1, "03E8", {1, 2, 3, 4, 5, 6, 7, 8});
        frame(i * 10 + 4, 2, "0123", {0x55, i % 2 ? 0xAA : 0xAB});
    }
    TempFile trace{"drive.trc"};
    trace.write(text);
    startController();
    form.show();
    form.hacker().openLog(trace.path());
    VELSA_WAIT_UNTIL(form.hacker().logOpen(), 5000);
    EXPECT_EQ(form.ChannelList->currentText(), "can0");
    // Played up to the moment the body frame changed.
    form.hacker().seekLog(form.hacker().player().log().firstTimeUs() + 1'500'000);
    form.hacker().Timer2Timer();
    EXPECT_TRUE(form.PositionLabel->text().endsWith("PCAN-View, can0 из 2"))
        << form.PositionLabel->text().toStdString();
    EXPECT_EQ(monitor().Records.size(), 3u) << "the body bus alone";
    if (dir) {
        QApplication::processEvents();
        EXPECT_TRUE(form.grab().save(QString::fromLocal8Bit(dir) + "/can-trace.png"));
    }
}

// The console's chart after a minute against the simulator's car (cranked twice at double speed),
// with the pointer over it. A minute of polls: only when pictures are asked for.
TEST_F(Screenshot, DiagnosticChart) {
    const char* dir = std::getenv("VELSA_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "pictures only";
    sim::Options o;
    o.diagSpeed = 2;
    startController(o);
    TDiagnosticForm diag(ui, worker);
    diag.show();
    VELSA_WAIT_UNTIL(diag.FieldList->topLevelItemCount() >= 6, 5000);
    for (QTreeWidgetItem* item : diag.FieldList->findItems("Ignition", Qt::MatchExactly, 0))
        item->setCheckState(0, Qt::Checked);
    VELSA_WAIT_UNTIL(diag.console().polls() >= 118, 90000);
    const QPoint at(diag.Chart->width() * 7 / 10, diag.Chart->height() / 2);
    QTest::mouseMove(diag.Chart, at);
    VELSA_WAIT_UNTIL(diag.Chart->readout().shown, 2000);
    QApplication::processEvents();
    EXPECT_TRUE(diag.grab().save(QString::fromLocal8Bit(dir) + "/diagnostic-chart.png"));
    diag.close();
    VELSA_WAIT_UNTIL(!diag.isVisible(), 5000);
}

// The chart of bytes marked without a DBC, the player half-way, the pointer over the chart.
TEST_F(Screenshot, CanChart) {
    const char* dir = std::getenv("VELSA_SCREENSHOT_DIR");
    const char* dataDir = std::getenv("VELSA_CAN_DATA_DIR");
    const std::string durango = std::string(dataDir ? dataDir : VELSA_CAN_DATA_DIR) + "/durango-dooropen.log";
    startController();
    form.show();
    form.hacker().openLog(std::filesystem::exists(durango) ? durango
                                                           : std::string(VELSA_DBC_DATA_DIR) + "/car.log");
    VELSA_WAIT_UNTIL(form.hacker().logOpen() && !form.hacker().logLoading(), 10000);
    QTest::mouseClick(form.ChartButton, Qt::LeftButton);
    ASSERT_NE(form.chartForm(), nullptr);
    TCanChartForm& chart = *form.chartForm();
    // Bytes of the car's traffic that change while the door opens, marked without a DBC.
    chart.chart().addBitRange(0x214, false, 8, 8, can::dbc::ByteOrder::Intel, false);
    chart.chart().addBitRange(0x2EA, false, 32, 8, can::dbc::ByteOrder::Intel, false);
    chart.chart().addBitRange(0x23B, false, 15, 16, can::dbc::ByteOrder::Motorola, false);
    VELSA_WAIT_UNTIL(!chart.chart().loading(), 5000);
    form.hacker().seekLog(form.hacker().player().log().firstTimeUs() + 1'200'000);
    chart.chart().tick();
    QTest::mouseMove(chart.Chart, QPoint(chart.Chart->width() * 2 / 3, chart.Chart->height() / 2));
    QApplication::processEvents();
    if (dir) {
        EXPECT_TRUE(chart.grab().save(QString::fromLocal8Bit(dir) + "/can-chart.png"));
    }
}

// The comparison of the car's first second at rest with the whole log (the door opened), the door's
// first found range chosen: the monitor scrolled to its row with the bits underlined, beside the
// comparison window.
TEST_F(Screenshot, CanCompare) {
    const char* dir = std::getenv("VELSA_SCREENSHOT_DIR");
    const char* dataDir = std::getenv("VELSA_CAN_DATA_DIR");
    const std::string durango = std::string(dataDir ? dataDir : VELSA_CAN_DATA_DIR) + "/durango-dooropen.log";
    if (!std::filesystem::exists(durango))
        GTEST_SKIP() << durango << " is missing (VELSA_CAN_DATA_DIR names the shared data)";
    std::ifstream in(durango);
    std::string line, rest;
    double first = -1;
    while (std::getline(in, line)) {
        const double t = std::stod(line.substr(1));
        if (first < 0)
            first = t;
        if (t >= first + 1.0)
            break;
        rest += line + "\n";
    }
    // Named as a person would name it: the note shows the name.
    const auto folder =
        std::filesystem::temp_directory_path() / ("velsa-compare-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string base = (folder / "durango-rest.log").string();
    std::ofstream(base, std::ios::binary) << rest;
    startController();
    form.show();
    boxes.answerFile(base);
    boxes.answerFile(durango);
    QTest::mouseClick(form.CompareButton, Qt::LeftButton);
    ASSERT_NE(form.compareForm(), nullptr);
    TCanCompareForm& compare = *form.compareForm();
    VELSA_WAIT_UNTIL(!compare.compare().running() && form.hacker().logOpen() && !form.hacker().logLoading(),
                     10000);
    const auto found = compare.CompareList->findItems("3AC", Qt::MatchStartsWith | Qt::MatchRecursive);
    ASSERT_FALSE(found.isEmpty());
    ASSERT_GT(found.front()->childCount(), 0);
    compare.CompareList->setCurrentItem(found.front()->child(0));
    compare.CompareList->scrollToItem(found.front()->child(0));
    // On past the door's opening: the found bits are ones now.
    form.hacker().seekLog(form.hacker().player().log().firstTimeUs() + 1'300'000);
    form.hacker().Timer2Timer();
    QApplication::processEvents();
    form.hacker().redraw();
    EXPECT_TRUE(boxes.shown().empty());
    if (dir) {
        const QPixmap monitor = form.grab();
        const QPixmap list = compare.grab();
        QImage both(monitor.width() + 8 + list.width(), std::max(monitor.height(), list.height()),
                    QImage::Format_RGB32);
        both.fill(QColor(0x60, 0x60, 0x60));
        QPainter painter(&both);
        painter.drawPixmap(0, 0, monitor);
        painter.drawPixmap(monitor.width() + 8, 0, list);
        painter.end();
        EXPECT_TRUE(both.save(QString::fromLocal8Bit(dir) + "/can-compare.png"));
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace velsa::testing
