#include "ui/params/settings_handover.h"

#include <QApplication>

#include <filesystem>

#include "device/device.h"
#include "params/settings_file.h"
#include "platform/dialogs.h"
#include "app/port_problem.h"
#include "ui/params/parameters_edit_form.h"

namespace velsa::ui {

using platform::Buttons;
using platform::dialogs;

bool readSettingsFromDevice(DeviceInterface* device, params::ParameterList& list, QWidget* owner) {
    if (!device)
        return true;
    std::string text;
    // The read blocks until the controller answers or the time-out passes.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int result = device->readSettings(text);
    QApplication::restoreOverrideCursor();
    if (result <= 0) {
        dialogs().show(app::withPortProblem("Устройство не подключено или занято.", result, device),
                       "Загрузка не возможна", Buttons::Ok, owner);
        return false;
    }
    list.parseSettingsText(text);
    return true;
}

bool readSettingsFromFile(params::ParameterList& list, QWidget* owner, const std::string& directory,
                          std::string* chosen) {
    const platform::FileRequest request{TParametersEditForm::kFileFilter, TParametersEditForm::kFileExtension,
                                        directory};
    const std::optional<std::string> path = dialogs().openFile(request, owner);
    if (!path)
        return false;
    if (chosen)
        *chosen = *path;
    std::string text;
    const params::FileStatus status = params::readSettingsFile(std::filesystem::path(*path), text);
    if (!status) {
        dialogs().show("Не удалось прочитать файл «" + *path + "»: " + status.reason, "Ошибка", Buttons::Ok,
                       owner);
        return false;
    }
    list.parseSettingsText(text);
    return true;
}

} // namespace velsa::ui
