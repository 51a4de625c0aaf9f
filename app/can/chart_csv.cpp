/*
 * Writes chart signals to a CSV file line by line: open makes the file and writes the header, row
 * adds one line per frame, and close ends the file. Every write goes through put, which stops at
 * the first failure and keeps its reason in why_. After that, later rows return false and close
 * reports that first reason. plainNumber formats the values in fixed notation, and a value it
 * cannot format leaves its cell empty.
 */
#include "app/can/chart_csv.h"

#include "can/dbc/signal_csv.h"

#include <charconv>
#include <cmath>

namespace velsa::app {

bool SignalCsvWriter::open(const std::string& path, const std::vector<std::string>& columns,
                           const std::vector<std::string>& units) {
    file_.emplace(path);
    std::string header = "\xEF\xBB\xBFtime,seconds";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // When units is shorter than columns, the extra columns get their bare names.
        const std::string& unit = i < units.size() ? units[i] : std::string();
        // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about a string + a temporary.
        std::string name = columns[i];
        if (!unit.empty()) {
            name += " (";
            name += unit;
            name += ')';
        }
        header += ',';
        header += can::dbc::csvCell(name);
    }
    return put(header);
}

bool SignalCsvWriter::row(std::int64_t timeUs, std::int64_t sinceFirstUs,
                          const std::vector<std::optional<double>>& values) {
    line_ = can::dbc::utcIsoTime(timeUs);
    line_ += ',';
    line_ += can::dbc::secondsText(sinceFirstUs);
    for (const auto& v : values) {
        line_ += ',';
        if (v)
            line_ += plainNumber(*v);
    }
    return put(line_);
}

bool SignalCsvWriter::put(const std::string& line) {
    // Once the file is closed or a write has failed, nothing more is written, so why_ keeps the
    // first failure's reason.
    if (!file_ || !why_.empty())
        return false;
    // Each line whole: the text and its CR LF in one write.
    std::string whole = line;
    whole += "\r\n";
    if (!file_->write(whole)) {
        why_ = file_->error();
        return false;
    }
    return true;
}

bool SignalCsvWriter::close() {
    // A failure at close is recorded only if no write failed before it.
    if (file_ && !file_->close() && why_.empty())
        why_ = file_->error();
    file_.reset();
    return why_.empty();
}

std::string plainNumber(double value) {
    if (!std::isfinite(value))
        return {};
    // Returned directly, so negative zero also prints as "0" and not "-0".
    if (value == 0)
        return "0";
    // Fixed notation of the largest finite double needs about 309 digits before the dot, so 400
    // characters always fit.
    char text[400];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    if (r.ec != std::errc())
        return {};
    return std::string(text, r.ptr);
}

} // namespace velsa::app
