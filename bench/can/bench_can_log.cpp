// A 1,000,000-frame log (both kinds of identifiers, 2,000 of them) as candump and as a PCAN-View
// 2.1 trace, each opened and played as fast as possible through the monitor core with the bit
// filter on: the time to open (detect and scan the file once), to play, the frames per second, the
// resident memory it took, and how long telling the format from the file's start takes. Figures
// only.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "can/can_monitor.h"
#include "can/log/can_log_player.h"
#include "can/log/log_detect.h"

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

// The same frames in either format.
std::string writeLog(bool trc) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("velsa-bench-log-" + std::to_string(getpid()) + (trc ? ".trc" : ".log"));
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (trc)
        std::fprintf(out,
                     ";$FILEVERSION=2.1\r\n;$STARTTIME=45244.3333333333\r\n;$COLUMNS=N,O,T,B,I,d,R,L,D\r\n"
                     ";   Generated for the benchmark\r\n");
    std::uint64_t x = 12345;
    for (int i = 0; i < kFrames; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const std::int64_t us = static_cast<std::int64_t>(i) * 1000000 / 9009;
        const int source = (i * 1031) % 2000;
        const bool extended = source >= 1000;
        const unsigned id =
            extended ? 0x18DA0000u + static_cast<unsigned>(source) : static_cast<unsigned>(source);
        const unsigned long long data = x >> 3;
        if (trc) {
            std::fprintf(out,
                         extended ? "%7d %13.3f DT 1 %08X Rx -  8   " : "%7d %13.3f DT 1     %04X Rx -  8   ",
                         i + 1, static_cast<double>(us) / 1000.0, id);
            for (int b = 7; b >= 0; --b)
                std::fprintf(out, " %02llX", (data >> (b * 8)) & 0xFF);
            std::fprintf(out, "\r\n");
        } else {
            std::fprintf(out,
                         extended ? "(%lld.%06lld) can0 %08X#%016llX\n" : "(%lld.%06lld) can0 %03X#%016llX\n",
                         1700000000 + static_cast<long long>(us / 1000000),
                         static_cast<long long>(us % 1000000), id, data);
        }
    }
    std::fclose(out);
    return path.string();
}

struct Figures {
    double opened = 0, played = 0;
    long memoryKb = 0;
};

bool measure(const std::string& path, const char* name, Figures& f) {
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    const long before = residentKb();
    const auto start = std::chrono::steady_clock::now();
    velsa::can::CanLogPlayer player;
    if (!player.open(path)) {
        std::printf("cannot open: %s\n", player.error().c_str());
        return false;
    }
    f.opened = since(start);
    velsa::can::CanMonitor monitor;
    monitor.bitFilter = true;
    player.setSpeed(0, 0);
    player.play(0);
    const auto playStart = std::chrono::steady_clock::now();
    while (player.playing())
        player.pump(0, 4096,
                    [&](const velsa::can::LogFrame& fr) { monitor.handleFrame(fr.record, fr.timeUs); });
    f.played = since(playStart);
    const double total = since(start);
    f.memoryKb = residentKb() - before;
    std::printf(
        "%s of %llu frames, %.1f MB: opened (detected, scanned) in %.3f s, played in %.3f s, %.2f s in "
        "all = %.0f frames/s\n",
        name, static_cast<unsigned long long>(player.size()), megabytes, f.opened, f.played, total,
        static_cast<double>(player.size()) / total);
    std::printf(
        "  frames counted %d, identifiers %zu, changes %d; resident memory %+.1f MB (%ld kB before)\n",
        monitor.MessageCounter, monitor.Records.size(), monitor.Counter, f.memoryKb / 1024.0, before);
    return true;
}

// Telling the format from the first bytes, as opening does, averaged over many calls.
void detection(const std::string& path, const char* name) {
    char head[velsa::can::kDetectBytes];
    std::FILE* in = std::fopen(path.c_str(), "rb");
    const std::size_t got = std::fread(head, 1, sizeof head, in);
    std::fclose(in);
    constexpr int kRuns = 20000;
    int found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i)
        found += velsa::can::detectLogFormat(std::string_view(head, got)).has_value() ? 1 : 0;
    std::printf("  detecting the %s: %.2f µs a file (%d of %d found)\n", name, since(start) / kRuns * 1e6,
                found, kRuns);
}

} // namespace

int main() {
    const std::string candump = writeLog(false);
    const std::string trc = writeLog(true);
    Figures a, b;
    const bool ok = measure(candump, "candump log", a) && measure(trc, "PCAN-View 2.1 trace", b);
    if (ok)
        std::printf("trace / candump: open and play %.2fx the time, %+.1f MB more memory\n",
                    (b.opened + b.played) / (a.opened + a.played), (b.memoryKb - a.memoryKb) / 1024.0);
    detection(candump, "candump log");
    detection(trc, "trace");
    std::filesystem::remove(candump);
    std::filesystem::remove(trc);
    return ok ? 0 : 1;
}
