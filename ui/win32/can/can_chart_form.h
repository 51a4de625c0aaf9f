#pragma once
// The CAN monitor's chart window ("График") as a native Win32 view: the signal list (a list view
// with check boxes), the buttons and the chart drawn with GDI. What it does lives in app::CanChart.
#include <windows.h>

#include <memory>
#include <vector>

#include "app/can/can_chart.h"
#include "ui/win32/common/form.h"
#include "ui/win32/common/tick_list.h"
#include "ui/win32/console/diagnostic_chart.h"

class TCanChartForm : public velsa::win32::Form, public velsa::app::CanChartView {
public:
    // The monitor and the loop outlive the window. Made hidden.
    TCanChartForm(velsa::app::UiLoop& ui, velsa::app::CanHacker& hacker);
    ~TCanChartForm() override;

    velsa::app::CanChart& chart() { return *chart_; }
    velsa::win32::DiagnosticChart& chartView() { return *view_; }

    const void* owner() const override { return handle(); }
    void setTitle(const std::string& text) override;
    void setCaption(velsa::app::CanChartControl control, const std::string& text) override;
    void enable(velsa::app::CanChartControl control, bool enabled) override;
    void showSignals(const std::vector<velsa::app::CanChartRow>& rows) override;
    void showChart(const velsa::app::ChartPicture& picture) override;
    void showReadout(const velsa::app::ChartReadout& readout) override;
    bool askForm(velsa::app::FormRequest& form) override;
    void setWaitCursor(bool on) override { Form::setWaitCursor(on); }

    static int controlId(velsa::app::CanChartControl control);

protected:
    void layout(int width, int height) override;
    void onCommand(int id, int code, HWND control) override;
    void onDpiChanged() override;
    // Closing hides it: the monitor keeps it for the next showing.
    bool closeQuery() override;
    LRESULT handleMessage(UINT message, WPARAM w, LPARAM l) override;

private:
    LRESULT onNotify(const NMHDR& header);

    std::unique_ptr<velsa::win32::DiagnosticChart> view_;
    std::unique_ptr<velsa::app::CanChart> chart_;
    velsa::win32::TickList signals_{velsa::win32::TickList::Ink::WholeRow};
};
