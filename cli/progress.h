#pragma once
// Progress of an upload on stderr: a redrawn bar on a terminal, plain "NN%" lines otherwise.
#include <chrono>
#include <iosfwd>

namespace velsa::cli {

class Progress {
public:
    // Draws nothing when quiet.
    Progress(std::ostream& err, bool terminal, bool quiet, int total);
    void update(int done, long long bytes);
    // Ends the bar's line (a terminal's cursor is left at its end).
    void finish();

private:
    std::ostream& err_;
    bool terminal_;
    bool quiet_;
    int total_;
    int lastPercent_ = -1;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

} // namespace velsa::cli
