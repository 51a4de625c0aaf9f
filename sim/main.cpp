// velsa-sim: the virtual controller on a pseudo-terminal, for trying the utility without a device.
#include "platform/text_codec.h"
#include "sim/controller_rack.h"
#include "sim/virtual_controller.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// "\n" in a command-line argument stands for a line feed, "\\" for a backslash.
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == '\\')) {
            out += s[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

int fail(const std::string& what) {
    std::cerr << "velsa-sim: " << what << "\n";
    return 1;
}

// Lines "unplug K" and "plug K" from the control FIFO, until `stop` becomes readable.
void followControl(velsa::sim::ControllerRack& rack, int fifo, int stop) {
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{fifo, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        char buffer[256];
        const ssize_t n = ::read(fifo, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::istringstream line(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string word;
            int unit = -1;
            line >> word >> unit;
            if (unit < 0 || unit >= rack.count() || (word != "unplug" && word != "plug")) {
                std::cerr << "velsa-sim: control: expected \"unplug K\" or \"plug K\" with K from 0 to "
                          << rack.count() - 1 << "\n";
                continue;
            }
            if (word == "unplug")
                rack.unplug(unit);
            else if (!rack.plug(unit))
                std::cerr << "velsa-sim: " << rack.error() << "\n";
        }
    }
}

int serveRack(velsa::sim::RackOptions options, const std::string& controlFifo) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    int fifo = -1;
    if (!controlFifo.empty()) {
        ::unlink(controlFifo.c_str());
        if (::mkfifo(controlFifo.c_str(), 0600) != 0)
            return fail(controlFifo + ": " + std::strerror(errno));
        // Read and write: the FIFO stays open between writers.
        fifo = ::open(controlFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fifo < 0)
            return fail(controlFifo + ": " + std::strerror(errno));
    }
    velsa::sim::ControllerRack rack(options);
    if (!rack.start())
        return fail(rack.error());
    for (int i = 0; i < rack.count(); ++i)
        std::cout << rack.portPath(i) << "\n";
    std::cout << std::flush;

    int stopPipe[2] = {-1, -1};
    std::thread control;
    if (fifo >= 0 && ::pipe2(stopPipe, O_CLOEXEC) == 0)
        control = std::thread([&] { followControl(rack, fifo, stopPipe[0]); });

    for (;;) {
        int sig = 0;
        sigwait(&signals, &sig);
        if (sig == SIGUSR1) {
            for (int i = 0; i < rack.count(); ++i) {
                if (rack.isFaulty(i))
                    rack.unplug(i);
            }
        } else if (sig == SIGUSR2) {
            for (int i = 0; i < rack.count(); ++i) {
                if (!rack.plugged(i) && !rack.plug(i))
                    std::cerr << "velsa-sim: " << rack.error() << "\n";
            }
        } else {
            break;
        }
    }
    if (control.joinable()) {
        [[maybe_unused]] auto w = ::write(stopPipe[1], "x", 1);
        control.join();
        ::close(stopPipe[0]);
        ::close(stopPipe[1]);
    }
    if (fifo >= 0) {
        ::close(fifo);
        ::unlink(controlFifo.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"The virtual Velsa controller: serves the framed protocol and the CAN adapter mode on a "
                 "pseudo-terminal. Prints the port's path as its first line, then serves until SIGINT or "
                 "SIGTERM.",
                 "velsa-sim"};
    app.set_version_flag("--version", std::string("velsa-sim ") + VELSA_VERSION);
    velsa::sim::Options options;
    std::string versionText;
    std::string settingsFile;
    std::vector<std::string> faultNames;
    int delayMs = 0;
    int lateMs = 0;
    bool verbose = false;
    bool canFast = false;
    bool sessionLeader = false;

    app.add_option("--serial", options.serial, "serial number the controller reports (default 12345)");
    app.add_option("--version-text", versionText,
                   "version text: type, version and build date divided by \\n "
                   "(default \"VelsaR2\\n000.047\\nApr 17 2020\")");
    app.add_option("--settings-file", settingsFile,
                   "settings text the controller starts with (a cp1251 file)")
        ->check(CLI::ExistingFile);
    app.add_option("--link", options.symlink,
                   "also make a symbolic link to the port here (removed at exit); with several units, "
                   "links LINK0, LINK1, ... that stay while a unit is unplugged and plugged again");
    velsa::sim::RackOptions rack;
    int unplugAfterMs = 0;
    int replugAfterMs = -1;
    std::string controlFifo;
    app.add_option("--count", rack.count,
                   "serve this many controllers at once, serial numbers counting up from --serial, each on "
                   "a pseudo-terminal of its own; prints one port a line")
        ->check(CLI::Range(1, 256));
    app.add_option("--unit", rack.faultyUnits,
                   "the units (0-based) that the faults, the unplugging and SIGUSR1 concern (default: every "
                   "unit); may be given more than once")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--unplug-at-fragment", rack.unplugAtFragment,
                   "unplug the unit when the Kth fragment of an update arrives (its first plug only)")
        ->check(CLI::PositiveNumber);
    app.add_option("--unplug-after", unplugAfterMs, "unplug the unit this many milliseconds after the start")
        ->check(CLI::PositiveNumber);
    app.add_option(
           "--replug-after", replugAfterMs,
           "plug an unplugged unit in again after this many milliseconds (default: it stays out until "
           "SIGUSR2 or a \"plug\" command)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--control", controlFifo,
                   "make a FIFO here that takes lines \"unplug K\" and \"plug K\" (removed at exit); "
                   "SIGUSR1 unplugs the --unit units, SIGUSR2 plugs every unplugged unit in again");
    app.add_option("--can-log", options.can.logFile,
                   "CAN log (candump, PCAN-View, python-can or SavvyCAN CSV) to relay in CAN adapter mode "
                   "(default: a built-in pattern)")
        ->check(CLI::ExistingFile);
    app.add_flag("--can-fast", canFast,
                 "relay the CAN frames as fast as the port takes them, not at their pace");
    app.add_flag("--can-loop", options.can.loop, "start the CAN log again at its end");
    app.add_flag("--can-extended", options.can.extended,
                 "the built-in CAN pattern carries 29-bit identifiers too, relayed as T lines (a log's "
                 "29-bit frames always are)");
    app.add_option("--fault", faultNames,
                   "misbehave: silent (answer nothing), wrong-type (answer with a frame of another type), "
                   "garbage (junk bytes before each reply), oversized (replies announce 1017 payload bytes), "
                   "cut-short (send only half of each reply), keeps-old-settings (acknowledge a settings "
                   "write but keep the old settings), refuse-commit (take an update but leave its commit "
                   "unconfirmed); may be given more than once")
        ->check(CLI::IsMember({"silent", "wrong-type", "garbage", "oversized", "cut-short",
                               "keeps-old-settings", "refuse-commit"}));
    app.add_option("--delay", delayMs, "wait this many milliseconds before every reply")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--late", lateMs, "send every reply this many milliseconds late (after the PC gave up)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--drop", options.faults.dropNth, "do not answer the Nth framed request (counting from 1)")
        ->check(CLI::PositiveNumber);
    app.add_option("--can-mute", options.faults.canMuteNth,
                   "do not answer the Nth CAN adapter command (counting from 1; 2 is the second V)")
        ->check(CLI::PositiveNumber);
    app.add_option("--close-after-fragments", options.faults.closeAfterFragments,
                   "hang up the port when the Nth update data fragment arrives")
        ->check(CLI::PositiveNumber);
    app.add_option("--hang-up-at", options.faults.hangUpAtRequest,
                   "hang up the port when the Nth framed request arrives (counting from 1)")
        ->check(CLI::PositiveNumber);
    app.add_option("--diag-wrong-after", options.faults.diagWrongAfter,
                   "answer the first N diagnostic polls, every later one with a frame of another type")
        ->check(CLI::PositiveNumber);
    app.add_option(
           "--diag-speed", options.diagSpeed,
           "run the diagnostic text's car cycle (a minute: parked, crank, running, stopped) X times faster")
        ->check(CLI::Range(0.01, 1000.0));
    app.add_flag("-v,--verbose", verbose, "log each request and command on stderr");
    app.add_flag("--session-leader", sessionLeader,
                 "leave the caller's session and make the port this program's controlling terminal, so "
                 "that no other program (such as Wine's server) takes it as its own; Ctrl+C at the "
                 "caller's terminal then no longer reaches velsa-sim");

    CLI11_PARSE(app, argc, argv);

    // Before any thread starts. Fails only for a process group leader, which keeps its session.
    if (sessionLeader) {
        if (::setsid() < 0)
            std::cerr << "velsa-sim: cannot start a session of its own: " << std::strerror(errno) << "\n";
        // Closing the port's master side at the end hangs up our own controlling terminal.
        std::signal(SIGHUP, SIG_IGN);
    }

    if (!versionText.empty()) {
        std::string bad;
        auto cp = velsa::platform::utf8ToCp1251(unescape(versionText), &bad);
        if (!cp)
            return fail("--version-text: \"" + bad + "\" cannot be sent in code page 1251");
        options.versionText = *cp;
    }
    if (!settingsFile.empty()) {
        std::ifstream in(settingsFile, std::ios::binary);
        if (!in)
            return fail(settingsFile + ": cannot be read");
        options.settings.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    options.can.realTime = !canFast;
    for (const auto& name : faultNames) {
        if (name == "silent")
            options.faults.silent = true;
        else if (name == "wrong-type")
            options.faults.wrongType = true;
        else if (name == "garbage")
            options.faults.garbageBefore = true;
        else if (name == "oversized")
            options.faults.oversized = true;
        else if (name == "cut-short")
            options.faults.cutShort = true;
        else if (name == "keeps-old-settings")
            options.faults.keepsOldSettings = true;
        else if (name == "refuse-commit")
            options.faults.refuseCommit = true;
    }
    options.faults.delay = std::chrono::milliseconds(delayMs);
    options.faults.lateBy = std::chrono::milliseconds(lateMs);
    if (verbose) {
        options.log = [](const std::string& line) { std::cerr << "velsa-sim: " << line << std::endl; };
    }

    // A closed stderr must not end the simulation half-way (-v writes to it).
    std::signal(SIGPIPE, SIG_IGN);

    const bool several = rack.count > 1 || !rack.faultyUnits.empty() || rack.unplugAtFragment > 0 ||
                         unplugAfterMs > 0 || replugAfterMs >= 0 || !controlFifo.empty();
    if (several) {
        rack.faults = options.faults;
        options.faults = {};
        rack.linkBase = options.symlink;
        options.symlink.clear();
        rack.unit = options;
        rack.unplugAfter = std::chrono::milliseconds(unplugAfterMs);
        rack.replugAfter = std::chrono::milliseconds(replugAfterMs);
        rack.log = [](const std::string& line) { std::cerr << "velsa-sim: " << line << std::endl; };
        return serveRack(rack, controlFifo);
    }
    // Blocked before any thread starts, so every thread inherits the mask and sigwait gets them all.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    velsa::sim::VirtualController controller(options);
    if (!controller.start())
        return fail(controller.error());
    // A terminal is the controlling terminal of one session at most: once it is ours, another
    // session leader that opens it without O_NOCTTY (Wine's server does) cannot adopt it.
    int controlling = -1;
    if (sessionLeader) {
        controlling = ::open(controller.portPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (controlling < 0 || ::ioctl(controlling, TIOCSCTTY, 0) != 0)
            std::cerr << "velsa-sim: cannot make " << controller.portPath()
                      << " the controlling terminal: " << std::strerror(errno) << "\n";
    }
    std::cout << controller.portPath() << std::endl;

    // The controller stops by itself when it hangs up the port (--close-after-fragments, --hang-up-at).
    std::thread watcher([&controller] {
        while (!controller.waitFor([&] { return !controller.running(); }, std::chrono::hours(24))) {
        }
        ::kill(::getpid(), SIGUSR1);
    });

    int sig = 0;
    sigwait(&signals, &sig);
    const bool hungUp = sig == SIGUSR1;
    controller.stop();
    watcher.join();
    if (controlling >= 0)
        ::close(controlling);
    if (hungUp)
        std::cerr << "velsa-sim: the port was closed (--close-after-fragments or --hang-up-at)\n";
    return 0;
}
