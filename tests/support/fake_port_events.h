#pragma once
// Device events made up by a test: a pipe that an event loop can watch like the udev socket.
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "platform/port_monitor.h"

namespace velsa::testing {

class FakePortEvents : public platform::PortEventSource {
public:
    FakePortEvents() {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("pipe2 failed");
    }
    ~FakePortEvents() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    FakePortEvents(const FakePortEvents&) = delete;
    FakePortEvents& operator=(const FakePortEvents&) = delete;

    // One device event, as the kernel would send it after a plug or a pull.
    void send() {
        const char event = 'e';
        if (::write(fds_[1], &event, 1) != 1)
            throw std::runtime_error("event pipe full");
    }

    int descriptor() const override { return fds_[0]; }
    bool takeEvents() override {
        char buffer[64];
        bool any = false;
        while (::read(fds_[0], buffer, sizeof buffer) > 0)
            any = true;
        return any;
    }

private:
    int fds_[2] = {-1, -1};
};

} // namespace velsa::testing
