#pragma once
// CAN traffic for the adapter mode: CAN logs (candump -l and the other formats the monitor reads), the
// built-in pattern and the frame line the controller relays each frame as.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velsa::sim {

struct CanFrame {
    std::int64_t timeUs = 0; // time stamp of the log line, microseconds
    std::uint32_t id = 0;    // 0 to 0xFFF (three hex digits on the line), or 29 bits when extended
    std::uint8_t length = 0; // 0 to 8
    std::uint8_t data[8] = {};
    bool extended = false; // eight digits on the line; relayed as a T line
};

// One frame line of a candump log, as the CAN monitor reads it (can/log/candump_log.h); nullopt for
// anything else (comments, remote or FD frames, malformed lines).
std::optional<CanFrame> parseCandumpLine(std::string_view line);

// Every frame of the log (any format the monitor reads), in file order; nullopt when the file
// cannot be read or holds no frame.
std::optional<std::vector<CanFrame>> loadCandumpLog(const std::string& path, std::string* error = nullptr);

// "t" III L DDDDDDDDDDDDDDDD SSSS "\r": upper-case hex, data padded with 00 to eight bytes; a 29-bit
// frame as "T" IIIIIIII L DDDDDDDDDDDDDDDD SSSS "\r".
std::string formatFrameLine(const CanFrame& frame, std::uint16_t timeStampMs);

// The built-in traffic: frame n of an endless sequence, one every kPatternPeriodMs. With
// `extended`, 29-bit identifiers of a body bus take turns with the 11-bit ones.
inline constexpr int kPatternPeriodMs = 10;
CanFrame patternFrame(std::uint64_t n, bool extended = false);

} // namespace velsa::sim
