#include "platform/clock.h"

#include <thread>

namespace velsa::platform {

namespace {

class SystemTime final : public TimeSource {
public:
    Clock::time_point now() override { return Clock::now(); }
    void sleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

} // namespace

TimeSource& systemTime() {
    static SystemTime time;
    return time;
}

} // namespace velsa::platform
