#pragma once
// A layer's form (labelled fields, each a line of text or a choice) as a modal Win32 dialog made
// from an in-memory template: no resource file, the fields as the layer lists them.
#include <windows.h>

#include "app/can/can_signals.h"

namespace velsa::win32 {

// False when cancelled; otherwise the fields' values are the edited ones.
bool showFormDialog(HWND owner, app::FormRequest& form);

} // namespace velsa::win32
