#include "port_client.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace velsa::sim::test {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

Bytes frame(std::uint16_t typeWord, const Bytes& payload) {
    Bytes out = {static_cast<std::uint8_t>(typeWord & 0xFF), static_cast<std::uint8_t>(typeWord >> 8),
                 static_cast<std::uint8_t>(payload.size() & 0xFF),
                 static_cast<std::uint8_t>(payload.size() >> 8)};
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), 4, 0);
    return out;
}

Bytes u32le(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

PortClient::~PortClient() {
    close();
}

bool PortClient::open(const std::string& path) {
    close();
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        close();
        return false;
    }
    ::cfmakeraw(&tio);
    ::tcsetattr(fd_, TCSANOW, &tio);
    return true;
}

void PortClient::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool PortClient::send(const Bytes& bytes) {
    const auto deadline = Clock::now() + 2s;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, msLeft(deadline)) <= 0)
            return false;
    }
    return true;
}

Bytes PortClient::readFor(std::chrono::milliseconds timeout, std::size_t upTo) {
    const auto deadline = Clock::now() + timeout;
    Bytes got;
    while (got.size() < upTo) {
        std::uint8_t buf[4096];
        ssize_t n = ::read(fd_, buf, std::min(sizeof buf, upTo - got.size()));
        if (n > 0) {
            got.insert(got.end(), buf, buf + n);
            continue;
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, msLeft(deadline)) <= 0 || !(p.revents & POLLIN))
            break;
    }
    return got;
}

std::optional<Bytes> PortClient::read(std::size_t n, std::chrono::milliseconds timeout) {
    Bytes got = readFor(timeout, n);
    if (got.size() != n)
        return std::nullopt;
    return got;
}

std::optional<Frame> PortClient::readFrame(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    auto header = read(4, timeout);
    if (!header)
        return std::nullopt;
    Frame f;
    f.typeWord = static_cast<std::uint16_t>((*header)[0] | ((*header)[1] << 8));
    const std::size_t length = static_cast<std::size_t>((*header)[2] | ((*header)[3] << 8));
    auto rest = read(length + 4, std::chrono::milliseconds(msLeft(deadline)));
    if (!rest)
        return std::nullopt;
    f.payload.assign(rest->begin(), rest->begin() + static_cast<std::ptrdiff_t>(length));
    return f;
}

std::optional<std::string> PortClient::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string line;
    for (;;) {
        auto b = read(1, std::chrono::milliseconds(msLeft(deadline)));
        if (!b)
            return std::nullopt;
        if ((*b)[0] == '\r')
            return line;
        line += static_cast<char>((*b)[0]);
    }
}

bool PortClient::waitHangUp(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, msLeft(deadline));
        if (r <= 0)
            return false;
        if (p.revents & (POLLHUP | POLLERR))
            return true;
        std::uint8_t buf[256];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
}

} // namespace velsa::sim::test
