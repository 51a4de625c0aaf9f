// The diagnostic console's chart: one poll's bookkeeping (the reply read into fields, the history's
// rings) with the chart's geometry for 8 fields x 1,200 points; drawing it with QPainter (as the
// window paints it, offscreen); the history's memory; the CPU the console takes while it polls
// the virtual controller. Prints figures; passes or fails nothing.
#include "app/console/diagnostic_chart.h"
#include "app/core/device_worker.h"
#include "device/device.h"
#include "sim/virtual_controller.h"
#include "ui/qt/common/qt_ui_loop.h"
#include "ui/qt/console/diagnostic_chart_view.h"
#include "ui/qt/console/diagnostic_form.h"

#include "bench/app/console/diagnostic_bench_data.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace velsa;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> samples, const char* goal) {
    std::sort(samples.begin(), samples.end());
    const double mean =
        std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
    std::printf("%-52s n=%-5zu mean %7.3f ms  median %7.3f ms  p99 %7.3f ms  (goal %s)\n", what,
                samples.size(), mean, samples[samples.size() / 2], samples[samples.size() * 99 / 100], goal);
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);

    app::DiagnosticHistory history;
    bench::fillHistory(history, 2000);
    std::vector<std::size_t> ticked(bench::kBenchFields);
    std::iota(ticked.begin(), ticked.end(), 0);
    const app::ChartSize size{400, 439, 13, 6};

    // One poll as the console takes it: read, file, lay out the chart.
    std::vector<double> poll;
    app::ChartPicture picture;
    for (int i = 2000; i < 3000; ++i) {
        const std::string reply = bench::benchReply(i);
        const auto start = Clock::now();
        const auto fields = diag::readFields(reply);
        history.addPoll(bench::kBenchT0 + 500 * i, &fields, false);
        picture = app::chartPicture(history, ticked, 600'000, size);
        poll.push_back(ms(Clock::now() - start));
    }
    std::size_t points = 0;
    for (const auto& l : picture.lines)
        points += l.points.size();
    report("poll bookkeeping + geometry, 8 fields x 1200", poll, "<= 2 ms");
    std::printf("  (%zu lines, %zu points in the last picture)\n", picture.lines.size(), points);
    std::vector<double> hover;
    for (int x = 60; x < 380; ++x) {
        const auto start = Clock::now();
        const auto r = app::chartReadout(history, ticked, 600'000, size, {x, 200});
        hover.push_back(ms(Clock::now() - start));
        (void)r;
    }
    report("readout under the pointer", hover, "-");

    // Drawing: what the chart's paint does, into an image of its size.
    DiagnosticChartView view;
    view.resize(size.width, size.height);
    view.setPicture(picture);
    view.setReadout(app::chartReadout(history, ticked, 600'000, size, {300, 200}));
    QImage image(size.width, size.height, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> draw;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        QPainter painter(&image);
        painter.setFont(view.font());
        view.draw(painter);
        painter.end();
        draw.push_back(ms(Clock::now() - start));
    }
    report("QPainter drawing, 8 fields x 1200 (offscreen)", draw, "<= 5 ms");

    std::printf("history memory, %d fields x %zu polls: %.1f KiB (goal <= 1024 KiB)\n", bench::kBenchFields,
                history.size(), static_cast<double>(history.memoryBytes()) / 1024.0);

    // The console polling the virtual controller: CPU of the whole process (the controller's thread
    // too) per second.
    sim::VirtualController sim;
    if (!sim.start()) {
        std::printf("the virtual controller did not start: %s\n", sim.error().c_str());
        return 0;
    }
    const std::string port = sim.portPath();
    ui::QtUiLoop loop;
    app::DeviceWorker worker(
        loop, [&] { return std::make_unique<B220_Device>(std::make_unique<VCOM_Port>(port)); });
    {
        TDiagnosticForm form(loop, worker);
        form.show();
        loop.runUntil([&] { return form.console().polls() >= 2; }, std::chrono::seconds(5));
        const int polls = form.console().polls();
        const double cpu = cpuSeconds();
        const auto start = Clock::now();
        loop.runUntil([] { return false; }, std::chrono::seconds(5));
        const double wall = ms(Clock::now() - start) / 1000.0;
        std::printf("console polling (2 a second, chart and list redrawn each): %.4f s of CPU per second "
                    "(%.2f %%), %d polls in %.1f s\n",
                    (cpuSeconds() - cpu) / wall, 100 * (cpuSeconds() - cpu) / wall,
                    form.console().polls() - polls, wall);
        form.close();
        loop.runUntil([&] { return !form.isVisible(); }, std::chrono::seconds(5));
    }
    return 0;
}
