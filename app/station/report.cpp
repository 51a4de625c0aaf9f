// The report: CSV as RFC 4180 has it (fields with a comma, a quote or a line end in quotes, quotes
// doubled, CR LF after every record), UTF-8.
#include <cmath>
#include <ctime>

#include "app/station/station.h"

namespace velsa::app::station {

namespace {

std::string field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Tenths of a second, written without the locale's decimal sign.
std::string secondsText(double seconds) {
    const long long tenths = std::llround(std::max(seconds, 0.0) * 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

} // namespace

std::string localTimeText(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    // ISO 8601 wants the offset as +hh:mm.
    std::string s = text;
    if (s.size() >= 5 && (s[s.size() - 5] == '+' || s[s.size() - 5] == '-'))
        s.insert(s.size() - 2, 1, ':');
    return s;
}

std::string reportHeader() {
    return "time,port,serial,type,version_before,version_after,firmware,sound,settings,result,step,reason,"
           "seconds,"
           "backup\r\n";
}

std::string reportLine(const RunRecord& r) {
    std::string line;
    auto add = [&line](const std::string& text) {
        if (!line.empty())
            line += ',';
        line += field(text);
    };
    add(localTimeText(r.time));
    add(r.port);
    add(r.serial);
    add(r.type);
    add(r.versionBefore);
    add(r.versionAfter);
    add(partWord(r.firmware));
    add(partWord(r.sound));
    add(partWord(r.settings));
    add(resultWord(r.result));
    add(r.failedStep ? stepWord(*r.failedStep) : "");
    add(r.reason);
    add(secondsText(r.seconds));
    add(r.backup);
    return line + "\r\n";
}

} // namespace velsa::app::station
