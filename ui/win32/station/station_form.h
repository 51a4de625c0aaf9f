#pragma once
// The station window as a native Win32 view: the choices, start and stop, and a list view with one
// row per port. What it does and every text it shows come from app::station::StationWindow.
#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/ui_loop.h"
#include "app/station/station_window.h"
#include "platform/port_events_win32.h"
#include "ui/win32/common/form.h"

class TStationForm : public velsa::win32::Form, public velsa::app::station::StationWindowView {
public:
    using EventsFactory = velsa::app::station::StationWindow::EventsFactory;

    // The machine's COM ports and device messages unless a test hands in its own. Made hidden.
    explicit TStationForm(
        velsa::app::UiLoop& ui,
        velsa::platform::PortMonitor::Catalogue catalogue = velsa::platform::listSerialPorts,
        EventsFactory events = velsa::platform::makeSystemPortEvents,
        velsa::app::station::StationOptions defaults = {});
    ~TStationForm() override;

    velsa::app::station::StationWindow& layer() { return *window_; }
    // Shows the window centred on its screen, as the program's only window.
    void show();
    // Runs once the window is gone (the program ends then, when it is the only window).
    void setOnDestroyed(std::function<void()> f) { destroyed_ = std::move(f); }

    // The view.
    const void* owner() const override { return handle(); }
    void setTitle(const std::string& text) override;
    void setCaption(velsa::app::station::StationControl control, const std::string& text) override;
    void setColumns(const std::vector<std::string>& captions) override;
    void enable(velsa::app::station::StationControl control, bool enabled) override;
    std::string text(velsa::app::station::StationControl control) const override;
    void setText(velsa::app::station::StationControl control, const std::string& text) override;
    bool checked(velsa::app::station::StationControl control) const override;
    void setChecked(velsa::app::station::StationControl control, bool on) override;
    void clearRows() override;
    void showRow(int index, const velsa::app::station::StationRow& row) override;
    void setWaitCursor(bool on) override { Form::setWaitCursor(on); }
    void watchPortEvents(velsa::platform::PortEventSource* events) override;
    void closeWindow() override;

protected:
    void layout(int width, int height) override;
    void onCommand(int id, int code, HWND control) override;
    bool closeQuery() override;
    void onDestroyed() override;
    LRESULT handleMessage(UINT message, WPARAM w, LPARAM l) override;

private:
    void buildControls();

    std::unique_ptr<velsa::app::station::StationWindow> window_;
    void drawProgress(NMLVCUSTOMDRAW& draw, int percent);

    std::vector<velsa::app::station::RowState> rowStates_;        // the rows' colours
    std::vector<int> rowPercents_;                                // their transfers' bars (-1: none)
    std::vector<std::wstring> rowDetails_;                        // their tips
    velsa::platform::DeviceChangeEvents* deviceEvents_ = nullptr; // the station's, while it runs
    std::function<void()> destroyed_;
};
