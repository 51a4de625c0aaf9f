// CAN frame lines parsed and filed per second into a table of 2048 identifiers, with and without a
// filter, and through the line reader byte by byte. Figures only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "can/can_line_reader.h"
#include "can/can_monitor.h"

namespace {

using velsa::can::CanMonitor;

// A stream of frame lines over all 2048 identifiers, with bits that change now and then.
const std::vector<std::string>& lines() {
    static const std::vector<std::string> all = [] {
        std::mt19937 rng(7);
        std::vector<std::string> out;
        std::uint8_t state[2048][8] = {};
        for (int n = 0; n < 65536; ++n) {
            const int id = static_cast<int>(rng() % 2048);
            if (rng() % 4 == 0)
                state[id][rng() % 8] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            char line[32];
            std::snprintf(line, sizeof line, "t%03X8%02X%02X%02X%02X%02X%02X%02X%02X%04X\r", id, state[id][0],
                          state[id][1], state[id][2], state[id][3], state[id][4], state[id][5], state[id][6],
                          state[id][7], n & 0xFFFF);
            out.emplace_back(line);
        }
        return out;
    }();
    return all;
}

CanMonitor filledMonitor() {
    CanMonitor m;
    for (int id = 0; id < 2048; ++id) {
        char line[32];
        std::snprintf(line, sizeof line, "t%03X80000000000000000000\r", id);
        m.handleLine(line);
    }
    return m;
}

void BM_ParseAndFile(benchmark::State& state) {
    const auto& all = lines();
    CanMonitor m = filledMonitor();
    m.bitFilter = state.range(0) == 1;
    m.capture = state.range(0) == 2;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.handleLine(all[i]));
        if (++i == all.size())
            i = 0;
        if (m.Captured.size() > 4096)
            velsa::can::trimCaptured(m.Captured);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "no filter" : state.range(0) == 1 ? "bit filter" : "capture");
}
BENCHMARK(BM_ParseAndFile)->Arg(0)->Arg(1)->Arg(2);

// The reader's part: bytes into lines, then parsed and filed.
void BM_ReadParseAndFile(benchmark::State& state) {
    std::string stream;
    for (const auto& l : lines())
        stream += l;
    CanMonitor m = filledMonitor();
    velsa::can::CanLineReader reader;
    std::size_t pos = 0;
    std::int64_t count = 0;
    for (auto _ : state) {
        // One line's worth of bytes per iteration.
        for (;;) {
            const char c = stream[pos];
            if (++pos == stream.size())
                pos = 0;
            if (reader.put(c)) {
                m.handleLine(reader.line());
                break;
            }
        }
        ++count;
    }
    state.SetItemsProcessed(count);
}
BENCHMARK(BM_ReadParseAndFile);

} // namespace

BENCHMARK_MAIN();
