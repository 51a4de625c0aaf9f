/*
 * Fills a parameter list for the editor, either from the controller or from a settings file. The
 * device path blocks under a wait cursor and reports a failed read through the platform dialogs.
 * The file path passes straight to the app layer's reader.
 */
#include "ui/params/settings_handover.h"

#include <QApplication>

#include "app/port_problem.h"
#include "app/settings_handover.h"
#include "device/device.h"
#include "platform/dialogs.h"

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
    // A result of zero or below counts as a failed read. The result and the device are passed on
    // so the message can name the port problem.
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
    return app::readSettingsFromFile(list, static_cast<const QWidget*>(owner), directory, chosen);
}

} // namespace velsa::ui
