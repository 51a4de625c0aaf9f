// Detection time over N silent controllers and one that answers, listed last and listed first, with
// the real reply time-out (4000 ms). Prints figures; passes or fails nothing. `--one-by-one` also times the
// scan in order, one candidate after another, for comparison (N x 4 s: slow).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/device.h"
#include "platform/serial_handle.h"
#include "sim/virtual_controller.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The scan in order, as detection did it before it asked every port at once.
bool oneByOne(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        if (!velsa::platform::probeSerialPort(velsa::platform::devicePathFor(candidate)))
            continue;
        B220_Device d(std::make_unique<VCOM_Port>(candidate));
        std::uint32_t serial = 0;
        std::string text;
        if (d.readIdInfo(serial) >= 0 && d.readVersion(text) >= 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const bool compare = argc > 1 && std::strcmp(argv[1], "--one-by-one") == 0;
    // Detection stores the port it finds: keep the user's own stored port out of it.
    std::string dir = (std::filesystem::temp_directory_path() / "velsa-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data()))
        return 1;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);

    std::printf(
        "detection over N silent ports + 1 controller (listed last, then first), reply time-out %u ms\n",
        B220_Device::kDefaultReplyTimeoutMs);
    for (int n : {0, 1, 4, 16}) {
        std::vector<std::unique_ptr<velsa::sim::VirtualController>> controllers;
        std::vector<std::string> candidates;
        for (int i = 0; i <= n; ++i) {
            velsa::sim::Options o;
            o.faults.silent = i < n;
            controllers.push_back(std::make_unique<velsa::sim::VirtualController>(o));
            if (!controllers.back()->start()) {
                std::fprintf(stderr, "bench_discovery: %s\n", controllers.back()->error().c_str());
                return 1;
            }
            candidates.push_back(controllers.back()->portPath());
        }
        B220_Device device;
        FoundDevice found;
        auto start = Clock::now();
        bool ok =
            device.findDeviceAmong(candidates, nullptr, &found, false) && found.port == candidates.back();
        std::printf("N = %2d: last %6.2f s", n, secondsSince(start));
        // The controller first: the silent ones are no longer waited for once it answered.
        std::vector<std::string> firstCandidates = {candidates.back()};
        firstCandidates.insert(firstCandidates.end(), candidates.begin(), candidates.end() - 1);
        start = Clock::now();
        ok = ok && device.findDeviceAmong(firstCandidates, nullptr, &found, false) &&
             found.port == candidates.back();
        std::printf(", first %6.2f s%s", secondsSince(start), ok ? "" : " (controller NOT found)");
        if (compare) {
            start = Clock::now();
            const bool inOrder = oneByOne(candidates);
            std::printf(", last one by one %6.2f s%s", secondsSince(start), inOrder ? "" : " (NOT found)");
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
