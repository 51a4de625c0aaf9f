#pragma once
// The chart's export: decoded signals as the CLI's spreadsheet CSV (UTF-8 with a BOM, RFC 4180,
// CR LF; `time,seconds,MESSAGE.SIGNAL (UNIT),...`; one line per frame carrying a chosen signal, each
// signal's latest value). A small writer of its own until the CLI's is shared.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace velsa::app {

class SignalCsvWriter {
public:
    SignalCsvWriter() = default;
    ~SignalCsvWriter();
    SignalCsvWriter(const SignalCsvWriter&) = delete;
    SignalCsvWriter& operator=(const SignalCsvWriter&) = delete;

    // Creates the file (path in UTF-8) and writes the BOM and the header: `columns` are the
    // signals' names, `units` their units.
    bool open(const std::string& path, const std::vector<std::string>& columns,
              const std::vector<std::string>& units);
    // One line: the frame's time (microseconds since the epoch), since the log's first frame, and
    // every column's latest value (empty before its first).
    bool row(std::int64_t timeUs, std::int64_t sinceFirstUs,
             const std::vector<std::optional<double>>& values);
    // False with why() when anything failed to be written.
    bool close();
    const std::string& why() const { return why_; }

private:
    bool put(const std::string& line);

    std::FILE* file_ = nullptr;
    std::string why_;
    std::string line_;
};

// "2026-12-14T02:03:04.123Z".
std::string isoUtcMs(std::int64_t timeUs);
// A field as RFC 4180 has it: quoted when it holds a comma, quote or line break.
std::string csvField(const std::string& text);
// A plain number with a dot, no exponent, as short as reads back the same.
std::string plainNumber(double value);

} // namespace velsa::app
