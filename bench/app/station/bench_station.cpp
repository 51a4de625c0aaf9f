// The station's figures: 8 virtual controllers plugged at once against one alone (firmware and a
// settings template, side by side in this one run), the CPU spent while waiting for plugs, and how
// long a plug takes to be noticed. Prints figures; passes or fails nothing.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/basic_ui_loop.h"
#include "app/station/station.h"
#include "sim/controller_rack.h"
#include "sim/virtual_controller.h"

namespace {

namespace st = velsa::app::station;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class Counter : public st::StationView {
public:
    void stationEvent(const st::StationEvent& e) override {
        if (e.kind == st::StationEvent::Kind::Started)
            started.push_back({e.port, Clock::now()});
        if (e.kind == st::StationEvent::Kind::Finished && e.result != st::Result::Done)
            std::fprintf(stderr, "bench_station: %s: %s\n", e.port.c_str(), e.reason.c_str());
    }
    void stationEnded(const st::StationSummary& s) override {
        ended = true;
        summary = s;
    }
    std::vector<std::pair<std::string, Clock::time_point>> started;
    bool ended = false;
    st::StationSummary summary;
};

std::filesystem::path folder;

st::StationOptions optionsFor(const std::string& pattern) {
    st::StationOptions o;
    o.patterns = {pattern};
    o.backupFolder = folder / "backups";
    return o;
}

// Seconds from the start to the end of `count` runs of firmware and template, all plugged at once.
double batch(int count, std::chrono::milliseconds replyDelay) {
    static int made = 0;
    const auto dir = folder / ("batch" + std::to_string(++made));
    std::filesystem::create_directories(dir);
    velsa::sim::RackOptions r;
    r.count = count;
    r.linkBase = (dir / "tty").string();
    r.unit.versionText = "VelsaR2\n000.046\nApr 1 2020";
    r.unit.settings = "PinCod=4321\nMicLevel=5\n";
    r.faults.delay = replyDelay;
    velsa::sim::ControllerRack rack(r);
    if (!rack.start()) {
        std::fprintf(stderr, "bench_station: %s\n", rack.error().c_str());
        std::exit(1);
    }
    velsa::app::BasicUiLoop loop;
    Counter view;
    st::Station station(loop, view, [] { return std::vector<velsa::platform::PortInfo>{}; });
    st::StationOptions o = optionsFor((dir / "tty*").string());
    o.firmware = true;
    o.settingsTemplate = (folder / "template.txt").string();
    o.once = count;
    const auto start = Clock::now();
    if (station.start(o))
        std::exit(1);
    loop.runUntil([&] { return view.ended; }, 120s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (view.summary.done != count)
        std::fprintf(stderr, "bench_station: %d of %d done\n", view.summary.done, count);
    return seconds;
}

// CPU seconds per second while the station waits and nothing comes.
double idleCpu(const std::vector<std::string>& patterns, std::chrono::seconds span) {
    velsa::app::BasicUiLoop loop;
    Counter view;
    st::Station station(loop, view);
    st::StationOptions o = optionsFor("");
    o.patterns = patterns;
    if (station.start(o))
        std::exit(1);
    loop.runUntil([] { return false; }, 200ms); // past the first listing
    const double before = cpuSeconds();
    const auto start = Clock::now();
    loop.runUntil([] { return false; }, span);
    return (cpuSeconds() - before) / std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main() {
    std::string dir = (std::filesystem::temp_directory_path() / "velsa-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data()))
        return 1;
    folder = dir;
    std::ofstream(folder / "template.txt", std::ios::binary) << "MicLevel=12\r\nNoteKick=1\r\n";

    std::printf("station: firmware (108996 bytes, 1 ms pace) + settings template, virtual controllers\n");
    // One alone before and after the eight, so that neither side pays alone for the first run's warm-up.
    // Without a reply delay the virtual controllers answer at once and the figure is the machine's
    // CPU (station and simulators share it); a controller on a real line takes milliseconds a reply.
    for (const auto delay : {0ms, 5ms, 20ms}) {
        const double before = batch(1, delay);
        const double eight = batch(8, delay);
        const double after = batch(1, delay);
        const double one = (before + after) / 2;
        std::printf(
            "  reply delay %2d ms: 1 alone %.2f s (before) / %.2f s (after); 8 at once %.2f s = %.2f x one "
            "alone\n",
            static_cast<int>(delay.count()), before, after, eight, eight / one);
    }

    const auto empty = folder / "empty";
    std::filesystem::create_directories(empty);
    std::printf("waiting for plugs, nothing plugged (3 s each):\n");
    std::printf("  --ports pattern over an empty folder: %.4f CPU-s per s\n",
                idleCpu({(empty / "tty*").string()}, 3s));
    std::printf("  the port catalogue with the system's port events: %.4f CPU-s per s\n", idleCpu({}, 3s));

    // A unit plugged at moments spread over the re-listing's second; a pseudo-terminal sends no event.
    {
        velsa::app::BasicUiLoop loop;
        Counter view;
        st::Station station(loop, view, [] { return std::vector<velsa::platform::PortInfo>{}; });
        const auto plugs = folder / "plugs";
        std::filesystem::create_directories(plugs);
        if (station.start(optionsFor((plugs / "tty*").string())))
            return 1;
        std::vector<double> noticed;
        std::vector<std::unique_ptr<velsa::sim::VirtualController>> units;
        for (int i = 0; i < 8; ++i) {
            loop.runUntil([] { return false; }, std::chrono::milliseconds(130 * i + 50));
            velsa::sim::Options u;
            u.serial = 20000 + static_cast<std::uint32_t>(i);
            u.symlink = (plugs / ("tty" + std::to_string(i))).string();
            units.push_back(std::make_unique<velsa::sim::VirtualController>(u));
            const auto plugged = Clock::now();
            units.back()->start();
            const std::size_t seen = view.started.size();
            loop.runUntil([&] { return view.started.size() > seen; }, 5s);
            if (view.started.size() > seen)
                noticed.push_back(
                    std::chrono::duration<double>(view.started.back().second - plugged).count());
        }
        std::sort(noticed.begin(), noticed.end());
        double sum = 0;
        for (double s : noticed)
            sum += s;
        if (!noticed.empty())
            std::printf(
                "plug noticed (pseudo-terminal links, re-listing every 1 s), %zu plugs: mean %.0f ms, "
                "max %.0f ms\n",
                noticed.size(), 1000 * sum / static_cast<double>(noticed.size()), 1000 * noticed.back());
    }
    std::filesystem::remove_all(folder);
    return 0;
}
