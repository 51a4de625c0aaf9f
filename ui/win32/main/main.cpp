// velsa-gui.exe: the window application on Windows. `--station` opens the station window alone.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "ui/win32/common/wide_text.h"
#include "ui/win32/main/program_windows.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The arguments after the program's name, as UTF-8.
    std::vector<std::string> args;
    int count = 0;
    if (wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            args.push_back(velsa::win32::narrow(argv[i]));
        ::LocalFree(argv);
    }
    return runProgram({}, args);
}
