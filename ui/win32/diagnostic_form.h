#pragma once
// The diagnostic console as a native Win32 view: three labels and the memo with the controller's
// diagnostic text. What it does lives in app::DiagnosticConsole.
#include <windows.h>

#include <memory>

#include "app/device_worker.h"
#include "app/diagnostic_console.h"
#include "app/ui_loop.h"
#include "ui/win32/form.h"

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

    bool preTranslateKey(const MSG& msg) override;

protected:
    void layout(int width, int height) override;
    void onCommand(int id, int code, HWND control) override;
    bool closeQuery() override;
    void onShown() override;

private:
    std::unique_ptr<velsa::app::DiagnosticConsole> console_;
};
