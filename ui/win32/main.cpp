// velsa-gui.exe: the window application on Windows. Takes no arguments.
#include <windows.h>

#include "ui/win32/program_windows.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return runProgram();
}
