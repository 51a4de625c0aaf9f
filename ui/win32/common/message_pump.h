#pragma once
// Every message loop of the windows hands its messages through here, so that keys reach a form
// before its controls (F1, Escape, Tab between controls, Enter on a button) wherever the loop is.
#include <windows.h>

namespace velsa::win32 {

// Translates and dispatches one message, giving the form it is meant for the first look.
void dispatchMessage(MSG& msg);

// Handles the messages waiting now; false when WM_QUIT came (it is posted again for the outer loop).
bool pumpWaiting();

} // namespace velsa::win32
