#pragma once
// Start times that log formats write as a local calendar time without a zone (ASC's date, BLF's
// header, PCAN-View's $STARTTIME), to and from microseconds since the Unix epoch.
#include <cstdint>
#include <optional>

namespace velsa::can {

struct LocalTime {
    int year = 1970;
    int month = 1; // 1 to 12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 4; // 0 Sunday; ignored when read
};

// The moment of a local calendar time on this machine; nothing for a field out of its range or a
// time the system cannot give (before 1970 on some).
std::optional<std::int64_t> localTimeToUs(const LocalTime& t);

// The local calendar time of a moment, to the millisecond below it.
LocalTime localTimeOfUs(std::int64_t us);

// The moment's microseconds rounded down to a whole millisecond (toward minus infinity).
inline std::int64_t floorToMs(std::int64_t us) {
    const std::int64_t r = us % 1000;
    return us - (r < 0 ? r + 1000 : r);
}

} // namespace velsa::can
