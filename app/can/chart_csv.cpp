#include "app/can/chart_csv.h"

#include "can/dbc/signal_csv.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#ifdef _WIN32
#include "platform/utf8.h"
#endif

namespace velsa::app {

SignalCsvWriter::~SignalCsvWriter() {
    if (file_)
        std::fclose(file_);
}

bool SignalCsvWriter::open(const std::string& path, const std::vector<std::string>& columns,
                           const std::vector<std::string>& units) {
#ifdef _WIN32
    // The name is UTF-8; fopen would read it in the ANSI code page.
    file_ = ::_wfopen(platform::pathFromUtf8(path).c_str(), L"wb");
#else
    file_ = std::fopen(path.c_str(), "wb");
#endif
    if (!file_) {
        why_ = std::strerror(errno);
        return false;
    }
    std::string header = "\xEF\xBB\xBFtime,seconds";
    for (std::size_t i = 0; i < columns.size(); ++i) {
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
    if (!file_ || !why_.empty())
        return false;
    // Each line whole: the text and its CR LF in one write.
    std::string whole = line + "\r\n";
    if (std::fwrite(whole.data(), 1, whole.size(), file_) != whole.size()) {
        why_ = std::strerror(errno);
        return false;
    }
    return true;
}

bool SignalCsvWriter::close() {
    if (!file_)
        return why_.empty();
    if (std::fclose(file_) != 0 && why_.empty())
        why_ = std::strerror(errno);
    file_ = nullptr;
    return why_.empty();
}

std::string plainNumber(double value) {
    if (!std::isfinite(value))
        return {};
    if (value == 0)
        return "0";
    char text[400];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    if (r.ec != std::errc())
        return {};
    return std::string(text, r.ptr);
}

} // namespace velsa::app
