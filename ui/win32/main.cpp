// velsa-gui.exe: the window application on Windows. Takes no arguments.
#include <windows.h>

#include <commctrl.h>

#include <exception>

#include "app/escaped_error.h"
#include "app/ui_thread_dialogs.h"
#include "platform/dialogs.h"
#include "ui/win32/can_hacker_form.h"
#include "ui/win32/diagnostic_form.h"
#include "ui/win32/main_form.h"
#include "ui/win32/message_pump.h"
#include "ui/win32/parameters_edit_form.h"
#include "ui/win32/win32_dialogs.h"
#include "ui/win32/win32_ui_loop.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS |
                                                       ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&controls);
    velsa::win32::Win32UiLoop loop;
    velsa::win32::Win32Dialogs systemDialogs;
    // Boxes raised by device work on the worker are shown by the UI thread.
    velsa::app::UiThreadDialogs dialogs(loop, systemDialogs);
    velsa::platform::ScopedDialogs useSystemDialogs(dialogs);
    velsa::app::runGuarded([&] {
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
        mainForm.setOnDestroyed([] { ::PostQuitMessage(0); });
        mainForm.show();
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0)
            velsa::win32::dispatchMessage(msg);
    });
    return 0;
}
