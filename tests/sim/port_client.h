#pragma once
// The PC's end of the virtual controller's port, kept deliberately plain: open + raw termios, writes
// and reads bounded by poll() deadlines. Frames are built by hand so the controller is checked
// against the wire format, not against a codec of its own.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velsa::sim::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Type word, payload length, payload, four zero trailer bytes.
Bytes frame(std::uint16_t typeWord, const Bytes& payload = {});
Bytes u32le(std::uint32_t v);
Bytes operator+(Bytes a, const Bytes& b);
Bytes bytesOf(const std::string& s);

struct Frame {
    std::uint16_t typeWord = 0;
    Bytes payload;
};

class PortClient {
public:
    PortClient() = default;
    explicit PortClient(const std::string& path) { open(path); }
    ~PortClient();
    PortClient(const PortClient&) = delete;
    PortClient& operator=(const PortClient&) = delete;

    bool open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    bool send(const Bytes& bytes);
    bool send(const std::string& text) { return send(bytesOf(text)); }

    // Exactly n bytes, or nullopt when they do not all arrive in time.
    std::optional<Bytes> read(std::size_t n, std::chrono::milliseconds timeout = 2000ms);
    // Whatever arrives within the time-out (stops early at `upTo` bytes).
    Bytes readFor(std::chrono::milliseconds timeout, std::size_t upTo = SIZE_MAX);
    std::optional<Frame> readFrame(std::chrono::milliseconds timeout = 2000ms);
    // One line up to its CR, without the CR.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = 2000ms);
    // True when the controller's side has hung up (poll reports POLLHUP or a read fails).
    bool waitHangUp(std::chrono::milliseconds timeout = 2000ms);

private:
    int fd_ = -1;
};

} // namespace velsa::sim::test
