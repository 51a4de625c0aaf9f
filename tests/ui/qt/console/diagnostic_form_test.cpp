// The diagnostic console's window against the virtual controller: its controls, what it shows of
// the console's polls, and how its keys and close button reach the console.
#include "tests/ui/qt/common/service_fixture.h"
#include "ui/qt/console/diagnostic_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

#include "ui/qt/console/diagnostic_chart_view.h"

namespace velsa::testing {
namespace {

using namespace std::chrono_literals;

class DiagnosticFormTest : public ServiceWindowTest {
protected:
    TDiagnosticForm form{ui, worker};
};

TEST_F(DiagnosticFormTest, LayoutAndDesignTimeTexts) {
    EXPECT_EQ(form.objectName(), "DiagnosticForm");
    EXPECT_EQ(form.windowTitle(), "DiagnosticForm");
    // The chart's side widens the window to the right; the original controls keep their places.
    EXPECT_EQ(form.height(), 481);
    EXPECT_GT(form.width(), 408 + 400);
    EXPECT_EQ(form.pos(), QPoint(0, 0));
    EXPECT_EQ(form.Memo1->toPlainText(), "Memo1");
    EXPECT_EQ(form.Memo1->geometry(), QRect(0, 96, 408, 385));
    EXPECT_EQ(form.Memo1->accessibleName(), "Memo1");
    for (auto* label : {form.Label1, form.Label2, form.Label3})
        EXPECT_EQ(label->text(), label->objectName());
    EXPECT_EQ(form.Label2->pos(), QPoint(104, 27));
    EXPECT_FALSE(form.console().shown()) << "no polling before the window is shown";
    for (QWidget* w : std::initializer_list<QWidget*>{form.FieldList, form.RangeBox, form.Chart})
        EXPECT_EQ(w->accessibleName(), w->objectName());
    EXPECT_EQ(form.RecordBox->objectName(), "RecordBox");
    EXPECT_EQ(form.RecordBox->text(), "Запись…");
    EXPECT_EQ(form.RangeBox->count(), 3);
}

TEST_F(DiagnosticFormTest, TheChartDrawsTheTickedFieldsAndTheControlsReachTheConsole) {
    startController();
    form.show();
    EXPECT_EQ(form.Memo1->geometry(), QRect(0, 96, 408, 385)) << "shown, the memo keeps its place";
    VELSA_WAIT_UNTIL(form.console().polls() >= 4, 5000);
    ASSERT_GE(form.FieldList->topLevelItemCount(), 8);
    QTreeWidgetItem* supply = form.FieldList->findItems("Supply", Qt::MatchExactly, 0).value(0);
    ASSERT_TRUE(supply);
    EXPECT_EQ(supply->checkState(0), Qt::Checked);
    EXPECT_TRUE(supply->text(1).endsWith(" V")) << supply->text(1).toStdString();

    // The supply's line is drawn in its colour; unticked, it goes.
    const int row = form.FieldList->indexOfTopLevelItem(supply);
    const auto c = velsa::app::fieldColour(static_cast<std::size_t>(row));
    auto drawn = [&] {
        const QImage image = form.Chart->grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == QColor(c.r, c.g, c.b))
                    return true;
        return false;
    };
    EXPECT_TRUE(drawn());
    supply->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(drawn());
    const auto ticked = form.console().tickedFields();
    EXPECT_EQ(std::count(ticked.begin(), ticked.end(), static_cast<std::size_t>(row)), 0);

    // The pointer over the newest poll: the readout; off the chart: gone.
    const auto& last = form.Chart->picture().lines.back().points.back();
    QTest::mouseMove(form.Chart, QPoint(last.x - 1, last.y));
    VELSA_WAIT_UNTIL(form.Chart->readout().shown, 2000);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(form.Chart, &leave);
    EXPECT_FALSE(form.Chart->readout().shown);
    form.RangeBox->setCurrentIndex(2);

    // Record…: the file question, then a line per poll.
    TempFile csv("diag.csv");
    boxes.answerFile(csv.path());
    form.RecordBox->click();
    EXPECT_TRUE(form.console().recording());
    const int polls = form.console().polls();
    VELSA_WAIT_UNTIL(form.console().polls() >= polls + 2, 5000);
    form.RecordBox->click();
    EXPECT_FALSE(form.console().recording());
    EXPECT_TRUE(csv.read().starts_with("\xEF\xBB\xBFtime,seconds,Poll,"));
    form.close();
    VELSA_WAIT_UNTIL(!form.isVisible(), 5000);
}

TEST_F(DiagnosticFormTest, PollsShowOnlyTheLatestReplyAndEscapeCloses) {
    startController();
    form.show();
    EXPECT_TRUE(form.console().shown());
    // Two polls: the memo holds the second reply alone (one entry, the text as sent).
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim->diagnosticPolls() >= 2; }, 5000));
    VELSA_WAIT_UNTIL(form.Memo1->toPlainText().startsWith("Poll: "), 5000);
    EXPECT_EQ(form.Memo1->toPlainText().count("Poll:"), 1);

    // Text typed by the user goes at the next poll.
    form.Memo1->setFocus();
    QTest::keyClicks(form.Memo1, "typed");
    const int polls = form.console().polls();
    VELSA_WAIT_UNTIL(form.console().polls() > polls, 5000);
    EXPECT_FALSE(form.Memo1->toPlainText().contains("typed"));

    // Escape in the memo closes the window, at once or when a running poll is back.
    QTest::keyClick(form.Memo1, Qt::Key_Escape);
    VELSA_WAIT_UNTIL(!form.isVisible(), 5000);
    EXPECT_FALSE(form.console().shown());
    EXPECT_FALSE(portOpen());
    EXPECT_FALSE(form.Memo1->toPlainText().isEmpty()) << "the last text stays";
}

TEST_F(DiagnosticFormTest, ASilentControllerLeavesOneEmptyLine) {
    sim::Options o;
    o.faults.silent = true;
    replyTimeoutMs = 150;
    startController(o);
    form.show();
    VELSA_WAIT_UNTIL(form.console().polls() >= 1, 5000);
    EXPECT_EQ(form.Memo1->toPlainText(), "");
    EXPECT_EQ(form.Memo1->document()->blockCount(), 1);
    form.close();
    VELSA_WAIT_UNTIL(!form.isVisible(), 5000);
    EXPECT_FALSE(portOpen());
}

TEST_F(DiagnosticFormTest, TheCloseButtonDuringAPollWaitsForItWithAWaitCursor) {
    sim::Options o;
    o.faults.delay = 400ms;
    startController(o);
    form.show();
    VELSA_WAIT_UNTIL(form.console().polling(), 5000);
    form.close();
    EXPECT_TRUE(form.isVisible()) << "the window stays until the poll is back";
    EXPECT_TRUE(waitCursorShown());
    VELSA_WAIT_UNTIL(!form.isVisible(), 5000);
    EXPECT_FALSE(waitCursorShown());
    EXPECT_TRUE(form.Memo1->toPlainText().startsWith("Poll: "));
    const int polls = sim->diagnosticPolls();
    EXPECT_FALSE(QTest::qWaitFor([&] { return sim->diagnosticPolls() > polls; }, 1200)) << "a poll followed";
}

} // namespace
} // namespace velsa::testing
