// The Win32 windows' figures: process start to the first painted main window, side by side with a
// bare Win32 window (register a class, create, show, paint), each in fresh processes of this
// program (--program: velsa-gui.exe's own start, --bare: the bare window); then CPU while idle, how
// closely a 1 ms timer keeps its pace, one redraw of the CAN monitor's table with 2048 identifiers,
// and one redraw of the diagnostic console's chart with 8 fields x 1,200 points. Prints figures;
// passes or fails nothing.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench/app/console/diagnostic_bench_data.h"

#include "app/console/diagnostic_chart.h"
#include "app/core/ui_thread_dialogs.h"
#include "can/can_rows.h"
#include "platform/dialogs.h"
#include "ui/win32/can/can_panel.h"
#include "ui/win32/common/message_pump.h"
#include "ui/win32/common/win32_ui_loop.h"
#include "ui/win32/console/diagnostic_chart.h"
#include "ui/win32/main/main_form.h"
#include "ui/win32/main/program_windows.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<double>(v.QuadPart) / 1e7;
}

double cpuSeconds() {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    return seconds(kernel) + seconds(user);
}

// Milliseconds since the process was created, by the system's clock.
double msSinceProcessStart() {
    FILETIME created, exited, kernel, user, now;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    ::GetSystemTimePreciseAsFileTime(&now);
    return (seconds(now) - seconds(created)) * 1000.0;
}

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

Clock::time_point mainEntered;

// Milliseconds from process start and from main() to now, for the parent to read.
void writeFigure(const char* file) {
    const double sinceStart = msSinceProcessStart();
    const double sinceMain = msBetween(mainEntered, Clock::now());
    if (FILE* f = std::fopen(file, "w")) {
        std::fprintf(f, "%.3f %.3f\n", sinceStart, sinceMain);
        std::fclose(f);
    }
}

// The bare window: a class registered, a window created, shown and painted.
LRESULT CALLBACK bareWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(window, &ps);
        ::FillRect(dc, &ps.rcPaint, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
        ::EndPaint(window, &ps);
        return 0;
    }
    return ::DefWindowProcW(window, message, w, l);
}

int bareWindow(const char* file) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = bareWindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"BareWindow";
    ::RegisterClassExW(&wc);
    HWND window = ::CreateWindowExW(0, L"BareWindow", L"Bare", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                    CW_USEDEFAULT, 520, 420, nullptr, nullptr, wc.hInstance, nullptr);
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window); // paints now
    writeFigure(file);
    ::DestroyWindow(window);
    return 0;
}

// velsa-gui.exe's start, to the main window painted with its controls; then it closes.
int program(const char* file) {
    return runProgram([file](TMainForm& form) {
        writeFigure(file);
        ::PostMessageW(form.handle(), WM_CLOSE, 0, 0);
    });
}

struct StartUp {
    double sinceStart = -1;
    double sinceMain = -1;
};

// This program again with `mode`; the figures it wrote (negative: none).
StartUp runChild(const char* mode) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    wchar_t file[MAX_PATH];
    ::GetTempFileNameW(folder, L"vbg", 0, file);
    std::wstring command = L"\"" + std::wstring(self) + L"\" " +
                           std::wstring(mode, mode + std::strlen(mode)) + L" \"" + file + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    StartUp ms;
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ::WaitForSingleObject(pi.hProcess, 60000);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        char narrow[MAX_PATH * 3];
        ::WideCharToMultiByte(CP_UTF8, 0, file, -1, narrow, sizeof narrow, nullptr, nullptr);
        if (FILE* f = std::fopen(narrow, "r")) {
            if (std::fscanf(f, "%lf %lf", &ms.sinceStart, &ms.sinceMain) != 2)
                ms = StartUp{};
            std::fclose(f);
        }
    }
    ::DeleteFileW(file);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void startUps() {
    constexpr int kRuns = 9;
    std::vector<double> bare, gui, bareMain, guiMain;
    std::printf("process start (and main()) to first paint, fresh processes taking turns (ms):\n");
    for (int i = 0; i < kRuns; ++i) {
        const StartUp b = runChild("--bare");
        const StartUp g = runChild("--program");
        bare.push_back(b.sinceStart);
        gui.push_back(g.sinceStart);
        bareMain.push_back(b.sinceMain);
        guiMain.push_back(g.sinceMain);
        std::printf("  run %d: bare window %7.1f (%5.1f), velsa-gui %7.1f (%5.1f)\n", i + 1, b.sinceStart,
                    b.sinceMain, g.sinceStart, g.sinceMain);
    }
    const double bareBest = *std::min_element(bare.begin(), bare.end());
    const double guiBest = *std::min_element(gui.begin(), gui.end());
    std::printf("  best:   bare window %7.1f, velsa-gui %7.1f, ratio %.2f (goal <= 1.25)\n", bareBest,
                guiBest, guiBest / bareBest);
    std::printf("  median: bare window %7.1f, velsa-gui %7.1f, ratio %.2f\n", median(bare), median(gui),
                median(gui) / median(bare));
    std::printf("  median from main(): bare window %.1f, velsa-gui %.1f\n", median(bareMain),
                median(guiMain));
}

} // namespace

int main(int argc, char** argv) {
    mainEntered = Clock::now();
    if (argc == 3 && std::strcmp(argv[1], "--bare") == 0)
        return bareWindow(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--program") == 0)
        return program(argv[2]);
    startUps();

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    velsa::win32::Win32UiLoop loop;
    velsa::platform::ScriptedDialogs boxes;
    velsa::app::UiThreadDialogs marshalled(loop, boxes);
    velsa::platform::ScopedDialogs scoped(marshalled);

    auto form = std::make_unique<TMainForm>(loop);
    form->show();
    // Painted: the window's own paint done and no control left with anything to paint.
    loop.runUntil([&] { return form->painted() && !(::GetQueueStatus(QS_PAINT) & QS_PAINT); },
                  std::chrono::seconds(30));

    // Idle: the window shown, nothing to do.
    const double idleSeconds = 3.0;
    const double cpuBefore = cpuSeconds();
    const auto idleStart = Clock::now();
    loop.runUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(idleSeconds * 1000)));
    const double wall = msBetween(idleStart, Clock::now()) / 1000.0;
    std::printf("idle CPU: %.4f s of CPU per second (%.2f %%) over %.1f s\n",
                (cpuSeconds() - cpuBefore) / wall, 100.0 * (cpuSeconds() - cpuBefore) / wall, wall);

    // The firmware update's pacing: a 1 ms timer armed again each time it fires.
    constexpr int kTicks = 500;
    int ticks = 0;
    std::unique_ptr<velsa::app::Timer> timer;
    timer = loop.makeTimer([&] {
        if (++ticks < kTicks)
            timer->start(1);
    });
    const auto pacingStart = Clock::now();
    timer->start(1);
    loop.runUntil([&] { return ticks == kTicks; }, std::chrono::seconds(60));
    std::printf("1 ms timer: %.2f ms per tick over %d ticks (%s)\n",
                msBetween(pacingStart, Clock::now()) / ticks, ticks,
                loop.highResolutionTimers() ? "high-resolution waitable timer" : "system timer at 1 ms");

    // The CAN monitor's table with 2048 identifiers (half 29-bit, each with its timing column, some
    // faded), shown from the middle: each redraw lays out and
    // draws the rows in sight into the off-screen bitmap and copies it onto the window.
    std::vector<velsa::can::CanRecord> records(2048);
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto& r = records[i];
        r.extended = i >= 1024;
        r.id = r.extended ? 0x18DA0000u + static_cast<std::uint32_t>(i) : static_cast<std::uint32_t>(i);
        r.length = 8;
        r.timeStamp = static_cast<std::int32_t>(i * 7);
        for (int k = 0; k < 8; ++k) {
            r.data[k] = static_cast<std::uint8_t>(i * 31 + k);
            r.changed[k] = static_cast<std::uint8_t>((i + k) % 3 == 0 ? 0x11 : 0);
            r.mask[k] = 0xFF;
        }
    }
    {
        // The monitor's scroll box alone, as big as in the monitor, in a window of its own.
        HWND frame = ::CreateWindowExW(0, L"STATIC", L"CAN", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 760, 640,
                                       nullptr, nullptr, nullptr, nullptr);
        velsa::win32::CanPanel panel(frame, 1, velsa::win32::windowDpi(frame));
        std::vector<velsa::can::CanRowTiming> timing(records.size());
        for (std::size_t i = 0; i < timing.size(); ++i)
            timing[i] = {static_cast<std::uint32_t>(i * 13), 10.0 + static_cast<double>(i % 7), i % 11 == 0};
        panel.setTiming(timing);
        ::SetWindowPos(panel.handle(), nullptr, 0, 0, 753, 517, SWP_NOZORDER);
        const int height = velsa::can::tablePanelHeight(records.size());
        panel.show(records, velsa::can::CanView::Table, height);
        panel.scrollTo(::MulDiv(height / 2, static_cast<int>(velsa::win32::windowDpi(frame)), 96));
        constexpr int kRedraws = 200;
        const auto drawStart = Clock::now();
        for (int i = 0; i < kRedraws; ++i)
            panel.show(records, velsa::can::CanView::Table, height);
        ::GdiFlush();
        std::printf(
            "CAN table redraw, 2048 identifiers of both kinds: %.3f ms (%zu rows in sight, from row %zu)\n",
            msBetween(drawStart, Clock::now()) / kRedraws, panel.drawnRows().count, panel.drawnRows().first);
        // Of which the copy onto the window: the same block copied alone.
        RECT client;
        ::GetClientRect(panel.handle(), &client);
        HDC window = ::GetDC(panel.handle());
        HDC memory = ::CreateCompatibleDC(window);
        HBITMAP bitmap = ::CreateCompatibleBitmap(window, client.right, client.bottom);
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        const auto copyStart = Clock::now();
        for (int i = 0; i < kRedraws; ++i)
            ::BitBlt(window, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        ::GdiFlush();
        std::printf("  of which the copy of %ldx%ld pixels onto the window: %.3f ms\n", client.right,
                    client.bottom, msBetween(copyStart, Clock::now()) / kRedraws);
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
        ::ReleaseDC(panel.handle(), window);
        ::DestroyWindow(frame);
    }
    {
        // The console's chart as big as in the console, in a window of its own: each redraw draws
        // the picture into the off-screen bitmap and copies it onto the window.
        velsa::app::DiagnosticHistory history;
        velsa::bench::fillHistory(history, 1300);
        std::vector<std::size_t> ticked(velsa::bench::kBenchFields);
        std::iota(ticked.begin(), ticked.end(), 0);
        HWND frame = ::CreateWindowExW(0, L"STATIC", L"Chart", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 460,
                                       500, nullptr, nullptr, nullptr, nullptr);
        HFONT font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
        velsa::win32::DiagnosticChart chart(frame, 1, [font] { return font; });
        ::SetWindowPos(chart.handle(), nullptr, 0, 0, 400, 439, SWP_NOZORDER);
        RECT client;
        ::GetClientRect(chart.handle(), &client);
        const velsa::app::ChartSize size{client.right, client.bottom, 13, 6};
        const auto picture = velsa::app::chartPicture(history, ticked, 600'000, size);
        chart.setPicture(picture);
        chart.setReadout(
            velsa::app::chartReadout(history, ticked, 600'000, size, {client.right * 3 / 4, 100}));
        ::UpdateWindow(chart.handle());
        constexpr int kRedraws = 100;
        std::vector<double> samples;
        for (int i = 0; i < kRedraws; ++i) {
            const auto start = Clock::now();
            ::InvalidateRect(chart.handle(), nullptr, FALSE);
            ::UpdateWindow(chart.handle());
            ::GdiFlush();
            samples.push_back(msBetween(start, Clock::now()));
        }
        std::sort(samples.begin(), samples.end());
        std::printf(
            "diagnostic chart redraw, 8 fields x 1200 (%ldx%ld, %zu lines): median %.3f ms, mean %.3f ms\n",
            client.right, client.bottom, picture.lines.size(), samples[samples.size() / 2],
            std::accumulate(samples.begin(), samples.end(), 0.0) / kRedraws);
        ::DestroyWindow(frame);
    }
    form.reset();
    return 0;
}
