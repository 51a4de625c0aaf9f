// velsa-gui: the window application. Takes no arguments.
#include <QDialog>

#include <exception>
#include <memory>

#include "platform/dialogs.h"
#include "ui/common/qt_dialogs.h"
#include "ui/main/application.h"
#include "ui/main/main_form.h"
#include "ui/params/parameters_edit_form.h"

namespace {

// A window whose contents come with its own work; until then it opens empty with its caption.
std::unique_ptr<QDialog> shell(const char* caption) {
    auto d = std::make_unique<QDialog>();
    d->setWindowTitle(QString::fromUtf8(caption));
    d->resize(400, 300);
    return d;
}

} // namespace

int main(int argc, char** argv) {
    VelsaApplication app(argc, argv);
    velsa::ui::QtDialogs dialogs;
    velsa::platform::ScopedDialogs useQtDialogs(dialogs);
    try {
        // Created in this order; only the main window is shown, the others modally on demand.
        TMainForm mainForm;
        TParametersEditForm parametersEditForm(&mainForm);
        auto diagnosticForm = shell("DiagnosticForm");
        auto canHackerForm = shell("CanHacker");
        mainForm.setWindows(&parametersEditForm, diagnosticForm.get(), canHackerForm.get());
        mainForm.show();
        return app.exec();
    } catch (const std::exception& e) {
        showEscapedError(e.what());
    }
    return 0;
}
