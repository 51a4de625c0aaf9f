// The CAN monitor window under a saturated bus: velsa-sim relays a synthetic log at 9,009 frames a
// second (a 1 Mbit/s bus full of 8-byte frames) over 1,000 11-bit and 1,000 29-bit identifiers (the
// latter as T lines), and then the same log as fast
// as the port takes it. Prints frames sent and counted and the CPU the window's process used (the
// UI thread and the device worker that runs the reader passes), then its CPU over six seconds with
// the channel open on a quiet bus; then the saturated bus again with a DBC of 200 messages (ten
// signals each, both byte orders) open, the rows showing their signals.
#include <QApplication>
#include <QTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/core/device_worker.h"
#include "device/device.h"
#include "platform/dialogs.h"
#include "ui/qt/can/can_hacker_form.h"
#include "ui/qt/common/qt_ui_loop.h"

namespace {

constexpr int kFramesPerSecond = 9009;
constexpr int kSeconds = 5;
constexpr int kFrames = kFramesPerSecond * kSeconds;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string writeLog() {
    const auto path =
        std::filesystem::temp_directory_path() / ("velsa-bench-can-" + std::to_string(getpid()) + ".log");
    std::ofstream out(path);
    std::uint32_t x = 12345;
    for (int i = 0; i < kFrames; ++i) {
        x = x * 1103515245u + 12345u;
        const std::int64_t us = static_cast<std::int64_t>(i) * 1000000 / kFramesPerSecond;
        char line[96];
        const int source = (i * 1031) % 2000;
        std::snprintf(line, sizeof line,
                      source < 1000 ? "(%lld.%06lld) can0 %03X#%016llX\n"
                                    : "(%lld.%06lld) can0 %08X#%016llX\n",
                      1000 + static_cast<long long>(us / 1000000), static_cast<long long>(us % 1000000),
                      source < 1000 ? source : 0x18DA0000 + source,
                      static_cast<unsigned long long>(x) * 0x9E3779B97F4A7C15ull);
        out << line;
    }
    return path.string();
}

struct Sim {
    pid_t pid = -1;
    std::string port;
};

Sim startSim(const std::string& log, bool fast) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        if (fast)
            execl(VELSA_SIM_PROGRAM, VELSA_SIM_PROGRAM, "--can-log", log.c_str(), "--can-fast", nullptr);
        else
            execl(VELSA_SIM_PROGRAM, VELSA_SIM_PROGRAM, "--can-log", log.c_str(), nullptr);
        _exit(127);
    }
    ::close(fds[1]);
    std::string port;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        port += c;
    ::close(fds[0]);
    return {pid, port};
}

void stopSim(const Sim& s) {
    if (s.pid > 0) {
        kill(s.pid, SIGTERM);
        int status = 0;
        waitpid(s.pid, &status, 0);
    }
}

void run(const std::string& log, bool fast, const std::string& dbc = {}) {
    const Sim sim = startSim(log, fast);
    if (sim.port.empty()) {
        std::printf("velsa-sim did not start\n");
        stopSim(sim);
        return;
    }
    velsa::ui::QtUiLoop ui;
    {
        velsa::app::DeviceWorker worker(
            ui, [&] { return std::make_unique<B220_Device>(std::make_unique<VCOM_Port>(sim.port)); });
        TCanHackerForm form(ui, worker);
        const auto& monitor = form.hacker().monitor();
        form.show();
        if (!dbc.empty()) {
            velsa::platform::ScriptedDialogs boxes;
            velsa::platform::ScopedDialogs scoped(boxes);
            boxes.answerFile(dbc);
            form.hacker().dbc().DbcButtonClick();
            if (!form.hacker().dbc().database())
                std::printf("  the DBC was not opened\n");
        }
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        form.hacker().PortButtonClick();
        // The loop as the application runs it: asleep until an event comes.
        const bool all = ui.runUntil([&] { return monitor.MessageCounter >= kFrames; },
                                     std::chrono::seconds(kSeconds + 20));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double cpu = cpuSeconds() - cpuStart;
        std::printf("%-34s frames sent %d, counted %d, identifiers %zu, %.2f s, %.0f frames/s, CPU %.2f s = "
                    "%.1f %% of a core\n",
                    !dbc.empty() ? "9009 frames/s, 200-message DBC:"
                    : fast       ? "as fast as the port takes them:"
                                 : "at 9009 frames/s (1 Mbit/s, full):",
                    kFrames, monitor.MessageCounter, monitor.Records.size(), wall,
                    monitor.MessageCounter / wall, cpu, 100.0 * cpu / wall);
        if (!all)
            std::printf("  frames were missing when the wait ended\n");
        if (fast) {
            // The log has ended: the bus is quiet and the channel still open.
            const double idleStart = cpuSeconds();
            (void)ui.runUntil([] { return false; }, std::chrono::seconds(6));
            const double idle = cpuSeconds() - idleStart;
            std::printf("%-34s CPU %.3f s in 6 s = %.2f %% of a core\n", "channel open on a quiet bus:", idle,
                        100.0 * idle / 6.0);
        }
        form.close();
        if (!ui.runUntil([&] { return !form.isVisible(); }, std::chrono::seconds(5)))
            std::printf("  the window did not close\n");
    }
    stopSim(sim);
}

} // namespace

std::string writeDbc() {
    const auto path =
        std::filesystem::temp_directory_path() / ("velsa-bench-can-" + std::to_string(getpid()) + ".dbc");
    std::ofstream out(path);
    out << "VERSION \"\"\n\nBS_:\n\nBU_: ECU\n\n";
    for (int m = 0; m < 200; ++m) {
        out << "BO_ " << m * 10 << " Message_" << m << ": 8 ECU\n";
        for (int k = 0; k < 10; ++k) {
            const int bit = k * 6;
            const bool motorola = k % 2 != 0;
            out << " SG_ S" << k << " : " << (motorola ? (bit / 8) * 8 + 7 - bit % 8 : bit) << "|6@"
                << (motorola ? 0 : 1) << "+ (0.5,-3) [0|0] \"V\" ECU\n";
        }
        out << "\n";
    }
    return path.string();
}

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string log = writeLog();
    const std::string dbc = writeDbc();
    run(log, false);
    run(log, true);
    run(log, false, dbc);
    std::filesystem::remove(log);
    std::filesystem::remove(dbc);
    return 0;
}
