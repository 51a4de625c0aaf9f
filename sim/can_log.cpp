#include "sim/can_log.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "can/log/can_log.h"
#include "can/log/candump_log.h"

namespace velsa::sim {

namespace {

CanFrame fromLog(const can::LogFrame& read) {
    CanFrame frame;
    frame.timeUs = read.timeUs;
    frame.id = read.record.id;
    frame.extended = read.record.extended;
    frame.length = read.record.length;
    for (int i = 0; i < 8; ++i)
        frame.data[i] = read.record.data[i];
    return frame;
}

} // namespace

std::optional<CanFrame> parseCandumpLine(std::string_view line) {
    can::LogFrame read;
    if (can::parseCandumpLogLine(line, read) != can::LogLine::Frame)
        return std::nullopt;
    return fromLog(read);
}

std::optional<std::vector<CanFrame>> loadCandumpLog(const std::string& path, std::string* error) {
    can::CanLog log;
    if (!log.open(path)) {
        if (error)
            *error = log.error();
        return std::nullopt;
    }
    std::vector<CanFrame> frames;
    frames.reserve(static_cast<std::size_t>(log.size()));
    can::LogFrame read;
    while (log.next(read))
        frames.push_back(fromLog(read));
    if (frames.size() != log.size()) {
        if (error)
            *error = log.error();
        return std::nullopt;
    }
    return frames;
}

std::string formatFrameLine(const CanFrame& frame, std::uint16_t timeStampMs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(31);
    line += frame.extended ? 'T' : 't';
    for (int shift = frame.extended ? 28 : 8; shift >= 0; shift -= 4)
        line += kHex[(frame.id >> shift) & 0xF];
    line += kHex[frame.length & 0xF];
    for (int i = 0; i < 8; ++i) {
        std::uint8_t b = i < frame.length ? frame.data[i] : 0;
        line += kHex[b >> 4];
        line += kHex[b & 0xF];
    }
    for (int shift = 12; shift >= 0; shift -= 4)
        line += kHex[(timeStampMs >> shift) & 0xF];
    line += '\r';
    return line;
}

CanFrame patternFrame(std::uint64_t n, bool extended) {
    // A few identifiers of a quiet car: a rolling counter, one bit that toggles every round and
    // bytes that never change, so the monitor's change detection has something of each kind.
    struct Source {
        std::uint16_t id;
        std::uint8_t length;
        std::uint8_t constant[8];
    };
    static constexpr Source kSources[] = {
        {0x0A0, 8, {0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
        {0x1F4, 8, {0, 0, 0xFF, 0x00, 0xC0, 0x01, 0x00, 0x7F}},
        {0x2C1, 6, {0, 0, 0x0F, 0xF0, 0x55, 0xAA, 0, 0}},
        {0x3E8, 4, {0, 0, 0x20, 0x00, 0, 0, 0, 0}},
        {0x5D0, 2, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    constexpr std::uint64_t kCount = sizeof(kSources) / sizeof(kSources[0]);
    // With 29-bit identifiers each round sends every source twice: as itself, then under an
    // identifier of a body bus.
    const std::uint64_t perRound = extended ? 2 * kCount : kCount;
    const Source& s = kSources[n % kCount];
    const std::uint64_t round = n / perRound;

    CanFrame frame;
    frame.timeUs = static_cast<std::int64_t>(n) * kPatternPeriodMs * 1000;
    frame.id = s.id;
    if (extended && n % perRound >= kCount) {
        frame.extended = true;
        frame.id = 0x18DA0000u | (static_cast<std::uint32_t>(s.id) << 4) | 0x1u;
    }
    frame.length = s.length;
    for (int i = 0; i < 8; ++i)
        frame.data[i] = s.constant[i];
    frame.data[0] = static_cast<std::uint8_t>(round & 0xFF);
    frame.data[1] = static_cast<std::uint8_t>(0x40 | (round & 1));
    return frame;
}

} // namespace velsa::sim
