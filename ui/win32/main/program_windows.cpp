#include "ui/win32/main/program_windows.h"

#include <commctrl.h>

#include "app/core/escaped_error.h"
#include "app/core/ui_thread_dialogs.h"
#include "platform/dialogs.h"
#include "ui/win32/common/message_pump.h"
#include "ui/win32/common/win32_dialogs.h"
#include "ui/win32/common/win32_ui_loop.h"
#include "ui/win32/station/station_form.h"

ProgramWindows::ProgramWindows(velsa::app::UiLoop& ui, TMainForm::PortCatalogue catalogue,
                               velsa::app::MainWindow::DeviceFactory factory)
    : mainForm_(ui, std::move(catalogue), std::move(factory)),
      // The main window's device worker does the device work of all of them.
      parametersEditForm_(
          [this, &ui] { return std::make_unique<TParametersEditForm>(ui, &mainForm_.layer().worker()); }),
      diagnosticForm_(
          [this, &ui] { return std::make_unique<TDiagnosticForm>(ui, mainForm_.layer().worker()); }),
      canHackerForm_(
          [this, &ui] { return std::make_unique<TCanHackerForm>(ui, mainForm_.layer().worker()); }) {
    mainForm_.setWindows({[this](velsa::params::ParameterList& list) {
                              TParametersEditForm& editor = parametersEditForm_.get();
                              editor.editor().setParameterList(&list);
                              editor.showModal();
                          },
                          [this] { diagnosticForm_.get().showModal(); },
                          [this] { canHackerForm_.get().showModal(); }});
    // The station window is made each time it is asked for and goes when it closes.
    mainForm_.setStationWindow([&ui] {
        TStationForm stationForm(ui);
        stationForm.showModal();
    });
}

int runProgram(const std::function<void(TMainForm&)>& painted, const std::vector<std::string>& args) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS |
                                                       ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES |
                                                       ICC_UPDOWN_CLASS | ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    velsa::win32::Win32UiLoop loop;
    velsa::win32::Win32Dialogs systemDialogs;
    // Boxes raised by device work on the worker are shown by the UI thread.
    velsa::app::UiThreadDialogs dialogs(loop, systemDialogs);
    velsa::platform::ScopedDialogs useSystemDialogs(dialogs);
    std::string usage;
    const auto startup = velsa::app::station::startupFor(args, &usage);
    if (startup == velsa::app::station::Startup::Usage) {
        velsa::app::showEscapedError(usage.c_str());
        return 2;
    }
    velsa::app::runGuarded([&] {
        MSG msg;
        if (startup == velsa::app::station::Startup::Station) {
            TStationForm stationForm(loop);
            stationForm.setOnDestroyed([] { ::PostQuitMessage(0); });
            stationForm.show();
            while (::GetMessageW(&msg, nullptr, 0, 0) > 0)
                velsa::win32::dispatchMessage(msg);
            return;
        }
        ProgramWindows windows(loop);
        TMainForm& mainForm = windows.mainForm();
        mainForm.watchPorts();
        mainForm.setOnDestroyed([] { ::PostQuitMessage(0); });
        if (painted)
            mainForm.setOnFirstPaint([&] { painted(mainForm); });
        mainForm.show();
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0)
            velsa::win32::dispatchMessage(msg);
    });
    return 0;
}
