// A 1,000,000-frame log as a Vector binary log (zlib containers) and as a candump log: the time to
// open it (one scan keeping every 256th frame's place, as the indexed log does), to play it as fast
// as possible from its start, and the memory the reading took beyond the program's own. Each is
// measured in a process of its own so that neither's memory counts for the other. Figures only.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "can/log/blf_log.h"
#include "can/log/can_log.h"
#include "can/log/candump_log.h"
#include "can/log/log_writer.h"

namespace {

constexpr int kFrames = 1'000'000;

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

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The frames of the candump benchmark: both kinds of identifiers, 2,000 of them, 9,009 a second.
void writeLogs(const std::string& candump, const std::string& blf) {
    std::vector<std::string> channels = {"can0"};
    std::FILE* outs[] = {std::fopen(candump.c_str(), "wb"), std::fopen(blf.c_str(), "wb")};
    std::unique_ptr<velsa::can::LogFormatWriter> writers[] = {velsa::can::makeCandumpLogWriter(),
                                                              velsa::can::makeBlfLogWriter()};
    const std::int64_t start = 1700000000LL * 1000000;
    for (int w = 0; w < 2; ++w)
        writers[w]->begin(outs[w], start, channels);
    std::uint64_t x = 12345;
    velsa::can::LogFrame f;
    for (int i = 0; i < kFrames; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const int source = (i * 1031) % 2000;
        velsa::can::resetCanRecord(f.record);
        f.record.extended = source >= 1000;
        f.record.id = f.record.extended ? 0x18DA0000u + static_cast<std::uint32_t>(source)
                                        : static_cast<std::uint32_t>(source);
        f.record.length = 8;
        for (int b = 0; b < 8; ++b)
            f.record.data[b] = static_cast<std::uint8_t>(x >> (3 + 8 * (7 - b)));
        f.timeUs = start + static_cast<std::int64_t>(i) * 1000000 / 9009;
        for (auto& w : writers)
            w->write(f);
    }
    for (int w = 0; w < 2; ++w) {
        writers[w]->finish();
        std::fclose(outs[w]);
    }
}

// In the child: "OPEN_S PLAY_S FRAMES KB".
int measure(const std::string& format, const std::string& path) {
    const long before = statusKb("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    std::uint64_t played = 0;
    double open = 0;
    if (format == "candump") {
        velsa::can::CanLog log;
        if (!log.open(path))
            return 1;
        open = since(t0);
        log.seek(0);
        velsa::can::LogFrame f;
        while (log.next(f))
            ++played;
    } else {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        const auto reader = velsa::can::makeBlfLogReader();
        if (!reader->open(file, path))
            return 1;
        std::vector<velsa::can::LogPlace> places;
        velsa::can::LogFrame f;
        std::uint64_t frames = 0;
        const velsa::can::LogPlace first = reader->place();
        for (;;) {
            const velsa::can::LogPlace at = reader->place();
            const velsa::can::LogItem item = reader->next(f);
            if (item == velsa::can::LogItem::Frame) {
                if (frames++ % 256 == 0)
                    places.push_back(at);
            } else if (item != velsa::can::LogItem::Blank) {
                break;
            }
        }
        open = since(t0);
        reader->seek(places.empty() ? first : places.front());
        while (reader->next(f) == velsa::can::LogItem::Frame)
            ++played;
        std::fclose(file);
    }
    const double total = since(t0);
    std::printf("%.3f %.3f %llu %ld\n", open, total - open, static_cast<unsigned long long>(played),
                statusKb("VmHWM:") - before);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--measure")
        return measure(argv[2], argv[3]);
    const auto dir = std::filesystem::temp_directory_path() / ("velsa-bench-blf-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string candump = (dir / "log.log").string();
    const std::string blf = (dir / "log.blf").string();
    const auto t = std::chrono::steady_clock::now();
    writeLogs(candump, blf);
    std::printf("%d frames written in %.2f s: candump %.1f MB, BLF %.1f MB\n", kFrames, since(t),
                static_cast<double>(std::filesystem::file_size(candump)) / 1e6,
                static_cast<double>(std::filesystem::file_size(blf)) / 1e6);
    double totals[2] = {};
    long memory[2] = {};
    const char* formats[] = {"candump", "blf"};
    const std::string files[] = {candump, blf};
    for (int i = 0; i < 2; ++i) {
        const std::string command = std::string(argv[0]) + " --measure " + formats[i] + " '" + files[i] + "'";
        std::FILE* p = ::popen(command.c_str(), "r");
        double open = 0, play = 0;
        unsigned long long frames = 0;
        const bool read = p && std::fscanf(p, "%lf %lf %llu %ld", &open, &play, &frames, &memory[i]) == 4;
        if (p)
            ::pclose(p);
        if (!read) {
            std::printf("%s: not measured\n", formats[i]);
            continue;
        }
        totals[i] = open + play;
        std::printf("%-8s open %.3f s, play %.3f s (%.0f frames/s), %llu frames, %.1f MB more memory\n",
                    formats[i], open, play, static_cast<double>(frames) / play, frames,
                    static_cast<double>(memory[i]) / 1024);
    }
    if (totals[0] > 0)
        std::printf("BLF / candump: %.2fx the time, %+.1f MB memory\n", totals[1] / totals[0],
                    static_cast<double>(memory[1] - memory[0]) / 1024);
    std::filesystem::remove_all(dir);
    return 0;
}
