#pragma once
// An OS handle to a serial port, in the shape of the Win32 calls the device link was built on
// (CreateFile, Get/SetCommState, SetCommTimeouts, ClearCommError, ReadFile, WriteFile, CloseHandle),
// so that a Win32 handle can sit behind the same interface later.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace velsa::platform {

// The line settings of the port (the DCB fields the device link touches).
struct LineSettings {
    std::uint32_t baudRate = 0;
    std::uint8_t byteSize = 0;
    std::uint8_t parity = 0;     // 0 none, 1 odd, 2 even
    std::uint8_t stopBits = 0;   // 0 one, 1 one and a half, 2 two
    std::uint8_t rtsControl = 0; // 0 disable, 1 enable
};

// Total time-outs: an operation on n bytes gives up after constant + multiplier * n ms.
struct Timeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readTotalMultiplier = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalMultiplier = 0;
    std::uint32_t writeTotalConstant = 0;
};

class SerialHandle {
public:
    virtual ~SerialHandle() = default;

    // Opens the device path for reading and writing, unshared: a port held by anyone else fails.
    // On failure the handle stays closed and error() holds the system's reason (errno).
    virtual bool open(const std::string& devicePath) = 0;
    virtual bool isOpen() const = 0;
    // Releases the exclusive hold and closes; harmless when closed.
    virtual void close() = 0;

    virtual bool getLineSettings(LineSettings& out) = 0;
    virtual bool setLineSettings(const LineSettings& settings) = 0;
    virtual bool getTimeouts(Timeouts& out) = 0;
    virtual bool setTimeouts(const Timeouts& timeouts) = 0;

    // Bytes waiting in the driver's input and output queues; 0 when closed or when the query fails.
    virtual std::uint32_t pendingInput() = 0;
    virtual std::uint32_t pendingOutput() = 0;

    // Synchronous transfers bounded by the total time-outs; return the count actually moved (>= 0).
    virtual int write(const void* buffer, int n) = 0;
    virtual int read(void* buffer, int n) = 0;

    // Blocks until input is waiting or the time-out passes; true when input is waiting.
    // Lets callers wait for a reply without spinning.
    virtual bool waitForInput(std::chrono::milliseconds timeout) = 0;

    // errno of the last failed operation (0 when none).
    virtual int error() const = 0;

    // The line hung up or the device went away since the handle was opened (POSIX: a hang-up or
    // EIO on the descriptor; Windows: the handle's calls fail as they do for a removed device).
    // Nothing more will pass through this handle.
    virtual bool lineLost() const { return false; }

    // The OS descriptor, so an event loop can watch the port for input; -1 when closed or when the
    // handle has none (fakes).
    virtual int nativeHandle() const { return -1; }
};

// The handle for this platform (POSIX: a tty device with termios).
std::unique_ptr<SerialHandle> makeSerialHandle();

// The device path for a port name: a leading "\\.\" is dropped; a name beginning with "/"
// is a path as it stands; any other name is looked up under /dev.
std::string devicePathFor(const std::string& portName);

// Why a port would not open, said for the user, with the usual remedy where there is one. err is
// error() after a failed open. English for the command-line tool, Russian for the windows.
std::string portOpenProblem(int err);
std::string portOpenProblemRu(int err);

// Whether a failed open's error() says the port is not there (any more): the device went away.
bool portGone(int openError);

// Opens the path as SerialHandle::open does and reads its line state, changing nothing;
// true when it is a serial device that could be opened. Used by the discovery probe.
bool probeSerialPort(const std::string& devicePath);

// What tells two device paths of one port apart from two ports: POSIX the character device behind
// the path (a link such as /dev/serial/by-id/... and its node give the same), Windows the name
// without regard to case.
std::string portIdentity(const std::string& devicePath);

} // namespace velsa::platform
