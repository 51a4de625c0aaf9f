#pragma once
// velsa-gui's windows: the main window, made at once, and the parameter editor and the two service
// windows, each made the first time it is shown (after the main window has painted); the station
// window each time it is asked for.
#include "app/core/lazy.h"
#include "ui/qt/can/can_hacker_form.h"
#include "ui/qt/console/diagnostic_form.h"
#include "ui/qt/editor/parameters_edit_form.h"
#include "ui/qt/main/main_form.h"

class ProgramWindows {
public:
    // The main window, hidden (tests hand in their own catalogue and device objects).
    explicit ProgramWindows(velsa::app::UiLoop& ui,
                            TMainForm::PortCatalogue catalogue = velsa::platform::listSerialPorts,
                            velsa::app::MainWindow::DeviceFactory factory = {});
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    TMainForm& mainForm() { return mainForm_; }
    // Null until first shown.
    TParametersEditForm* parametersEditForm() const { return parametersEditForm_.made(); }
    TDiagnosticForm* diagnosticForm() const { return diagnosticForm_.made(); }
    TCanHackerForm* canHackerForm() const { return canHackerForm_.made(); }

private:
    // The main window is made first and goes last: the others use its device worker.
    TMainForm mainForm_;
    velsa::app::Lazy<TParametersEditForm> parametersEditForm_;
    velsa::app::Lazy<TDiagnosticForm> diagnosticForm_;
    velsa::app::Lazy<TCanHackerForm> canHackerForm_;
};
