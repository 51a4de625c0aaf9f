#pragma once
// The CAN monitor as a native Win32 view: the rate list, the open/close button, the counters, the
// filter, capture and record boxes, and the scroll box with the drawing panel. What it does lives
// in app::CanHacker; this shows it and forwards the clicks.
#include <windows.h>

#include <memory>

#include "app/can/can_hacker.h"
#include "app/core/device_worker.h"
#include "app/core/ui_loop.h"
#include "ui/win32/can/can_panel.h"
#include "ui/win32/common/form.h"

class TCanChartForm;
class TCanCompareForm;

class TCanHackerForm : public velsa::win32::Form, public velsa::app::CanHackerView {
public:
    // The worker is the main window's; both outlive the window. Made hidden.
    TCanHackerForm(velsa::app::UiLoop& ui, velsa::app::DeviceWorker& worker);
    ~TCanHackerForm() override;

    velsa::app::CanHacker& hacker() { return *hacker_; }
    velsa::win32::CanPanel& panel() { return *panel_; }
    // The chart window ChartButton opened (null before).
    TCanChartForm* chartForm() { return chart_.get(); }
    // The comparison window CompareButton made (null before).
    TCanCompareForm* compareForm() { return compare_.get(); }

    // The view.
    const void* owner() const override { return handle(); }
    void setTitle(const std::string& text) override;
    void setCaption(velsa::app::CanHackerControl control, const std::string& text) override;
    void setHint(velsa::app::CanHackerControl control, const std::string& text) override;
    void enable(velsa::app::CanHackerControl control, bool enabled) override;
    void setChecked(velsa::app::CanHackerControl control, bool checked) override;
    void setSpeedItems(const std::vector<std::string>& items, int selected) override;
    int speedIndex() const override;
    void setWaitCursor(bool on) override { Form::setWaitCursor(on); }
    void closeWindow() override;
    void showRows(const std::vector<velsa::can::CanRecord>& records, velsa::can::CanView view,
                  int panelHeight) override;
    void setListItems(velsa::app::CanHackerControl control, const std::vector<std::string>& items,
                      int selected) override;
    void setRowTiming(const std::vector<velsa::can::CanRowTiming>& timing) override;
    void setRowNotes(const std::vector<const velsa::app::CanRowNote*>& notes) override;
    bool askForm(velsa::app::FormRequest& form) override;
    int askMenu(const std::vector<std::string>& items) override;
    void setRowMarks(const std::vector<const std::uint8_t*>& marks) override;
    void scrollToRow(std::size_t row) override;

protected:
    void layout(int width, int height) override;
    void onCommand(int id, int code, HWND control) override;
    bool closeQuery() override;
    void onShown() override;
    void onDpiChanged() override;

private:
    std::unique_ptr<velsa::win32::CanPanel> panel_;
    velsa::app::UiLoop& ui_;
    std::unique_ptr<velsa::app::CanHacker> hacker_;
    std::unique_ptr<TCanChartForm> chart_; // goes before the monitor it reads
    std::unique_ptr<TCanCompareForm> compare_;
    HWND tips_ = nullptr;
};
