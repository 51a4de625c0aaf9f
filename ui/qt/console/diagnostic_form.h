#pragma once
// The diagnostic console's window: the three labels and the memo that shows the controller's
// diagnostic text, and at its right the field list, the range, the record box and the chart.
// What it does lives in app::DiagnosticConsole; this shows it.
#include <QDialog>

#include <memory>

#include "app/console/diagnostic_console.h"
#include "app/core/device_worker.h"
#include "app/core/ui_loop.h"
#include "ui/qt/common/form_parts.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QTreeWidget;
class DiagnosticChartView;

class TDiagnosticForm : public QDialog, public velsa::app::DiagnosticView {
    Q_OBJECT
public:
    // The worker is the main window's; both must outlive the window.
    TDiagnosticForm(velsa::app::UiLoop& ui, velsa::app::DeviceWorker& worker, QWidget* parent = nullptr);
    ~TDiagnosticForm() override;

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QPlainTextEdit* Memo1;
    QTreeWidget* FieldList;
    QComboBox* RangeBox;
    QCheckBox* RecordBox;
    DiagnosticChartView* Chart;

    velsa::app::DiagnosticConsole& console() { return *console_; }

    // The view.
    void setTitle(const std::string& text) override;
    void setCaption(velsa::app::DiagnosticControl control, const std::string& text) override;
    void showText(const std::string& text) override;
    void setWaitCursor(bool on) override;
    void closeWindow() override;
    const void* owner() const override { return this; }
    void setChecked(velsa::app::DiagnosticControl control, bool checked) override;
    void setRangeItems(const std::vector<std::string>& items, int selected) override;
    void showFields(const std::vector<velsa::app::DiagnosticFieldRow>& rows) override;
    void showChart(const velsa::app::ChartPicture& picture) override;
    void showReadout(const velsa::app::ChartReadout& readout) override;

    // Every way of closing comes here: the console may keep the window until its poll is back.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutPanel();

    std::unique_ptr<velsa::app::DiagnosticConsole> console_;
    velsa::ui::WaitCursor waitCursor_;
};

extern TDiagnosticForm* DiagnosticForm;
