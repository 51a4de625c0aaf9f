#pragma once
// The controller's USB virtual serial port with its fixed line settings, and the byte streams over it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial_handle.h"

namespace morvik::io {

class InputStream {
public:
    virtual ~InputStream() = default;
    virtual std::int32_t available() = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    virtual bool open() = 0;
    virtual bool isEmpty() = 0;
    // n on success, -1 when closed, -2 when fewer than n bytes came (those bytes are gone).
    virtual std::int32_t read(void* buffer, std::int32_t n) = 0;
};

class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    virtual bool open() = 0;
    // Bytes that may be written now without blocking (0 to 64).
    virtual std::int32_t room() = 0;
    virtual bool isDrained() = 0;
    // n on success, -1 when closed, -2 when fewer than n bytes went out.
    virtual std::int32_t write(const void* buffer, std::int32_t n) = 0;
};

} // namespace morvik::io

class VCOM_Port {
public:
    // The driver's output queue is taken to hold this many bytes; frame writers never write more.
    static constexpr std::int32_t kOutputQueueSize = 64;

    // Line settings and time-outs applied by every successful open.
    static constexpr std::uint32_t kBaudRate = 9600;
    static constexpr std::uint8_t kByteSize = 8;
    static constexpr std::uint32_t kReadTotalConstantMs = 1000;
    static constexpr std::uint32_t kWriteTotalConstantMs = 1000;

    // name: a bare name ("ttyACM0", "COM5") or a device path; nothing is opened.
    // handle: the OS handle to use (tests pass a fake); the platform's own when null.
    explicit VCOM_Port(std::string name, std::unique_ptr<velsa::platform::SerialHandle> handle = nullptr);
    ~VCOM_Port();

    VCOM_Port(const VCOM_Port&) = delete;
    VCOM_Port& operator=(const VCOM_Port&) = delete;

    // Takes effect at the next open after a close.
    void setName(const std::string& name);
    const std::string& name() const { return name_; }
    std::string devicePath() const;

    // True when the port is open and set up. A set-up failure shows its message box, closes the
    // handle again and returns false, so the next open starts over.
    bool open();
    void close();
    bool isOpen() const;

    // errno of the last failed open or set-up step (0 when none): lets callers say why.
    int lastError() const;

    // Queue counts; 0 when closed or when the query fails.
    std::uint32_t pendingInput();
    std::uint32_t pendingOutput();
    std::int32_t outputRoom();

    // One synchronous transfer bounded by the port's time-outs; the count actually moved.
    std::int32_t writeBytes(const void* buffer, std::int32_t n);
    std::int32_t readBytes(void* buffer, std::int32_t n);

    // Blocks until input waits or the time-out passes; false at once when closed.
    bool waitForInput(std::chrono::milliseconds timeout);

    // The OS descriptor while open (for an event loop to watch); -1 otherwise.
    int nativeHandle() const;

private:
    std::string name_;
    std::unique_ptr<velsa::platform::SerialHandle> handle_;
};

class VCOMInputStream : public morvik::io::InputStream {
public:
    explicit VCOMInputStream(VCOM_Port* port) : port_(port) {}
    std::int32_t available() override;
    bool isOpen() const override;
    void close() override;
    bool open() override;
    bool isEmpty() override;
    std::int32_t read(void* buffer, std::int32_t n) override;

private:
    VCOM_Port* port_; // not owned
};

class VCOMOutputStream : public morvik::io::OutputStream {
public:
    explicit VCOMOutputStream(VCOM_Port* port) : port_(port) {}
    bool isOpen() const override;
    void close() override;
    bool open() override;
    std::int32_t room() override;
    bool isDrained() override;
    std::int32_t write(const void* buffer, std::int32_t n) override;

private:
    VCOM_Port* port_; // not owned
};
