#include "app/can/chart_csv.h"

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
        header += csvField(name);
    }
    return put(header);
}

bool SignalCsvWriter::row(std::int64_t timeUs, std::int64_t sinceFirstUs,
                          const std::vector<std::optional<double>>& values) {
    line_ = isoUtcMs(timeUs);
    char seconds[48];
    const std::int64_t a = sinceFirstUs < 0 ? -sinceFirstUs : sinceFirstUs;
    std::snprintf(seconds, sizeof seconds, ",%s%lld.%06lld", sinceFirstUs < 0 ? "-" : "",
                  static_cast<long long>(a / 1'000'000), static_cast<long long>(a % 1'000'000));
    line_ += seconds;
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

std::string isoUtcMs(std::int64_t timeUs) {
    std::int64_t ms = timeUs >= 0 ? timeUs / 1000 : -((-timeUs + 999) / 1000);
    std::int64_t days = ms >= 0 ? ms / 86'400'000 : -((-ms + 86'399'999) / 86'400'000);
    std::int64_t rest = ms - days * 86'400'000;
    // Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(rest / 3'600'000), static_cast<long long>(rest / 60'000 % 60),
                  static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000));
    return text;
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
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
