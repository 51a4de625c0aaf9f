// Win32 serial handle: CreateFileA on "\\.\COMn" without sharing, the line settings in the port's
// DCB, the total time-outs in its COMMTIMEOUTS, synchronous ReadFile/WriteFile.
#include "platform/serial_handle.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace velsa::platform {

namespace {

const std::string kDevicePrefix = "\\\\.\\";

// Longest single wait handed to the driver: MAXDWORD in a total time-out means something else.
constexpr std::int64_t kLongestWaitMs = 0x7FFFFFFF;

class Win32SerialHandle final : public SerialHandle {
public:
    Win32SerialHandle() = default;
    ~Win32SerialHandle() override { close(); }
    Win32SerialHandle(const Win32SerialHandle&) = delete;
    Win32SerialHandle& operator=(const Win32SerialHandle&) = delete;

    bool open(const std::string& devicePath) override {
        close();
        HANDLE h = ::CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* no sharing */,
                                 nullptr, OPEN_EXISTING, 0 /* synchronous */, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return fail();
        // Only a character device can be a serial port; a file of that name never is.
        if (::GetFileType(h) != FILE_TYPE_CHAR) {
            ::CloseHandle(h);
            return fail(ERROR_BAD_DEVICE);
        }
        handle_ = h;
        err_ = 0;
        lost_ = false;
        peeked_ = false;
        return true;
    }

    bool isOpen() const override { return handle_ != nullptr; }

    void close() override {
        if (!handle_)
            return;
        ::CloseHandle(handle_);
        handle_ = nullptr;
        peeked_ = false;
    }

    bool getLineSettings(LineSettings& out) override {
        DCB dcb;
        if (!readState(dcb))
            return false;
        LineSettings s;
        s.baudRate = dcb.BaudRate;
        s.byteSize = dcb.ByteSize;
        s.parity = dcb.Parity;
        s.stopBits = dcb.StopBits;
        s.rtsControl = static_cast<std::uint8_t>(dcb.fRtsControl);
        out = s;
        return true;
    }

    bool setLineSettings(const LineSettings& s) override {
        DCB dcb;
        if (!readState(dcb))
            return false;
        const DCB found = dcb;
        dcb.BaudRate = s.baudRate;
        dcb.ByteSize = s.byteSize;
        dcb.Parity = s.parity;
        dcb.StopBits = s.stopBits;
        // A two-bit field: assigning it clears both bits and sets the mode; its neighbours stay.
        dcb.fRtsControl = s.rtsControl & 3u;
        if (::SetCommState(handle_, &dcb))
            return true;
        const DWORD e = ::GetLastError();
        // Ports without modem lines (a pseudo-terminal under Wine, some USB bridges) refuse to
        // drive RTS; the line itself can still be set up, with RTS as the driver had it.
        if (e == ERROR_NOT_SUPPORTED && dcb.fRtsControl != found.fRtsControl) {
            dcb.fRtsControl = found.fRtsControl;
            if (::SetCommState(handle_, &dcb))
                return true;
        }
        return fail(e);
    }

    bool getTimeouts(Timeouts& out) override {
        COMMTIMEOUTS t{};
        if (!isOpen())
            return fail(ERROR_INVALID_HANDLE);
        if (!::GetCommTimeouts(handle_, &t))
            return fail();
        out.readInterval = t.ReadIntervalTimeout;
        out.readTotalMultiplier = t.ReadTotalTimeoutMultiplier;
        out.readTotalConstant = t.ReadTotalTimeoutConstant;
        out.writeTotalMultiplier = t.WriteTotalTimeoutMultiplier;
        out.writeTotalConstant = t.WriteTotalTimeoutConstant;
        return true;
    }

    bool setTimeouts(const Timeouts& timeouts) override {
        if (!isOpen())
            return fail(ERROR_INVALID_HANDLE);
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = timeouts.readInterval;
        t.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
        t.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
        t.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
        t.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
        return ::SetCommTimeouts(handle_, &t) ? true : fail();
    }

    std::uint32_t pendingInput() override {
        COMSTAT st{};
        const std::uint32_t peeked = peeked_ ? 1 : 0;
        return queueState(st) ? st.cbInQue + peeked : peeked;
    }

    std::uint32_t pendingOutput() override {
        COMSTAT st{};
        return queueState(st) ? st.cbOutQue : 0;
    }

    int write(const void* buffer, int n) override {
        if (!isOpen()) {
            fail(ERROR_INVALID_HANDLE);
            return 0;
        }
        if (n <= 0)
            return 0;
        DWORD written = 0;
        if (!::WriteFile(handle_, buffer, static_cast<DWORD>(n), &written, nullptr))
            fail();
        else if (written < static_cast<DWORD>(n))
            fail(ERROR_TIMEOUT);
        return static_cast<int>(written);
    }

    int read(void* buffer, int n) override {
        if (!isOpen()) {
            fail(ERROR_INVALID_HANDLE);
            return 0;
        }
        if (n <= 0)
            return 0;
        auto* p = static_cast<unsigned char*>(buffer);
        int done = 0;
        if (peeked_) {
            p[0] = peekedByte_;
            peeked_ = false;
            done = 1;
        }
        if (done < n) {
            DWORD got = 0;
            if (!::ReadFile(handle_, p + done, static_cast<DWORD>(n - done), &got, nullptr))
                fail();
            else if (got < static_cast<DWORD>(n - done))
                fail(ERROR_TIMEOUT);
            done += static_cast<int>(got);
        }
        return done;
    }

    // A synchronous port has nothing to wait on but a read: one byte is read with the wait as its
    // time-out and kept until the next read, so the caller sleeps in the driver instead of polling.
    bool waitForInput(std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + std::max(timeout, timeout.zero());
        if (!isOpen()) {
            fail(ERROR_INVALID_HANDLE);
            sleepUntil(deadline);
            return false;
        }
        if (pendingInput() > 0)
            return true;
        for (;;) {
            const std::int64_t left = msUntil(deadline);
            if (left <= 0)
                return false;
            COMMTIMEOUTS saved{};
            if (!::GetCommTimeouts(handle_, &saved)) {
                fail();
                sleepUntil(deadline);
                return false;
            }
            COMMTIMEOUTS wait = saved;
            wait.ReadIntervalTimeout = 0;
            wait.ReadTotalTimeoutMultiplier = 0;
            wait.ReadTotalTimeoutConstant = static_cast<DWORD>(std::min(left, kLongestWaitMs));
            if (!::SetCommTimeouts(handle_, &wait)) {
                fail();
                sleepUntil(deadline);
                return false;
            }
            DWORD got = 0;
            const BOOL ok = ::ReadFile(handle_, &peekedByte_, 1, &got, nullptr);
            const DWORD e = ok ? 0 : ::GetLastError();
            ::SetCommTimeouts(handle_, &saved);
            if (ok && got == 1) {
                peeked_ = true;
                return true;
            }
            if (!ok) {
                // The device is gone: nothing will come, and the caller must not spin on it.
                fail(e);
                sleepUntil(deadline);
                return false;
            }
        }
    }

    int error() const override { return static_cast<int>(err_); }
    bool lineLost() const override { return lost_; }

private:
    using Deadline = std::chrono::steady_clock::time_point;

    static std::int64_t msUntil(Deadline deadline) {
        auto left = deadline - std::chrono::steady_clock::now();
        return std::chrono::ceil<std::chrono::milliseconds>(left).count();
    }

    static void sleepUntil(Deadline deadline) {
        for (std::int64_t left = msUntil(deadline); left > 0; left = msUntil(deadline))
            ::Sleep(static_cast<DWORD>(std::min(left, kLongestWaitMs)));
    }

    bool fail(DWORD e) {
        err_ = e;
        if (handle_ && deviceGone(e))
            lost_ = true;
        return false;
    }

    // What the calls on an open handle fail with once its device was removed (USB serial drivers
    // differ; Wine reports a pseudo-terminal's hang-up as not ready or a general failure).
    static bool deviceGone(DWORD e) {
        switch (e) {
        case ERROR_ACCESS_DENIED:
        case ERROR_BAD_COMMAND:
        case ERROR_NOT_READY:
        case ERROR_GEN_FAILURE:
        case ERROR_OPERATION_ABORTED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
            return true;
        default:
            return false;
        }
    }
    bool fail() { return fail(::GetLastError()); }

    bool readState(DCB& dcb) {
        if (!isOpen())
            return fail(ERROR_INVALID_HANDLE);
        dcb = DCB{};
        dcb.DCBlength = sizeof dcb;
        return ::GetCommState(handle_, &dcb) ? true : fail();
    }

    // The queue counts; ClearCommError also clears the port's error state, as the counts always did.
    bool queueState(COMSTAT& st) {
        if (!isOpen())
            return false;
        DWORD errors = 0;
        if (!::ClearCommError(handle_, &errors, &st))
            return fail();
        return true;
    }

    HANDLE handle_ = nullptr;
    DWORD err_ = 0;
    bool lost_ = false;
    bool peeked_ = false;
    unsigned char peekedByte_ = 0;
};

} // namespace

std::unique_ptr<SerialHandle> makeSerialHandle() {
    return std::make_unique<Win32SerialHandle>();
}

std::string devicePathFor(const std::string& portName) {
    // An empty name names no port: kept empty so that opening fails.
    if (portName.empty() || portName.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0)
        return portName;
    return kDevicePrefix + portName;
}

bool portGone(int openError) {
    switch (static_cast<DWORD>(openError)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
        return true;
    default:
        return false;
    }
}

bool probeSerialPort(const std::string& devicePath) {
    Win32SerialHandle handle;
    if (!handle.open(devicePath))
        return false;
    // Only reads the line state and the time-outs: the port is left as it was found.
    LineSettings s;
    Timeouts t;
    if (!handle.getLineSettings(s))
        return false;
    handle.getTimeouts(t);
    return true;
}

std::string portIdentity(const std::string& devicePath) {
    std::string key = devicePath;
    for (char& c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return key;
}

} // namespace velsa::platform
