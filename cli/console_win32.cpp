// The console on Windows: console control events for interruption, UTF-8 output, wide arguments.
#include "cli/cli_support.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "platform/port_events_win32.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace velsa::cli {

namespace {

std::atomic<bool> interruptFlag{false};
std::atomic<int> interrupts{0};
// Set with the flag, so that a sleep ends at once instead of at its time.
HANDLE interruptEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        interruptFlag.store(true);
        interrupts.fetch_add(1);
        if (interruptEvent)
            ::SetEvent(interruptEvent);
        return TRUE;
    default:
        return FALSE;
    }
}

// The console's code page belongs to the console, not to us: the shell gets its own back.
UINT originalOutputCp = 0;

void restoreOutputCp() {
    if (originalOutputCp != 0)
        ::SetConsoleOutputCP(originalOutputCp);
}

std::string toUtf8(const wchar_t* wide) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

} // namespace

void prepareConsole() {
    originalOutputCp = ::GetConsoleOutputCP();
    if (originalOutputCp != 0 && originalOutputCp != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
        std::atexit(restoreOutputCp);
    // No CR LF translation: LF lines of UTF-8 text, and raw settings bytes exactly as received.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

bool stderrIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

bool stdoutIsTerminal() {
    // The live table moves the cursor with escape sequences: a console that cannot take them gets
    // plain lines.
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!::GetConsoleMode(out, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

int terminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(toUtf8(wide[i]));
    ::LocalFree(wide);
    return args;
}

void installInterruptHandler() {
    if (!interruptEvent)
        interruptEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool interrupted() {
    return interruptFlag.load();
}

int interruptCount() {
    return interrupts.load();
}

bool sleepInterruptibly(int ms) {
    if (interrupted())
        return true;
    if (interruptEvent)
        ::WaitForSingleObject(interruptEvent, ms > 0 ? static_cast<DWORD>(ms) : 0);
    else
        ::Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0);
    return interrupted();
}

namespace {

LRESULT CALLBACK portWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE) {
        auto* monitor = reinterpret_cast<platform::PortMonitor*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        auto* events = monitor ? dynamic_cast<platform::DeviceChangeEvents*>(monitor->events()) : nullptr;
        if (events && events->handleMessage(message, wParam, lParam))
            monitor->eventsReady();
        return TRUE;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

void followPortEvents(platform::PortMonitor& monitor) {
    // A window of our own, never shown, for the device notifications to reach.
    WNDCLASSW cls{};
    cls.lpfnWndProc = portWindowProcedure;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = L"VelsaPortWatch";
    ::RegisterClassW(&cls);
    HWND window = ::CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    cls.hInstance, nullptr);
    auto* events = dynamic_cast<platform::DeviceChangeEvents*>(monitor.events());
    const bool notified = window && events && events->registerWindow(window);
    if (window)
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&monitor));

    while (!interrupted()) {
        if (!notified) {
            if (!sleepInterruptibly(1000))
                monitor.refresh();
            continue;
        }
        const DWORD handles = interruptEvent ? 1 : 0;
        ::MsgWaitForMultipleObjects(handles, &interruptEvent, FALSE, 500, QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    if (window)
        ::DestroyWindow(window);
}

} // namespace velsa::cli
