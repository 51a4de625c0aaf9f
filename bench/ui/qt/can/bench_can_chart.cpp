// The CAN monitor's chart over a 1,000,000-frame log: the read of 8 signals into their buckets and
// the first picture drawn with QPainter (what "График" waits for), then redraws at the whole log,
// zoomed and panned (the geometry and the painting, offscreen), and the buckets' memory. Times are
// the thread's CPU time. Prints figures; passes or fails nothing.
#include "app/can/can_chart.h"
#include "ui/qt/console/diagnostic_chart_view.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <vector>

namespace {

using namespace velsa;

// The thread's CPU time: the machine is shared, and the wall clock counts the others' work too.
struct Clock {
    using duration = std::chrono::nanoseconds;
    static std::chrono::nanoseconds now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> samples, const char* goal) {
    std::sort(samples.begin(), samples.end());
    const double mean =
        std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
    std::printf("%-44s n=%-4zu mean %8.3f ms  median %8.3f ms  p99 %8.3f ms  (goal %s)\n", what,
                samples.size(), mean, samples[samples.size() / 2], samples[samples.size() * 99 / 100], goal);
}

// 1,000,000 frames of four identifiers at 1 ms, each carrying two changing signals.
void writeLog(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    char line[96];
    for (int i = 0; i < 1'000'000; ++i) {
        const int id = 0x100 + (i % 4) * 0x10;
        const unsigned a = (i / 4) & 0xFFFF;
        const unsigned b = static_cast<unsigned>((i * 37) % 251);
        const int n = std::snprintf(line, sizeof line, "(%d.%06d) can0 %03X#%02X%02X%02X00000000%02X\n",
                                    1700000000 + i / 1000, (i % 1000) * 1000, id, a & 0xFF, a >> 8, b, i % 7);
        std::fwrite(line, 1, static_cast<std::size_t>(n), f);
    }
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);

    const auto path = std::filesystem::temp_directory_path() / "velsa-bench-chart.log";
    writeLog(path);
    std::vector<app::ChartSignal> chosen;
    for (std::uint32_t k = 0; k < 4; ++k) {
        chosen.push_back(
            app::bitRangeSignal(0x100 + k * 0x10, false, 0, 16, can::dbc::ByteOrder::Intel, false));
        chosen.push_back(
            app::bitRangeSignal(0x100 + k * 0x10, false, 16, 8, can::dbc::ByteOrder::Intel, true));
    }
    const app::ChartSize size{1000, 500, 13, 7};
    DiagnosticChartView view;
    view.resize(size.width, size.height);
    QImage image(size.width, size.height, QImage::Format_RGB32);

    const auto start = Clock::now();
    const auto set = app::readChartSeries(path.string(), chosen);
    const auto read = Clock::now();
    app::ChartScene scene;
    for (std::size_t i = 0; i < set.series.size(); ++i) {
        scene.series.push_back(&set.series[i]);
        scene.names.push_back(chosen[i].name);
        scene.units.emplace_back();
        scene.colours.push_back(app::fieldColour(i));
    }
    scene.span = {set.firstUs, set.lastUs + 1};
    scene.zeroUs = set.firstUs;
    scene.cursorUs = set.firstUs + (set.lastUs - set.firstUs) / 3;
    {
        view.setPicture(app::signalChartPicture(scene, size));
        QPainter painter(&image);
        view.draw(painter);
    }
    const auto drawn = Clock::now();
    std::printf("log: %llu frames, 8 signals, %llu values\n", static_cast<unsigned long long>(set.frames),
                static_cast<unsigned long long>(std::accumulate(
                    set.series.begin(), set.series.end(), std::uint64_t{0},
                    [](std::uint64_t n, const app::SignalSeries& s) { return n + s.count(); })));
    std::printf("%-44s %8.1f ms (read %.1f ms, first picture and paint %.1f ms)  (goal <= 500 ms)\n",
                "first drawn after График", ms(drawn - start), ms(read - start), ms(drawn - read));
    std::printf("%-44s %8.1f MB (8 x %zu buckets, whatever the log's length)\n", "buckets' memory",
                8.0 * static_cast<double>(app::SignalSeries::kBuckets) * 24 / 1e6,
                app::SignalSeries::kBuckets);

    const app::ChartSpan whole = scene.span;
    auto redraws = [&](const char* what, auto spanAt) {
        std::vector<double> samples;
        for (int i = 0; i < 200; ++i) {
            scene.span = spanAt(i);
            const auto t0 = Clock::now();
            view.setPicture(app::signalChartPicture(scene, size));
            QPainter painter(&image);
            view.draw(painter);
            painter.end();
            samples.push_back(ms(Clock::now() - t0));
        }
        report(what, samples, "<= 16 ms");
    };
    redraws("redraw, the whole log", [&](int) { return whole; });
    redraws("redraw, zoomed 1:50, panned each time", [&](int i) {
        const std::int64_t w = whole.width() / 50;
        return app::ChartSpan{whole.leftUs + i * w / 5, whole.leftUs + i * w / 5 + w};
    });
    redraws("redraw, zoomed to 20 ms", [&](int i) {
        const std::int64_t at = whole.leftUs + i * 1'000'000;
        return app::ChartSpan{at, at + 20'000};
    });
    std::vector<double> geometry;
    for (int i = 0; i < 200; ++i) {
        scene.span = whole;
        const auto t0 = Clock::now();
        (void)app::signalChartPicture(scene, size);
        geometry.push_back(ms(Clock::now() - t0));
    }
    report("of it the geometry, the whole log", geometry, "-");
    std::vector<double> readouts;
    for (int i = 0; i < 200; ++i) {
        scene.span = whole;
        const auto t0 = Clock::now();
        (void)app::signalChartReadout(scene, size, {100 + i * 4, 200});
        readouts.push_back(ms(Clock::now() - t0));
    }
    report("readout under the pointer", readouts, "<= 16 ms");
    std::filesystem::remove(path);
    return 0;
}
