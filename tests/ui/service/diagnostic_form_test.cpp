// The diagnostic console against the virtual controller.
#include "service_fixture.h"
#include "ui/service/diagnostic_form.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

namespace velsa::testing {
namespace {

class DiagnosticFormTest : public ServiceWindowTest {
protected:
    TDiagnosticForm form;
};

TEST_F(DiagnosticFormTest, LayoutAndDesignTimeTexts) {
    EXPECT_EQ(form.windowTitle(), "DiagnosticForm");
    EXPECT_EQ(form.size(), QSize(408, 481));
    EXPECT_EQ(form.pos(), QPoint(0, 0));
    EXPECT_EQ(form.Memo1->toPlainText(), "Memo1");
    EXPECT_EQ(form.Memo1->geometry(), QRect(0, 96, 408, 385));
    EXPECT_EQ(form.Memo1->accessibleName(), "Memo1");
    for (auto* label : {form.Label1, form.Label2, form.Label3})
        EXPECT_EQ(label->text(), label->objectName());
    EXPECT_EQ(form.Label2->pos(), QPoint(104, 27));
    EXPECT_EQ(form.Timer1->interval(), 500);
    EXPECT_FALSE(form.Timer1->isActive());
}

TEST_F(DiagnosticFormTest, PollsShowOnlyTheLatestReplyAndEscapeCloses) {
    startController();
    form.show();
    EXPECT_TRUE(form.Timer1->isActive());
    // Two polls: the memo holds the second reply alone (one entry, the text as sent).
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim->diagnosticPolls() >= 2; }, 5000));
    VELSA_WAIT_UNTIL(form.Memo1->toPlainText().startsWith("Poll: "), 5000);
    EXPECT_EQ(form.Memo1->toPlainText().count("Poll:"), 1);
    EXPECT_FALSE(device->port->isOpen()) << "the port is free between polls";

    // Text typed by the user goes at the next tick.
    form.Memo1->setFocus();
    QTest::keyClicks(form.Memo1, "typed");
    const int polls = form.pollCount();
    VELSA_WAIT_UNTIL(form.pollCount() > polls, 5000);
    EXPECT_FALSE(form.Memo1->toPlainText().contains("typed"));

    QTest::keyClick(form.Memo1, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_FALSE(device->port->isOpen());
    EXPECT_FALSE(form.Memo1->toPlainText().isEmpty()) << "the last text stays";
}

TEST_F(DiagnosticFormTest, ASilentControllerLeavesOneEmptyLine) {
    sim::Options o;
    o.faults.silent = true;
    startController(o);
    device->setReplyTimeout(150);
    form.show();
    VELSA_WAIT_UNTIL(form.pollCount() >= 1, 5000);
    EXPECT_EQ(form.Memo1->toPlainText(), "");
    EXPECT_EQ(form.Memo1->document()->blockCount(), 1);
    form.close();
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_FALSE(device->port->isOpen());
}

TEST_F(DiagnosticFormTest, NoDeviceStillTicksWithoutAPoll) {
    form.show();
    VELSA_WAIT_UNTIL(form.pollCount() >= 1, 5000);
    EXPECT_EQ(form.Memo1->toPlainText(), "");
    form.close();
}

} // namespace
} // namespace velsa::testing
