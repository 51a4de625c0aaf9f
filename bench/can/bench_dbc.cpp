// DBC files: opening one of 500 messages with 5,000 signals (the text made here, half Motorola, with
// comments, value tables and cycle times), and decoding every signal of a frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "can/dbc/dbc.h"
#include "can/dbc/dbc_decoder.h"

namespace {

using namespace velsa::can::dbc;

std::string bigDbc(int messages, int signalsPerMessage) {
    std::string t = "VERSION \"\"\n\nNS_ :\n\tCM_\n\tBA_DEF_\n\tBA_\n\tVAL_\n\nBS_:\n\nBU_: ECU Dash\n\n";
    char line[256];
    for (int m = 0; m < messages; ++m) {
        const unsigned id = m < 250 ? 0x100u + static_cast<unsigned>(m)
                                    : (0x80000000u | (0x18FF0000u + static_cast<unsigned>(m)));
        std::snprintf(line, sizeof line, "BO_ %u Message_%d: 8 ECU\n", id, m);
        t += line;
        for (int s = 0; s < signalsPerMessage; ++s) {
            const bool motorola = (m + s) % 2 != 0;
            const int bit = s * 6;
            const int start = motorola ? (bit / 8) * 8 + 7 - bit % 8 : bit;
            std::snprintf(line, sizeof line,
                          " SG_ Signal_%d_%d : %d|6@%d%c (0.5,-3) [-3|28.5] \"unit\" Dash\n", m, s, start,
                          motorola ? 0 : 1, s % 3 == 0 ? '-' : '+');
            t += line;
        }
        t += "\n";
    }
    t += "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535;\nBA_DEF_DEF_ \"GenMsgCycleTime\" 0;\n";
    for (int m = 0; m < messages; ++m) {
        const unsigned id = m < 250 ? 0x100u + static_cast<unsigned>(m)
                                    : (0x80000000u | (0x18FF0000u + static_cast<unsigned>(m)));
        std::snprintf(line, sizeof line, "CM_ SG_ %u Signal_%d_0 \"The first signal of message %d\";\n", id,
                      m, m);
        t += line;
        std::snprintf(line, sizeof line, "BA_ \"GenMsgCycleTime\" BO_ %u %d;\n", id, 10 + m % 90);
        t += line;
        std::snprintf(line, sizeof line, "VAL_ %u Signal_%d_1 0 \"Off\" 1 \"On\" 2 \"Error\" ;\n", id, m);
        t += line;
    }
    return t;
}

void BM_OpenDbc500Messages5000Signals(benchmark::State& state) {
    const std::string text = bigDbc(500, 10);
    for (auto _ : state) {
        auto db = readDbc(text);
        if (!db || db->signalCount() != 5000)
            state.SkipWithError("the file was not read");
        benchmark::DoNotOptimize(db);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_OpenDbc500Messages5000Signals)->Unit(benchmark::kMillisecond);

void BM_WriteDbc500Messages5000Signals(benchmark::State& state) {
    const auto db = readDbc(bigDbc(500, 10));
    for (auto _ : state)
        benchmark::DoNotOptimize(writeDbc(*db));
}
BENCHMARK(BM_WriteDbc500Messages5000Signals)->Unit(benchmark::kMillisecond);

// Every signal of one frame: find the message, read each raw value, keep what changed (the work
// `velsa can --dbc` and the monitor do per frame). Reported per signal.
void BM_DecodePerSignal(benchmark::State& state) {
    const auto db = readDbc(bigDbc(500, 10));
    SignalTracker tracker(*db);
    std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint64_t changed = 0;
    unsigned m = 0;
    for (auto _ : state) {
        data[m % 8] = static_cast<std::uint8_t>(data[m % 8] + 37);
        tracker.frame(0x100 + m % 250, false, data, 8, [&](const Message&, const Signal&, std::int64_t raw) {
            changed += static_cast<std::uint64_t>(raw);
        });
        ++m;
    }
    benchmark::DoNotOptimize(changed);
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_DecodePerSignal);

// The same with the shown text made for every signal (what a row of the monitor shows).
void BM_DecodeAndFormatPerSignal(benchmark::State& state) {
    const auto db = readDbc(bigDbc(500, 10));
    const Decoder decoder(*db);
    std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::size_t chars = 0;
    unsigned m = 0;
    for (auto _ : state) {
        const Decoder::Entry* e = decoder.find(0x100 + m % 250, false);
        Decoder::decode(*e, data, 8, [&](std::size_t i, std::int64_t raw) {
            chars += valueWithUnit(*e->signalList[i].signal, raw).size();
        });
        ++m;
    }
    benchmark::DoNotOptimize(chars);
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_DecodeAndFormatPerSignal);

} // namespace

BENCHMARK_MAIN();
