#pragma once
// The diagnostic console as a native Win32 view: three labels and the memo with the controller's
// diagnostic text, and at their right the field list (a list view with check boxes), the range,
// the record box and the chart. What it does lives in app::DiagnosticConsole.
#include <windows.h>

#include <memory>
#include <vector>

#include "app/console/diagnostic_console.h"
#include "app/core/device_worker.h"
#include "app/core/ui_loop.h"
#include "ui/win32/common/form.h"
#include "ui/win32/common/tick_list.h"
#include "ui/win32/console/diagnostic_chart.h"

class TDiagnosticForm : public velsa::win32::Form, public velsa::app::DiagnosticView {
public:
    // The worker is the main window's; both outlive the window. Made hidden.
    TDiagnosticForm(velsa::app::UiLoop& ui, velsa::app::DeviceWorker& worker);
    ~TDiagnosticForm() override;

    velsa::app::DiagnosticConsole& console() { return *console_; }

    // The view.
    void setTitle(const std::string& text) override;
    void setCaption(velsa::app::DiagnosticControl control, const std::string& text) override;
    void showText(const std::string& text) override;
    void setWaitCursor(bool on) override { Form::setWaitCursor(on); }
    void closeWindow() override;
    const void* owner() const override { return handle(); }
    void setChecked(velsa::app::DiagnosticControl control, bool checked) override;
    void setRangeItems(const std::vector<std::string>& items, int selected) override;
    void showFields(const std::vector<velsa::app::DiagnosticFieldRow>& rows) override;
    void showChart(const velsa::app::ChartPicture& picture) override;
    void showReadout(const velsa::app::ChartReadout& readout) override;

    bool preTranslateKey(const MSG& msg) override;
    velsa::win32::DiagnosticChart& chart() { return *chart_; }

protected:
    void layout(int width, int height) override;
    void onCommand(int id, int code, HWND control) override;
    bool closeQuery() override;
    void onShown() override;
    void onDpiChanged() override;
    LRESULT handleMessage(UINT message, WPARAM w, LPARAM l) override;

private:
    LRESULT onNotify(const NMHDR& header);

    std::unique_ptr<velsa::win32::DiagnosticChart> chart_;
    std::unique_ptr<velsa::app::DiagnosticConsole> console_;
    velsa::win32::TickList fields_{velsa::win32::TickList::Ink::NameOnly};
};
