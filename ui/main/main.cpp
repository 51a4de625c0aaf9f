// velsa-gui: the window application. Takes no arguments.
#include <exception>

#include "app/ui_thread_dialogs.h"
#include "platform/dialogs.h"
#include "platform/port_monitor.h"
#include "ui/common/qt_dialogs.h"
#include "ui/common/qt_ui_loop.h"
#include "ui/main/application.h"
#include "ui/main/program_windows.h"

int main(int argc, char** argv) {
    VelsaApplication app(argc, argv);
    velsa::ui::QtUiLoop loop;
    velsa::ui::QtDialogs qtDialogs;
    // Boxes raised by device work on the worker are shown by the UI thread.
    velsa::app::UiThreadDialogs dialogs(loop, qtDialogs);
    velsa::platform::ScopedDialogs useQtDialogs(dialogs);
    try {
        // The main window first; the others when they are first shown.
        ProgramWindows windows(loop);
        TMainForm& mainForm = windows.mainForm();
        mainForm.watchPorts(velsa::platform::makeSystemPortEvents());
        mainForm.show();
        return app.exec();
    } catch (const std::exception& e) {
        showEscapedError(e.what());
    }
    return 0;
}
