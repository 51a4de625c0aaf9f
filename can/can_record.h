#pragma once
// One CAN identifier's record, the frame text line the controller relays and the change detection
// that compares a new frame with the stored record.
#include <cstdint>
#include <string_view>

namespace velsa::can {

struct CanRecord {
    std::uint32_t id = 0;    // 11-bit, or 29-bit when extended
    bool extended = false;   // a 29-bit identifier (the adapter's T lines, logs)
    std::uint8_t length = 0; // the length digit (0 to 15; 255 when it is not a hex digit)
    std::uint8_t data[8] = {};
    std::uint8_t changed[8] = {}; // bits that changed with the last frame and were still watched
    std::uint8_t mask[8] = {};    // bits still watched; a cleared bit is never set again
    std::int32_t timeStamp = 0;
};

enum class FilterMode : std::uint8_t { None = 0, Bit = 1, Byte = 2 };

// Fixed layout of a frame line: t III L DDDDDDDDDDDDDDDD SSSS CR.
inline constexpr std::size_t kFrameLineLength = 26;
inline constexpr std::uint8_t kInvalidDigit = 255;

// id, data and changed to 0, mask to 0xFF; length and timeStamp are left alone.
void resetCanRecord(CanRecord& record);

inline std::uint8_t hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    return kInvalidDigit;
}

// Reads id, length, data and time stamp at their fixed positions. Positions past the end of the line
// read as invalid digits. False, with the record untouched, unless the line starts with 't'.
bool parseCanLine(CanRecord& record, std::string_view line);

// True when a watched bit changed; updates stored (data, time stamp, changed and, by mode, mask).
// A record of another identifier changes nothing.
bool detectChanges(CanRecord& stored, const CanRecord& received, FilterMode mode);

} // namespace velsa::can
