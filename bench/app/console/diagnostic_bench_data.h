#pragma once
// The console's load for the chart benchmarks: a reply of eight fields as the controller writes
// them, and ten minutes of such polls in the history.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/console/diagnostic_history.h"
#include "diag/diag_fields.h"

namespace velsa::bench {

inline constexpr int kBenchFields = 8;
inline constexpr std::int64_t kBenchT0 = 1'781'352'000'000;

inline std::string benchReply(int poll) {
    const double t = poll * 0.5;
    char text[512];
    std::snprintf(text, sizeof text,
                  "Poll: %d\nUptime: %d s\nSupply: %.2f V\nGSM: %d dBm\nTemperature: %.1f C\nIgnition: %s\n"
                  "Starter: %s\nFuel: %.1f %%\n",
                  poll, poll / 2, 12.5 + 1.5 * std::sin(t / 20), static_cast<int>(-70 + 10 * std::sin(t / 9)),
                  21 + 3 * std::sin(t / 60), (poll / 40) % 2 ? "on" : "off", poll % 120 < 4 ? "on" : "off",
                  60 - t / 100);
    return text;
}

// polls polls at 2 a second, every tenth failed.
inline void fillHistory(app::DiagnosticHistory& h, int polls) {
    for (int i = 0; i < polls; ++i) {
        const auto fields = diag::readFields(benchReply(i));
        h.addPoll(kBenchT0 + 500 * i, i % 10 == 9 ? nullptr : &fields, i == 0);
    }
}

} // namespace velsa::bench
