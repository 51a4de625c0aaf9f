// The diagnostic console's window against the virtual controller: its controls, what it shows of
// the console's polls, and how its keys and close button reach the console.
#include "service_fixture.h"
#include "ui/service/diagnostic_form.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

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
    EXPECT_EQ(form.size(), QSize(408, 481));
    EXPECT_EQ(form.pos(), QPoint(0, 0));
    EXPECT_EQ(form.Memo1->toPlainText(), "Memo1");
    EXPECT_EQ(form.Memo1->geometry(), QRect(0, 96, 408, 385));
    EXPECT_EQ(form.Memo1->accessibleName(), "Memo1");
    for (auto* label : {form.Label1, form.Label2, form.Label3})
        EXPECT_EQ(label->text(), label->objectName());
    EXPECT_EQ(form.Label2->pos(), QPoint(104, 27));
    EXPECT_FALSE(form.console().shown()) << "no polling before the window is shown";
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
