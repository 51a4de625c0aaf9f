#pragma once
// velsa-gui.exe: its windows and its run. The main window is made at once; the parameter editor and
// the two service windows are made the first time they are shown (after the main window has
// painted); the station window each time it is asked for.
#include <functional>
#include <string>
#include <vector>

#include "app/core/lazy.h"
#include "ui/win32/can/can_hacker_form.h"
#include "ui/win32/console/diagnostic_form.h"
#include "ui/win32/editor/parameters_edit_form.h"
#include "ui/win32/main/main_form.h"

class ProgramWindows {
public:
    // The main window, hidden (tests hand in their own catalogue and device objects).
    explicit ProgramWindows(velsa::app::UiLoop& ui,
                            TMainForm::PortCatalogue catalogue = velsa::platform::listSerialPorts,
                            velsa::app::MainWindow::DeviceFactory factory = {});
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

// The program from start to end: the system's boxes, the windows, the message loop until the main
// window is gone. `painted`, when given, runs once the main window has painted for the first time
// (the benchmark's mark). `args` are the program's arguments: `--station` runs the station window
// alone; anything else is shown with the usage and gives 2.
int runProgram(const std::function<void(TMainForm&)>& painted = {},
               const std::vector<std::string>& args = {});
