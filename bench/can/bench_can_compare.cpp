// Two 1,000,000-frame candump logs (both kinds of identifiers, 2,000 of them; ACTION with a few
// identifiers and bits of its own) compared as `velsa can compare` compares them: read through the
// log index, never held. The time (opening scans included) and the CPU time, which a loaded machine
// stretches less; the frames per second and the resident memory it took (the mark: 2 s and 64 MB).
// Figures only.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "can/compare.h"
#include "can/log/can_log.h"

namespace {

constexpr int kFrames = 1'000'000;

// This process's CPU time (user and system): on a loaded machine the wall time says more about the
// others.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == field) {
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

// Quiet bytes with a counter and a few bits that toggle; ACTION sets bit 5 of byte 3 in every
// 97th identifier and brings 10 identifiers BASE never had.
std::string writeLog(const char* name, bool action) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("velsa-bench-compare-" + std::to_string(getpid()) + "-" + name + ".log");
    std::FILE* out = std::fopen(path.c_str(), "w");
    std::uint64_t x = action ? 777 : 12345;
    for (int i = 0; i < kFrames; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const std::int64_t us = static_cast<std::int64_t>(i) * 1000000 / 9009;
        int source = (i * 1031) % 2000;
        if (action && i % 50'000 == 0)
            source = 2000 + i / 50'000 % 10;
        std::uint64_t data = (x >> 40) & 0x0301; // bytes 0 and 1: a few bits toggling
        data |= std::uint64_t(i & 0xFF) << 56;   // byte 7: a counter
        if (action && source % 97 == 0)
            data |= std::uint64_t{1} << (3 * 8 + 5);
        // Written with byte 0 first.
        std::uint64_t shown = 0;
        for (int b = 0; b < 8; ++b)
            shown = (shown << 8) | ((data >> (8 * b)) & 0xFF);
        const long long secs = 1700000000 + us / 1000000, micros = us % 1000000;
        if (source < 1000 || source >= 2000)
            std::fprintf(out, "(%lld.%06lld) can0 %03X#%016llX\n", secs, micros, source % 0x800,
                         static_cast<unsigned long long>(shown));
        else
            std::fprintf(out, "(%lld.%06lld) can0 %08X#%016llX\n", secs, micros, 0x18DA0000 + source,
                         static_cast<unsigned long long>(shown));
    }
    std::fclose(out);
    return path.string();
}

} // namespace

int main() {
    const std::string base = writeLog("base", false);
    const std::string action = writeLog("action", true);
    const double megabytes =
        static_cast<double>(std::filesystem::file_size(base) + std::filesystem::file_size(action)) / 1e6;
    const long before = statusKb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();

    velsa::can::CanLog b, a;
    if (!b.open(base) || !a.open(action)) {
        std::printf("cannot open: %s%s\n", b.error().c_str(), a.error().c_str());
        return 1;
    }
    const velsa::can::Comparison c =
        velsa::can::compareLogs([&](velsa::can::LogFrame& f) { return b.next(f); },
                                [&](velsa::can::LogFrame& f) { return a.next(f); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuStart;
    const long after = statusKb("VmRSS:");
    const long peak = statusKb("VmHWM:");

    std::size_t bits = 0;
    for (const auto& id : c.changed)
        bits += id.count();
    std::printf("compared two logs of %d frames each (%.1f MB) in %.3f s (%.3f s of CPU) = %.0f frames/s "
                "(mark: 2 s)\n",
                kFrames, megabytes, seconds, cpu, 2.0 * kFrames / seconds);
    std::printf("  only in ACTION %zu, only in BASE %zu, changed %zu identifiers with %zu bits\n",
                c.onlyInAction.size(), c.onlyInBase.size(), c.changed.size(), bits);
    std::printf("  resident memory %+.1f MB (%ld kB before), peak %.1f MB (mark: 64 MB)\n",
                (after - before) / 1024.0, before, peak / 1024.0);
    std::filesystem::remove(base);
    std::filesystem::remove(action);
    return 0;
}
