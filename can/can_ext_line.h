#pragma once
// The adapter's 29-bit frame lines: T IIIIIIII L DD.. SSSS CR. Unlike the 11-bit t line, whose
// fixed-position reading stays as it is, a T line is checked: its digits must be hex, the
// identifier within 29 bits and the length at most 8. The data are 16 digits as in the t line, or
// just the length's worth as serial-line CAN adapters send them; the 4-digit time stamp follows.
#include <string_view>

#include "can/can_record.h"

namespace velsa::can {

// Fills id (extended), length, data and time stamp; false, with the record untouched, for a line
// that is not a sound T line.
bool parseExtendedCanLine(CanRecord& record, std::string_view line);

// A t line (parseCanLine) or a T line.
inline bool parseFrameLine(CanRecord& record, std::string_view line) {
    if (!line.empty() && line[0] == 'T')
        return parseExtendedCanLine(record, line);
    return parseCanLine(record, line);
}

// A line the adapter sends for a frame (t or T), as opposed to an answer.
inline bool isFrameLine(std::string_view line) {
    return !line.empty() && (line[0] == 't' || line[0] == 'T');
}

} // namespace velsa::can
