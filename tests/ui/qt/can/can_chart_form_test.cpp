// The CAN monitor's chart window: its controls, how its clicks, drags and wheel reach the chart
// layer, and a picture of it for the README. The behaviour itself is tested in the layer's tests.
#include "tests/ui/qt/common/service_fixture.h"
#include "ui/qt/can/can_chart_form.h"
#include "ui/qt/can/can_hacker_form.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>

#include <cstdlib>

namespace velsa::testing {
namespace {

const std::string kDbcData = VELSA_DBC_DATA_DIR;
const std::string kCanTestData = VELSA_CAN_TEST_DATA_DIR;

class CanChartFormTest : public ServiceWindowTest {
protected:
    void openLog(const std::string& path) {
        form.hacker().openLog(path);
        VELSA_WAIT_UNTIL(form.hacker().logOpen() && !form.hacker().logLoading(), 10000);
    }
    TCanChartForm& openChart() {
        QTest::mouseClick(form.ChartButton, Qt::LeftButton);
        EXPECT_NE(form.chartForm(), nullptr);
        return *form.chartForm();
    }
    void wheel(QWidget* w, QPoint at, int angle) {
        QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    }

    TCanHackerForm form{ui, worker};
};

TEST_F(CanChartFormTest, ControlsAreNamedAndForwardTheirEvents) {
    startController();
    form.show();
    EXPECT_EQ(form.ChartButton->text(), "График");
    EXPECT_EQ(form.ChartButton->objectName(), "ChartButton");
    EXPECT_LE(form.ChartButton->geometry().bottom(), form.Panel2->height());
    boxes.answerFile(kDbcData + "/chart_mux.dbc");
    QTest::mouseClick(form.DbcButton, Qt::LeftButton);
    openLog(kCanTestData + "/chart_mux.log");

    TCanChartForm& chart = openChart();
    EXPECT_TRUE(chart.isVisible());
    EXPECT_EQ(chart.objectName(), "CanChartForm");
    EXPECT_EQ(chart.windowTitle(), "График сигналов");
    const std::pair<QPushButton*, const char*> buttons[] = {{chart.BitsButton, "Биты…"},
                                                            {chart.ZoomInButton, "Крупнее"},
                                                            {chart.ZoomOutButton, "Мельче"},
                                                            {chart.WholeButton, "Весь лог"},
                                                            {chart.ExportButton, "Экспорт CSV…"}};
    for (const auto& [button, caption] : buttons)
        EXPECT_EQ(button->text(), QString::fromUtf8(caption)) << button->objectName().toStdString();
    EXPECT_EQ(chart.BitsButton->objectName(), "BitsButton");
    EXPECT_EQ(chart.ExportButton->objectName(), "ExportButton");
    EXPECT_EQ(chart.SignalList->accessibleName(), "SignalList");
    EXPECT_EQ(chart.Chart->accessibleName(), "Chart");
    EXPECT_EQ(chart.NoteLabel->objectName(), "NoteLabel");
    VELSA_WAIT_UNTIL(chart.SignalList->topLevelItemCount() == 8, 2000);
    EXPECT_FALSE(chart.ExportButton->isEnabled()) << "nothing ticked";

    // A tick in the list reaches the layer; the chart draws the line once the log is read.
    chart.SignalList->topLevelItem(4)->setCheckState(0, Qt::Checked);
    VELSA_WAIT_UNTIL(!chart.chart().loading(), 5000);
    EXPECT_EQ(chart.chart().rows()[4].checked, true);
    EXPECT_EQ(chart.Chart->picture().lines.size(), 1u);
    EXPECT_TRUE(chart.ExportButton->isEnabled());

    // A click moves the player; the wheel zooms; a zoom button and the whole log.
    const QPoint middle(chart.Chart->width() / 2, chart.Chart->height() / 2);
    QTest::mouseClick(chart.Chart, Qt::LeftButton, Qt::NoModifier, middle);
    EXPECT_GT(form.hacker().player().played(), 20u);
    const auto whole = chart.chart().span();
    wheel(chart.Chart, middle, 240);
    EXPECT_LT(chart.chart().span().width(), whole.width());
    QTest::mouseClick(chart.WholeButton, Qt::LeftButton);
    EXPECT_EQ(chart.chart().span(), whole);
    QTest::mouseClick(chart.ZoomInButton, Qt::LeftButton);
    EXPECT_LT(chart.chart().span().width(), whole.width());
    // The pointer over the chart: the readout.
    QMouseEvent move(QEvent::MouseMove, QPointF(middle + QPoint(10, 0)),
                     chart.Chart->mapToGlobal(QPointF(0, 0)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(chart.Chart, &move);
    EXPECT_TRUE(chart.Chart->readout().shown);
    EXPECT_TRUE(boxes.shown().empty());

    // Closing the monitor hides its chart with it.
    form.close();
    EXPECT_FALSE(chart.isVisible());
}

} // namespace
} // namespace velsa::testing
