#pragma once
// The main window as a native Win32 view: its controls, layout and wiring. What it does and every
// text it shows come from app::MainWindow.
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/main/main_window.h"
#include "platform/port_events_win32.h"
#include "ui/win32/common/form.h"

class TMainForm : public velsa::win32::Form, public velsa::app::MainView {
public:
    using PortCatalogue = velsa::app::MainWindow::PortCatalogue;

    // The ports offered in the list and scanned by detection (the machine's; tests hand in their
    // own), and the device objects (tests set short time-outs). The window is made hidden.
    explicit TMainForm(velsa::app::UiLoop& ui, PortCatalogue catalogue = velsa::platform::listSerialPorts,
                       velsa::app::MainWindow::DeviceFactory factory = {});
    ~TMainForm() override;

    // The other windows, shown modally on demand (empty: none).
    struct Windows {
        std::function<void(velsa::params::ParameterList&)> parametersEditor;
        std::function<void()> diagnosticConsole;
        std::function<void()> canHacker;
    };
    void setWindows(Windows windows) { windows_ = std::move(windows); }
    // Shows the station window, modally (made when it is asked for).
    void setStationWindow(std::function<void()> show) { station_ = std::move(show); }
    // Runs once the window is gone (the program ends then).
    void setOnDestroyed(std::function<void()> f) { destroyed_ = std::move(f); }
    // Runs once the window and its controls have painted for the first time, before what the
    // window did not need for that is made (the benchmark's mark).
    void setOnFirstPaint(std::function<void()> f) { firstPaint_ = std::move(f); }
    // Follows the machine's COM ports from now on, through the window's WM_DEVICECHANGE.
    void watchPorts();

    // Shows the window centred on its screen.
    void show();
    velsa::app::MainWindow& layer() { return *window_; }
    // True once the window has painted itself (the benchmark's start-up mark).
    bool painted() const { return painted_; }

    // MainView.
    const void* owner() const override { return handle(); }
    void setTitle(const std::string& text) override;
    void setCaption(velsa::app::MainControl control, const std::string& text) override;
    void enable(velsa::app::MainControl control, bool enabled) override;
    void focus(velsa::app::MainControl control) override;
    void clearLog() override;
    void appendLog(const std::string& line) override;
    void setProgressRange(int minimum, int maximum) override;
    void setProgress(int value) override;
    void showPort(const std::string& port) override;
    std::string portText() const override;
    void showPortItems(const std::vector<velsa::app::PortItem>& items, int selected,
                       const std::string& text) override;
    void setWaitCursor(bool on) override { Form::setWaitCursor(on); }
    void showParametersEditor() override;
    void showDiagnosticConsole() override;
    void showCanHacker() override;
    void showStationWindow() override;

    bool preTranslateKey(const MSG& msg) override;

protected:
    void layout(int width, int height) override;
    void onCommand(int id, int code, HWND control) override;
    bool closeQuery() override;
    void onDestroyed() override;
    LRESULT handleMessage(UINT message, WPARAM w, LPARAM l) override;
    HBRUSH controlBrush(HWND control, HDC dc) override;

private:
    void buildControls();
    void onDpiChanged() override;
    void setPortRowHeights();
    // The port box: a row of its list, its field (a pixel higher), and the field as shown with the
    // border the system gives it (before the box is made, the usual one).
    int portRowHeight() const;
    int portFieldHeight() const;
    int usualPortFieldShown() const;
    int portFieldShown() const;
    void drawPortItem(const DRAWITEMSTRUCT& item);
    static LRESULT CALLBACK memoProc(HWND memo, UINT message, WPARAM w, LPARAM l, UINT_PTR id,
                                     DWORD_PTR self);

    void firstPaintDone();

    velsa::app::UiLoop& ui_;
    std::unique_ptr<velsa::app::MainWindow> window_;
    Windows windows_;
    std::function<void()> station_;
    std::function<void()> destroyed_;
    std::function<void()> firstPaint_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // for the task posted at the first paint
    std::vector<velsa::app::PortItem> portItems_;
    int portNameWidth_ = 0; // the widest name in the drop-down, where the descriptions begin
    velsa::platform::DeviceChangeEvents* deviceEvents_ = nullptr; // owned by the layer's port list
    bool quiet_ = false;            // the program, not the user, is changing the port box
    HWND focusToRestore_ = nullptr; // had the focus when it was turned off
    bool painted_ = false;
    // What the layer showed before the controls were made, for their making.
    std::map<int, std::string> captions_;
    std::set<int> disabled_;
    std::string portShown_;
};
