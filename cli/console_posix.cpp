// The terminal on POSIX: signals for interruption, isatty for the progress display.
#include "cli/cli_support.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/port_monitor.h"

namespace velsa::cli {

namespace {
std::atomic<bool> interruptFlag{false};
std::atomic<int> interrupts{0};

extern "C" void onInterrupt(int) {
    interruptFlag.store(true);
    interrupts.fetch_add(1);
}
} // namespace

void installInterruptHandler() {
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocking wait returns early and the loop notices
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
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
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        if (interrupted())
            return true;
    }
    return interrupted();
}

void followPortEvents(platform::PortMonitor& monitor) {
    while (!interrupted()) {
        const int fd = monitor.descriptor();
        if (fd < 0) {
            if (!sleepInterruptibly(1000))
                monitor.refresh();
            continue;
        }
        // Ctrl+C ends the wait (EINTR); the bound covers a signal that comes just before it.
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 500) > 0)
            monitor.eventsReady();
    }
}

void prepareConsole() {}

bool stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool stdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

int terminalColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace velsa::cli
