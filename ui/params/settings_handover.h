#pragma once
// Filling the one parameter model from the controller or from a settings file before the editor is
// shown. Both answer whether the editor should be shown.
#include <string>

#include "params/parameter_list.h"

class DeviceInterface;
class QWidget;

namespace velsa::ui {

// Reads the controller's settings into `list`. When the controller does not answer, the user is
// told (owned by `owner`), `list` keeps its values and the answer is false. Without a device object
// the list is left as it is and the editor is still shown.
bool readSettingsFromDevice(DeviceInterface* device, params::ParameterList& list, QWidget* owner);

// Asks for a settings file (starting in `directory` when given), reads it unconverted, joins its lines
// with CR LF and reads the text into `list`. False when the user cancels, or when the file cannot be
// read (after telling the user; `list` is unchanged then). *chosen (when given) receives the path
// picked, also when it could not be read.
bool readSettingsFromFile(params::ParameterList& list, QWidget* owner, const std::string& directory = {},
                          std::string* chosen = nullptr);

} // namespace velsa::ui
