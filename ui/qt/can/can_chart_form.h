#pragma once
// The CAN monitor's chart window ("График"): the signal list, the buttons and the chart. What it
// does lives in app::CanChart; this shows it and forwards the clicks, the wheel and the drags.
#include <QDialog>

#include <functional>
#include <memory>

#include "app/can/can_chart.h"
#include "ui/qt/common/form_parts.h"
#include "ui/qt/console/diagnostic_chart_view.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace velsa::ui {

// The console's chart view with the chart's clicks, drags and wheel.
class SignalChartView : public DiagnosticChartView {
    Q_OBJECT
public:
    using DiagnosticChartView::DiagnosticChartView;
    std::function<void(int, int)> onMouseDown, onMouseUp;
    std::function<void(int, int)> onWheel; // x, steps (positive: closer)

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int wheelAngle_ = 0;
};

} // namespace velsa::ui

class TCanChartForm : public QDialog, public velsa::app::CanChartView {
    Q_OBJECT
public:
    // `askForm` shows the monitor's small forms; the monitor and the loop outlive the window.
    TCanChartForm(velsa::app::UiLoop& ui, velsa::app::CanHacker& hacker,
                  std::function<bool(velsa::app::FormRequest&)> askForm, QWidget* parent = nullptr);
    ~TCanChartForm() override;

    QTreeWidget* SignalList;
    QPushButton* BitsButton;
    QPushButton* ZoomInButton;
    QPushButton* ZoomOutButton;
    QPushButton* WholeButton;
    QPushButton* ExportButton;
    QLabel* NoteLabel;
    velsa::ui::SignalChartView* Chart;

    velsa::app::CanChart& chart() { return *chart_; }

    const void* owner() const override { return this; }
    void setTitle(const std::string& text) override;
    void setCaption(velsa::app::CanChartControl control, const std::string& text) override;
    void enable(velsa::app::CanChartControl control, bool enabled) override;
    void showSignals(const std::vector<velsa::app::CanChartRow>& rows) override;
    void showChart(const velsa::app::ChartPicture& picture) override;
    void showReadout(const velsa::app::ChartReadout& readout) override;
    bool askForm(velsa::app::FormRequest& form) override;
    void setWaitCursor(bool on) override;

private:
    QWidget* control(velsa::app::CanChartControl control) const;

    std::function<bool(velsa::app::FormRequest&)> askForm_;
    std::unique_ptr<velsa::app::CanChart> chart_;
    velsa::ui::WaitCursor waitCursor_;
};
