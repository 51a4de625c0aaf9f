// POSIX serial handle: a tty opened non-blocking and held exclusively; the Win32-style total
// time-outs are done here with poll(), since termios has nothing like them.
#include "platform/serial_handle.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace velsa::platform {

namespace {

using Deadline = std::chrono::steady_clock::time_point;

struct BaudEntry {
    std::uint32_t rate;
    speed_t code;
};

constexpr BaudEntry kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool speedFor(std::uint32_t rate, speed_t& code) {
    for (const auto& e : kBaudRates) {
        if (e.rate == rate) {
            code = e.code;
            return true;
        }
    }
    return false;
}

std::uint32_t rateFor(speed_t code) {
    for (const auto& e : kBaudRates) {
        if (e.code == code)
            return e.rate;
    }
    return 0;
}

// poll() takes whole milliseconds: round up so a wait never ends just short of its deadline
// and then turns into a string of zero-length polls.
int pollTimeoutMs(Deadline deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero())
        return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// Waits out the time without any descriptor: for a port whose other end is gone, where poll on
// the port would report a hang-up at once, forever.
void sleepUntil(Deadline deadline) {
    for (;;) {
        int ms = pollTimeoutMs(deadline);
        if (ms == 0)
            return;
        ::poll(nullptr, 0, ms);
    }
}

Deadline deadlineAfter(std::uint64_t ms) {
    // Clamp: a constant near UINT32_MAX plus a large multiplier product must not overflow.
    constexpr std::uint64_t kMax = std::uint64_t{1} << 40;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(ms, kMax));
}

std::uint64_t totalMs(std::uint32_t constant, std::uint32_t multiplier, int n) {
    return std::uint64_t{constant} + std::uint64_t{multiplier} * static_cast<std::uint64_t>(n);
}

class PosixSerialHandle final : public SerialHandle {
public:
    PosixSerialHandle() = default;
    ~PosixSerialHandle() override { close(); }
    PosixSerialHandle(const PosixSerialHandle&) = delete;
    PosixSerialHandle& operator=(const PosixSerialHandle&) = delete;

    bool open(const std::string& devicePath) override {
        close();
        int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return fail(errno);
        // Check the kind first, so that a regular file is never locked by us.
        if (!::isatty(fd))
            return failClosing(fd, ENOTTY);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Held by another opener: report it as the busy port it is.
            int e = errno == EWOULDBLOCK ? EBUSY : errno;
            return failClosing(fd, e);
        }
        if (::ioctl(fd, TIOCEXCL) != 0) {
            int e = errno;
            ::flock(fd, LOCK_UN);
            return failClosing(fd, e);
        }
        fd_ = fd;
        err_ = 0;
        lost_ = false;
        timeouts_ = Timeouts{};
        rtsRequested_ = 0;
        return true;
    }

    bool isOpen() const override { return fd_ >= 0; }
    int nativeHandle() const override { return fd_; }

    void close() override {
        if (fd_ < 0)
            return;
        // Drop the hold before closing so that the next opener, ours or anyone's, gets the port.
        ::ioctl(fd_, TIOCNXCL);
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }

    bool getLineSettings(LineSettings& out) override {
        if (!isOpen())
            return fail(EBADF);
        termios t{};
        if (::tcgetattr(fd_, &t) != 0)
            return fail(errno);
        LineSettings s;
        s.baudRate = rateFor(::cfgetospeed(&t));
        switch (t.c_cflag & CSIZE) {
        case CS5:
            s.byteSize = 5;
            break;
        case CS6:
            s.byteSize = 6;
            break;
        case CS7:
            s.byteSize = 7;
            break;
        default:
            s.byteSize = 8;
            break;
        }
        s.parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 1 : 2) : 0;
        s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
        int lines = 0;
        if (::ioctl(fd_, TIOCMGET, &lines) == 0)
            s.rtsControl = (lines & TIOCM_RTS) ? 1 : 0;
        else
            s.rtsControl = rtsRequested_; // no modem lines (pseudo-terminal): report the mode asked for
        out = s;
        return true;
    }

    bool setLineSettings(const LineSettings& s) override {
        if (!isOpen())
            return fail(EBADF);
        speed_t speed = 0;
        if (!speedFor(s.baudRate, speed))
            return fail(EINVAL);
        tcflag_t size = 0;
        switch (s.byteSize) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return fail(EINVAL);
        }
        if (s.parity > 2 || (s.stopBits != 0 && s.stopBits != 2) || s.rtsControl > 1)
            return fail(EINVAL);

        termios old{};
        if (::tcgetattr(fd_, &old) != 0)
            return fail(errno);
        termios t = old;
        ::cfmakeraw(&t);
        // Software flow control would swallow or inject 0x11/0x13 in binary frames.
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
        t.c_cflag |= size | CLOCAL | CREAD;
        if (s.parity != 0)
            t.c_cflag |= PARENB | (s.parity == 1 ? PARODD : 0);
        if (s.stopBits == 2)
            t.c_cflag |= CSTOPB;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0)
            return fail(errno);
        if (::tcsetattr(fd_, TCSANOW, &t) != 0)
            return fail(errno);

        // tcsetattr succeeds when any part was taken (a pty, for one, forces 8 bits without parity):
        // make sure the parts we rely on were, else put the port back as it was.
        termios check{};
        if (::tcgetattr(fd_, &check) != 0)
            return fail(errno);
        constexpr tcflag_t kFrame = CSIZE | PARENB | PARODD | CSTOPB;
        if ((check.c_cflag & kFrame) != (t.c_cflag & kFrame) || ::cfgetospeed(&check) != speed) {
            ::tcsetattr(fd_, TCSANOW, &old);
            return fail(EINVAL);
        }

        int rts = TIOCM_RTS;
        if (::ioctl(fd_, s.rtsControl ? TIOCMBIS : TIOCMBIC, &rts) != 0 && errno != ENOTTY && errno != EINVAL)
            return fail(errno);
        rtsRequested_ = s.rtsControl;
        return true;
    }

    bool getTimeouts(Timeouts& out) override {
        if (!isOpen())
            return fail(EBADF);
        out = timeouts_;
        return true;
    }

    bool setTimeouts(const Timeouts& timeouts) override {
        if (!isOpen())
            return fail(EBADF);
        timeouts_ = timeouts;
        return true;
    }

    std::uint32_t pendingInput() override { return queueCount(FIONREAD); }
    std::uint32_t pendingOutput() override { return queueCount(TIOCOUTQ); }

    int write(const void* buffer, int n) override {
        if (!isOpen()) {
            fail(EBADF);
            return 0;
        }
        if (n <= 0)
            return 0;
        const auto* p = static_cast<const unsigned char*>(buffer);
        const Deadline deadline =
            deadlineAfter(totalMs(timeouts_.writeTotalConstant, timeouts_.writeTotalMultiplier, n));
        int done = 0;
        while (done < n) {
            ssize_t k = ::write(fd_, p + done, static_cast<std::size_t>(n - done));
            if (k > 0) {
                done += static_cast<int>(k);
                continue;
            }
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                fail(errno);
                break;
            }
            pollfd pfd{fd_, POLLOUT, 0};
            int r = ::poll(&pfd, 1, pollTimeoutMs(deadline));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
                break;
            }
            if (r == 0) {
                fail(ETIMEDOUT);
                break;
            }
            if (!(pfd.revents & POLLOUT)) {
                // Error or hang-up with no room: writing again would fail the same way at once.
                fail(EIO);
                break;
            }
        }
        return done;
    }

    int read(void* buffer, int n) override {
        if (!isOpen()) {
            fail(EBADF);
            return 0;
        }
        if (n <= 0)
            return 0;
        auto* p = static_cast<unsigned char*>(buffer);
        const Deadline deadline =
            deadlineAfter(totalMs(timeouts_.readTotalConstant, timeouts_.readTotalMultiplier, n));
        Deadline intervalEnd = Deadline::max();
        int done = 0;
        bool reportedReadable = false; // poll said POLLIN: a read that then returns 0 is end of input
        bool hungUp = false;
        while (done < n) {
            ssize_t k = ::read(fd_, p + done, static_cast<std::size_t>(n - done));
            if (k > 0) {
                done += static_cast<int>(k);
                reportedReadable = false;
                if (timeouts_.readInterval != 0)
                    intervalEnd = deadlineAfter(timeouts_.readInterval);
                continue;
            }
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                fail(errno);
                break;
            }
            if (hungUp || (k == 0 && reportedReadable)) {
                fail(EIO);
                break;
            }
            pollfd pfd{fd_, POLLIN, 0};
            int r = ::poll(&pfd, 1, pollTimeoutMs(std::min(deadline, intervalEnd)));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
                break;
            }
            if (r == 0) {
                if (std::chrono::steady_clock::now() >= std::min(deadline, intervalEnd)) {
                    fail(ETIMEDOUT);
                    break;
                }
                continue;
            }
            reportedReadable = (pfd.revents & POLLIN) != 0;
            hungUp = (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        }
        return done;
    }

    bool waitForInput(std::chrono::milliseconds timeout) override {
        const Deadline deadline =
            deadlineAfter(static_cast<std::uint64_t>(std::max<std::int64_t>(timeout.count(), 0)));
        if (!isOpen()) {
            fail(EBADF);
            sleepUntil(deadline);
            return false;
        }
        if (pendingInput() > 0)
            return true;
        for (;;) {
            pollfd pfd{fd_, POLLIN, 0};
            int r = ::poll(&pfd, 1, pollTimeoutMs(deadline));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
                sleepUntil(deadline);
                return false;
            }
            if (r == 0) {
                if (std::chrono::steady_clock::now() >= deadline)
                    return false;
                continue;
            }
            if (!(pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
                return true;
            // A hang-up may still leave bytes to read; otherwise nothing will ever come.
            if (pendingInput() > 0)
                return true;
            fail(EIO);
            sleepUntil(deadline);
            return false;
        }
    }

    int error() const override { return err_; }
    bool lineLost() const override { return lost_; }

private:
    bool fail(int e) {
        err_ = e;
        // On an open tty these say the line hung up or the device is gone (every hang-up above is
        // reported as EIO).
        if (fd_ >= 0 && (e == EIO || e == ENXIO || e == ENODEV))
            lost_ = true;
        return false;
    }

    bool failClosing(int fd, int e) {
        ::close(fd);
        return fail(e);
    }

    std::uint32_t queueCount(unsigned long request) {
        if (!isOpen())
            return 0;
        int count = 0;
        if (::ioctl(fd_, request, &count) != 0) {
            fail(errno);
            return 0;
        }
        return count > 0 ? static_cast<std::uint32_t>(count) : 0;
    }

    int fd_ = -1;
    int err_ = 0;
    bool lost_ = false;
    Timeouts timeouts_{};
    std::uint8_t rtsRequested_ = 0;
};

} // namespace

std::unique_ptr<SerialHandle> makeSerialHandle() {
    return std::make_unique<PosixSerialHandle>();
}

std::string devicePathFor(const std::string& portName) {
    static const std::string kWin32Prefix = "\\\\.\\";
    std::string name = portName;
    if (name.compare(0, kWin32Prefix.size(), kWin32Prefix) == 0)
        name.erase(0, kWin32Prefix.size());
    // An empty name names no port: keep it empty so that opening fails with "no such file".
    if (name.empty() || name.front() == '/')
        return name;
    return "/dev/" + name;
}

bool portGone(int openError) {
    // EIO: a pseudo-terminal whose other side has closed.
    return openError == ENOENT || openError == ENODEV || openError == ENXIO || openError == EIO;
}

bool probeSerialPort(const std::string& devicePath) {
    PosixSerialHandle handle;
    if (!handle.open(devicePath))
        return false;
    // Only reads the line state: the port is left as it was found.
    LineSettings s;
    return handle.getLineSettings(s);
}

std::string portIdentity(const std::string& devicePath) {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        return "char " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    return devicePath;
}

} // namespace velsa::platform
