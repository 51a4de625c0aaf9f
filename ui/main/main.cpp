// velsa-gui: the window application. Takes no arguments.
#include <QEvent>
#include <QObject>

#include <exception>
#include <memory>
#include <string>

#include "app/device_worker.h"
#include "app/ui_thread_dialogs.h"
#include "platform/dialogs.h"
#include "platform/port_store.h"
#include "ui/common/qt_dialogs.h"
#include "ui/common/qt_ui_loop.h"
#include "ui/main/application.h"
#include "ui/main/main_form.h"
#include "ui/params/parameters_edit_form.h"
#include "ui/service/can_hacker_form.h"
#include "ui/service/diagnostic_form.h"

namespace {

// The service windows' device work runs on this worker. Until the main window does its own work
// there too, the worker's device is put on the stored port each time a service window is shown,
// so that it follows the port chosen in the main window.
class FollowStoredPort : public QObject {
public:
    explicit FollowStoredPort(velsa::app::DeviceWorker& worker) : worker_(worker) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            const std::string port = velsa::platform::PortStore::readPort();
            if (!port.empty())
                worker_.run([port](B220_Device& d) { d.setPortName(port); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    velsa::app::DeviceWorker& worker_;
};

} // namespace

int main(int argc, char** argv) {
    VelsaApplication app(argc, argv);
    velsa::ui::QtUiLoop ui;
    velsa::ui::QtDialogs qtDialogs;
    // Boxes asked by device work on the worker are shown by the UI thread.
    velsa::app::UiThreadDialogs dialogs(ui, qtDialogs);
    velsa::platform::ScopedDialogs useDialogs(dialogs);
    try {
        // Made before the main window, which then sets the device it works with as the current one.
        velsa::app::DeviceWorker worker(ui, [] { return std::make_unique<B220_Device>(); });
        // Created in this order; only the main window is shown, the others modally on demand.
        TMainForm mainForm;
        TParametersEditForm parametersEditForm(&mainForm);
        TDiagnosticForm diagnosticForm(ui, worker);
        TCanHackerForm canHackerForm(ui, worker);
        FollowStoredPort followStoredPort(worker);
        diagnosticForm.installEventFilter(&followStoredPort);
        canHackerForm.installEventFilter(&followStoredPort);
        DiagnosticForm = &diagnosticForm;
        CanHackerForm = &canHackerForm;
        mainForm.setWindows(&parametersEditForm, &diagnosticForm, &canHackerForm);
        mainForm.show();
        return app.exec();
    } catch (const std::exception& e) {
        showEscapedError(e.what());
    }
    return 0;
}
