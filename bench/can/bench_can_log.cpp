// A 1,000,000-frame candump log (both kinds of identifiers, 2,000 of them) opened and played as fast
// as possible through the monitor core, with the bit filter on: the time to open (one scan of the
// file), to play, the frames per second, and the resident memory it took. Figures only.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "can/can_monitor.h"
#include "can/log/can_log_player.h"

namespace {

constexpr int kFrames = 1'000'000;

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string writeLog() {
    const auto path =
        std::filesystem::temp_directory_path() / ("velsa-bench-log-" + std::to_string(getpid()) + ".log");
    std::FILE* out = std::fopen(path.c_str(), "w");
    std::uint64_t x = 12345;
    for (int i = 0; i < kFrames; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const std::int64_t us = static_cast<std::int64_t>(i) * 1000000 / 9009;
        const int source = (i * 1031) % 2000;
        if (source < 1000)
            std::fprintf(
                out, "(%lld.%06lld) can0 %03X#%016llX\n", 1700000000 + static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000), source, static_cast<unsigned long long>(x >> 3));
        else
            std::fprintf(out, "(%lld.%06lld) can0 %08X#%016llX\n",
                         1700000000 + static_cast<long long>(us / 1000000),
                         static_cast<long long>(us % 1000000), 0x18DA0000 + source,
                         static_cast<unsigned long long>(x >> 3));
    }
    std::fclose(out);
    return path.string();
}

} // namespace

int main() {
    const std::string path = writeLog();
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    const long before = residentKb();
    const auto start = std::chrono::steady_clock::now();

    velsa::can::CanLogPlayer player;
    if (!player.open(path)) {
        std::printf("cannot open: %s\n", player.error().c_str());
        return 1;
    }
    const double opened = since(start);
    velsa::can::CanMonitor monitor;
    monitor.bitFilter = true;
    player.setSpeed(0, 0);
    player.play(0);
    const auto playStart = std::chrono::steady_clock::now();
    while (player.playing())
        player.pump(0, 4096, [&](const velsa::can::LogFrame& f) { monitor.handleFrame(f.record, f.timeUs); });
    const double played = since(playStart);
    const double total = since(start);
    const long after = residentKb();

    std::printf("log of %d frames, %.1f MB: opened (scanned) in %.3f s, played in %.3f s, %.2f s in all = "
                "%.0f frames/s\n",
                kFrames, megabytes, opened, played, total, kFrames / total);
    std::printf(
        "  frames counted %d, identifiers %zu, changes %d; resident memory %+.1f MB (%ld kB before)\n",
        monitor.MessageCounter, monitor.Records.size(), monitor.Counter, (after - before) / 1024.0, before);
    std::filesystem::remove(path);
    return 0;
}
