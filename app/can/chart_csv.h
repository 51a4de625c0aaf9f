#pragma once
// The chart's export: decoded signals as the CLI's spreadsheet CSV (UTF-8 with a BOM, RFC 4180,
// CR LF; `time,seconds,MESSAGE.SIGNAL (UNIT),...`; one line per frame carrying a chosen signal, each
// signal's latest value). The time, seconds and quoting are the CLI's (can/dbc/signal_csv.h); the
// values are the chart's decoded numbers, so bit ranges without a DBC export too.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/line_file.h"

namespace velsa::app {

class SignalCsvWriter {
public:
    SignalCsvWriter() = default;
    SignalCsvWriter(const SignalCsvWriter&) = delete;
    SignalCsvWriter& operator=(const SignalCsvWriter&) = delete;

    // Makes the file (path in UTF-8) with the BOM and the header: `columns` are the
    // signals' names, `units` their units.
    bool open(const std::string& path, const std::vector<std::string>& columns,
              const std::vector<std::string>& units);
    // One line: the frame's time (microseconds since the epoch), since the log's first frame, and
    // every column's latest value (empty before its first).
    bool row(std::int64_t timeUs, std::int64_t sinceFirstUs,
             const std::vector<std::optional<double>>& values);
    // False with why() ("PATH: reason") when anything failed to be written.
    bool close();
    const std::string& why() const { return why_; }

private:
    bool put(const std::string& line);

    std::optional<platform::LineFile> file_;
    std::string why_;
    std::string line_;
};

// A plain number with a dot, no exponent, as short as reads back the same.
std::string plainNumber(double value);

} // namespace velsa::app
