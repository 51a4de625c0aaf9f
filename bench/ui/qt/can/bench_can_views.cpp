// Milliseconds per redraw of the identifier table with 2048 identifiers (half of them 29-bit, every
// row with its timing column, some faded), as the monitor's 100 ms tick does it (the rows in view),
// and of a whole screenful drawn off-screen. Figures only.
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "can/can_record.h"
#include "ui/qt/can/can_views.h"

namespace {

using velsa::can::CanRecord;

std::vector<CanRecord> table() {
    std::vector<CanRecord> records(2048);
    for (int i = 0; i < 2048; ++i) {
        CanRecord& r = records[static_cast<std::size_t>(i)];
        velsa::can::resetCanRecord(r);
        r.extended = i >= 1024;
        r.id = r.extended ? 0x18DA0000u + static_cast<std::uint32_t>(i) : static_cast<std::uint32_t>(i);
        r.length = 8;
        r.timeStamp = i * 7;
        for (int j = 0; j < 8; ++j) {
            r.data[j] = static_cast<std::uint8_t>(i * 31 + j * 17);
            r.changed[j] = static_cast<std::uint8_t>(i % 5 == 0 ? 0x81 : 0);
            r.mask[j] = static_cast<std::uint8_t>(i % 3 == 0 ? 0xF0 : 0xFF);
        }
    }
    return records;
}

std::vector<velsa::can::CanRowTiming> timing() {
    std::vector<velsa::can::CanRowTiming> t(2048);
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = {static_cast<std::uint32_t>(i * 13), 10.0 + static_cast<double>(i % 7), i % 11 == 0};
    return t;
}

void BM_TableTick(benchmark::State& state) {
    const auto records = table();
    QScrollArea box;
    box.resize(753, 517); // the monitor's scroll box
    box.setWidgetResizable(true);
    auto* panel = new velsa::ui::CanPanel;
    panel->setMinimumWidth(velsa::can::kCanPanelWidth);
    panel->setTiming(timing());
    box.setWidget(panel);
    box.show();
    velsa::ui::drawRecordTable(records, panel);
    QApplication::processEvents();
    int scroll = 0;
    for (auto _ : state) {
        // Somewhere in the middle of the table, as a user scrolls.
        scroll = (scroll + 3600) % (2000 * 36);
        box.verticalScrollBar()->setValue(scroll);
        velsa::ui::drawRecordTable(records, panel);
        panel->repaint();
    }
    state.counters["rows_drawn"] = panel->picture().height() / velsa::ui::kCanRowHeight;
}
BENCHMARK(BM_TableTick)->Unit(benchmark::kMillisecond);

void BM_ScreenfulOffscreen(benchmark::State& state) {
    const auto records = table();
    const auto t = timing();
    for (auto _ : state) {
        QImage img = velsa::ui::drawCanRows(records, 1000, 17, velsa::can::kCanPanelWidth,
                                            QColor(240, 240, 240), velsa::ui::CanView::Table, &t);
        benchmark::DoNotOptimize(img.bits());
    }
}
BENCHMARK(BM_ScreenfulOffscreen)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
