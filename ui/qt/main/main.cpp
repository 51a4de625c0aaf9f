// velsa-gui: the window application. `--station` opens the station window alone.
#include <exception>
#include <string>
#include <vector>

#include "app/core/ui_thread_dialogs.h"
#include "platform/dialogs.h"
#include "platform/port_monitor.h"
#include "ui/qt/common/qt_dialogs.h"
#include "ui/qt/common/qt_ui_loop.h"
#include "ui/qt/common/window_place.h"
#include "ui/qt/main/application.h"
#include "ui/qt/main/program_windows.h"
#include "ui/qt/station/station_form.h"

int main(int argc, char** argv) {
    VelsaApplication app(argc, argv);
    velsa::ui::QtUiLoop loop;
    velsa::ui::QtDialogs qtDialogs;
    // Boxes raised by device work on the worker are shown by the UI thread.
    velsa::app::UiThreadDialogs dialogs(loop, qtDialogs);
    velsa::platform::ScopedDialogs useQtDialogs(dialogs);
    std::vector<std::string> args;
    for (const QString& a : app.arguments().mid(1))
        args.push_back(a.toStdString());
    std::string usage;
    const auto startup = velsa::app::station::startupFor(args, &usage);
    if (startup == velsa::app::station::Startup::Usage) {
        showEscapedError(usage.c_str());
        return 2;
    }
    try {
        if (startup == velsa::app::station::Startup::Station) {
            TStationForm stationForm(loop);
            velsa::ui::placeOnScreen(stationForm, nullptr);
            stationForm.show();
            return app.exec();
        }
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
