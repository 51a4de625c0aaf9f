// velsa-gui.exe: the window application on Windows. `--station` opens the station window alone.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <exception>
#include <string>
#include <vector>

#include "app/escaped_error.h"
#include "app/ui_thread_dialogs.h"
#include "platform/dialogs.h"
#include "ui/win32/can_hacker_form.h"
#include "ui/win32/diagnostic_form.h"
#include "ui/win32/main_form.h"
#include "ui/win32/message_pump.h"
#include "ui/win32/parameters_edit_form.h"
#include "ui/win32/station_form.h"
#include "ui/win32/wide_text.h"
#include "ui/win32/win32_dialogs.h"
#include "ui/win32/win32_ui_loop.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS |
                                                       ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES |
                                                       ICC_UPDOWN_CLASS | ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    velsa::win32::Win32UiLoop loop;
    velsa::win32::Win32Dialogs systemDialogs;
    // Boxes raised by device work on the worker are shown by the UI thread.
    velsa::app::UiThreadDialogs dialogs(loop, systemDialogs);
    velsa::platform::ScopedDialogs useSystemDialogs(dialogs);
    // The arguments after the program's name, as UTF-8.
    std::vector<std::string> args;
    int count = 0;
    if (wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            args.push_back(velsa::win32::narrow(argv[i]));
        ::LocalFree(argv);
    }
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
        // Created in this order; only the main window is shown, the others modally on demand. The
        // main window's device worker does the device work of all of them.
        TMainForm mainForm(loop);
        mainForm.watchPorts();
        TParametersEditForm parametersEditForm(loop, &mainForm.layer().worker());
        TDiagnosticForm diagnosticForm(loop, mainForm.layer().worker());
        TCanHackerForm canHackerForm(loop, mainForm.layer().worker());
        mainForm.setWindows({[&](velsa::params::ParameterList& list) {
                                 parametersEditForm.editor().setParameterList(&list);
                                 parametersEditForm.showModal();
                             },
                             [&] { diagnosticForm.showModal(); }, [&] { canHackerForm.showModal(); }});
        mainForm.setStationWindow([&] {
            TStationForm stationForm(loop);
            stationForm.showModal();
        });
        mainForm.setOnDestroyed([] { ::PostQuitMessage(0); });
        mainForm.show();
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0)
            velsa::win32::dispatchMessage(msg);
    });
    return 0;
}
