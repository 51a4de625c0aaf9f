#pragma once
// Shared plumbing of the velsa command-line tool: exit codes, error reporting, the port in use,
// terminal text conversion and interruption.
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velsa::platform {
class PortMonitor;
}

namespace velsa::cli {

enum ExitCode : int {
    Success = 0,
    DeviceFailed = 1, // not reached, no reply in time, unexpected reply, update not confirmed
    Usage = 2,
    BadInput = 3, // invalid value, unknown key, unreadable or malformed file or image
    Declined = 4, // a safety check said no; nothing was sent
};

// Thrown by commands to end with one "velsa: ..." line on stderr and the given exit code.
class Failure : public std::runtime_error {
public:
    Failure(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ExitCode code() const { return code_; }

private:
    ExitCode code_;
};

struct Options {
    std::string port; // from -p; empty when not given
    bool json = false;
    bool quiet = false;
};

struct Io {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
    bool outIsTerminal = false;
};

// The port to use: -p, else $VELSA_PORT, else the stored port, else the platform default.
std::string resolvePort(const Options& options);

// Terminal text: cp1251 from the controller or the description to UTF-8, and back for arguments.
std::string toTerminal(const std::string& cp1251);
// Throws Failure(BadInput) naming the character when cp1251 cannot hold it.
std::string fromTerminal(const std::string& utf8, const std::string& what);

// A file name from the command line (UTF-8) as a path. On Windows a path made from a narrow string
// would take it in the ANSI code page and miss any name with Cyrillic letters.
std::filesystem::path fileArgument(const std::string& utf8);

// Words a negative device result for the user, with the system's reason for a port that cannot be
// opened (openError: the port's lastError()).
std::string describeDeviceResult(int result, const std::string& port, int openError);

// The process's own console: on Windows UTF-8 output and an untranslated stdout (the tool writes
// UTF-8 text and, for raw settings, the controller's bytes as they are); nothing to do on POSIX.
void prepareConsole();
bool stderrIsTerminal();
bool stdoutIsTerminal();
// The width of the terminal on stdout in columns; 0 when unknown.
int terminalColumns();
// The arguments as UTF-8: Windows hands argv over in the ANSI code page, so they are taken from the
// wide command line there.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// SIGINT / SIGTERM (Ctrl+C, Ctrl+Break and closing the console on Windows) set a flag instead of
// killing the process, so loops can close the port cleanly.
void installInterruptHandler();
bool interrupted();
// How many interruptions came so far (a second Ctrl+C may mean more than the first).
int interruptCount();
// Sleeps up to ms, returning early (true) when interrupted.
bool sleepInterruptibly(int ms);

// Hands the monitor every device event until interrupted: the udev socket on Linux, a message-only
// window's WM_DEVICECHANGE on Windows. Without events from the system, the ports are listed again
// every second.
void followPortEvents(platform::PortMonitor& monitor);

} // namespace velsa::cli
