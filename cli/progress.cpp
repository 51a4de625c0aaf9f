#include "cli/progress.h"

#include <cstdio>
#include <ostream>
#include <string>

namespace velsa::cli {

Progress::Progress(std::ostream& err, bool terminal, bool quiet, int total)
    : err_(err), terminal_(terminal), quiet_(quiet), total_(total > 0 ? total : 1),
      start_(std::chrono::steady_clock::now()) {}

void Progress::update(int done, long long bytes) {
    if (quiet_)
        return;
    const int percent = static_cast<int>(100LL * done / total_);
    const auto now = std::chrono::steady_clock::now();
    if (!terminal_) {
        if (percent != lastPercent_)
            err_ << percent << "%\n" << std::flush;
        lastPercent_ = percent;
        return;
    }
    // A terminal is redrawn at most 20 times a second, and always at the end.
    if (done != total_ && percent == lastPercent_ && now - lastDraw_ < std::chrono::milliseconds(50))
        return;
    lastPercent_ = percent;
    lastDraw_ = now;
    constexpr int kWidth = 30;
    const int filled = kWidth * done / total_;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double kbPerSecond = seconds > 0 ? static_cast<double>(bytes) / 1024.0 / seconds : 0.0;
    char speed[32];
    std::snprintf(speed, sizeof speed, "%.1f KB/s", kbPerSecond);
    err_ << '\r' << '[' << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] " << percent << "%  " << done
         << '/' << total_ << " fragments  " << speed << "   " << std::flush;
    drawn_ = true;
}

void Progress::finish() {
    if (terminal_ && drawn_)
        err_ << '\n' << std::flush;
    drawn_ = false;
}

} // namespace velsa::cli
