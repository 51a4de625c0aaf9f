// The CAN monitor's comparison window: its controls, how a choice in its list reaches the monitor's
// rows (scrolled to, found bits drawn in their own colour) and how "Сделать сигналом" opens the
// monitor's signal form. The behaviour itself is tested in the layer's tests.
#include "tests/ui/qt/common/service_fixture.h"
#include "ui/qt/can/can_compare_form.h"
#include "ui/qt/can/can_hacker_form.h"
#include "ui/qt/can/can_views.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace velsa::testing {
namespace {

// BASE at rest; in ACTION 2C1 takes bits 0.3 and 0.2, and many identifiers come first, so that the
// row of 2C1 lies below the box's first screen.
std::string actionLog() {
    std::string text;
    char line[64];
    for (int i = 0; i < 40; ++i) {
        std::snprintf(line, sizeof line, "(2000.%06d) can0 %03X#00\n", i * 1000, 0x100 + i);
        text += line;
    }
    return text + "(2000.100000) can0 2C1#0C\n";
}
std::string baseLog() {
    std::string text;
    char line[64];
    for (int i = 0; i < 40; ++i) {
        std::snprintf(line, sizeof line, "(1000.%06d) can0 %03X#00\n", i * 1000, 0x100 + i);
        text += line;
    }
    return text + "(1000.100000) can0 2C1#00\n";
}

class CanCompareFormTest : public ServiceWindowTest {
protected:
    void SetUp() override {
        startController();
        base.write(baseLog());
        action.write(actionLog());
    }
    QTreeWidgetItem* item(const QString& text) {
        const auto found = compare().CompareList->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        EXPECT_EQ(found.size(), 1) << text.toStdString();
        return found.isEmpty() ? nullptr : found.front();
    }
    TCanCompareForm& compare() { return *form.compareForm(); }
    // Whether a found bit's bar is drawn under bit `bit` of byte `byte` in row `row` of the picture.
    bool barUnder(int row, int byte, int bit) {
        const QImage& picture = form.Panel1->picture();
        const int y = row * can::kCanRowHeight + can::CanRowText::kSeparatorY - 2 - form.Panel1->pictureTop();
        const int x = can::CanRowText::bitX(byte, bit) + 3;
        return y >= 0 && y < picture.height() && picture.pixelColor(x, y) == ui::kFoundBitColor;
    }

    TempFile base{"base.log"};
    TempFile action{"action.log"};
    TCanHackerForm form{ui, worker};
};

TEST_F(CanCompareFormTest, AChoiceMarksTheRowAndMakeSignalOpensTheSignalForm) {
    form.show();
    EXPECT_EQ(form.CompareButton->text(), "Сравнить…");
    EXPECT_EQ(form.CompareButton->objectName(), "CompareButton");
    EXPECT_FALSE(form.CompareButton->toolTip().isEmpty());
    EXPECT_LE(form.CompareButton->geometry().bottom(), form.Panel2->height());
    EXPECT_LE(form.CompareButton->geometry().right(), form.width());
    EXPECT_FALSE(form.CompareButton->geometry().intersects(form.ChartButton->geometry()));

    boxes.answerFile(base.path());
    boxes.answerFile(action.path());
    QTest::mouseClick(form.CompareButton, Qt::LeftButton);
    ASSERT_NE(form.compareForm(), nullptr);
    VELSA_WAIT_UNTIL(!compare().compare().running() && form.hacker().logOpen() && !form.hacker().logLoading(),
                     10000);
    EXPECT_TRUE(compare().isVisible());
    EXPECT_EQ(compare().objectName(), "CanCompareForm");
    EXPECT_EQ(compare().windowTitle(), "Сравнение");
    EXPECT_EQ(compare().CompareList->accessibleName(), "CompareList");
    EXPECT_EQ(compare().MakeSignalButton->objectName(), "MakeSignalButton");
    EXPECT_EQ(compare().MakeSignalButton->text(), "Сделать сигналом");
    EXPECT_EQ(compare().NoteLabel->objectName(), "NoteLabel");
    EXPECT_TRUE(compare().NoteLabel->text().startsWith("BASE: "));
    ASSERT_EQ(compare().CompareList->topLevelItemCount(), 3);
    EXPECT_EQ(compare().CompareList->topLevelItem(2)->text(0), "Изменились (1)");
    EXPECT_FALSE(compare().MakeSignalButton->isEnabled());

    // The range chosen: the table holds 2C1, scrolled to it, its two bits underlined in orange.
    QTreeWidgetItem* range = item("0.3–0.2 — 2 бита");
    ASSERT_NE(range, nullptr);
    compare().CompareList->setCurrentItem(range);
    const auto* row = form.hacker().monitor().Records.find(0x2C1, false);
    ASSERT_NE(row, nullptr);
    const int at = static_cast<int>(row - form.hacker().monitor().Records.records().data());
    QApplication::processEvents();
    const int top = form.ScrollBox1->verticalScrollBar()->value();
    EXPECT_GT(top, 0);
    EXPECT_LE(top, at * can::kCanRowHeight);
    EXPECT_GE(top + form.ScrollBox1->viewport()->height(), (at + 1) * can::kCanRowHeight);
    form.hacker().redraw();
    EXPECT_TRUE(barUnder(at, 0, 3));
    EXPECT_TRUE(barUnder(at, 0, 2));
    EXPECT_FALSE(barUnder(at, 0, 1));
    EXPECT_FALSE(barUnder(at, 0, 4));
    EXPECT_TRUE(compare().MakeSignalButton->isEnabled());

    // The monitor's signal form, filled from the range.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), "SignalForm");
        EXPECT_EQ(dialog->findChild<QLineEdit*>("StartEdit")->text(), "2");
        EXPECT_EQ(dialog->findChild<QLineEdit*>("LengthEdit")->text(), "2");
        dialog->findChild<QLineEdit*>("NameEdit")->setText("DoorOpen");
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(compare().MakeSignalButton, Qt::LeftButton);
    const auto* db = form.hacker().dbc().database();
    ASSERT_NE(db, nullptr);
    ASSERT_NE(db->find(0x2C1, false), nullptr);
    EXPECT_NE(db->find(0x2C1, false)->findSignal("DoorOpen"), nullptr);

    // The window closed: the marks go.
    compare().close();
    EXPECT_FALSE(compare().isVisible());
    form.hacker().redraw();
    EXPECT_FALSE(barUnder(at, 0, 3));
    EXPECT_TRUE(boxes.shown().empty());

    // Closing the monitor closes its comparison with it.
    compare().showWindow();
    EXPECT_TRUE(compare().isVisible());
    form.close();
    EXPECT_FALSE(compare().isVisible());
}

} // namespace
} // namespace velsa::testing
