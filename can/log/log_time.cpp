#include "can/log/log_time.h"

#include <ctime>

namespace velsa::can {

std::optional<std::int64_t> localTimeToUs(const LocalTime& t) {
    if (t.year < 1601 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 ||
        t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60 ||
        t.millisecond < 0 || t.millisecond > 999)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1; // the zone's own rule for that day
    const std::time_t seconds = std::mktime(&tm);
    if (seconds == static_cast<std::time_t>(-1) && !(t.year == 1969 || t.year == 1970))
        return std::nullopt;
    return static_cast<std::int64_t>(seconds) * 1000000 + std::int64_t{t.millisecond} * 1000;
}

LocalTime localTimeOfUs(std::int64_t us) {
    const std::int64_t ms = floorToMs(us) / 1000;
    std::int64_t seconds = ms / 1000;
    int millis = static_cast<int>(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    if (::localtime_s(&tm, &t) != 0)
        tm = std::tm{};
#else
    if (!::localtime_r(&t, &tm))
        tm = std::tm{};
#endif
    LocalTime out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.millisecond = millis;
    out.weekday = tm.tm_wday;
    return out;
}

} // namespace velsa::can
