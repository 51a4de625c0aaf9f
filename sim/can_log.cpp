#include "sim/can_log.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace velsa::sim {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::optional<CanFrame> parseCandumpLine(std::string_view line) {
    while (!line.empty() && isBlank(line.back()))
        line.remove_suffix(1);
    while (!line.empty() && isBlank(line.front()))
        line.remove_prefix(1);

    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < line.size() ? line[i] : '\0'; };

    // (SECONDS.FRACTION)
    if (at(p++) != '(')
        return std::nullopt;
    std::int64_t seconds = 0;
    std::size_t digits = 0;
    for (; isDigit(at(p)); ++p, ++digits) {
        if (digits >= 12)
            return std::nullopt;
        seconds = seconds * 10 + (at(p) - '0');
    }
    if (digits == 0 || at(p++) != '.')
        return std::nullopt;
    std::int64_t micros = 0;
    digits = 0;
    for (; isDigit(at(p)); ++p, ++digits) {
        if (digits >= 9)
            return std::nullopt;
        if (digits < 6)
            micros = micros * 10 + (at(p) - '0');
    }
    if (digits == 0 || at(p++) != ')')
        return std::nullopt;
    for (; digits < 6; ++digits)
        micros *= 10;

    // Interface name between blanks.
    if (!isBlank(at(p)))
        return std::nullopt;
    while (isBlank(at(p)))
        ++p;
    std::size_t ifaceStart = p;
    while (p < line.size() && !isBlank(line[p]))
        ++p;
    if (p == ifaceStart)
        return std::nullopt;
    while (isBlank(at(p)))
        ++p;

    // III#DATA
    CanFrame frame;
    frame.timeUs = seconds * 1000000 + micros;
    std::uint32_t id = 0;
    digits = 0;
    for (; hexValue(at(p)) >= 0; ++p, ++digits) {
        if (digits >= 8)
            return std::nullopt;
        id = id * 16 + static_cast<std::uint32_t>(hexValue(at(p)));
    }
    if (digits == 0 || id > 0xFFF || at(p++) != '#')
        return std::nullopt;
    frame.id = static_cast<std::uint16_t>(id);

    std::size_t n = 0;
    while (p < line.size()) {
        int hi = hexValue(at(p));
        int lo = hexValue(at(p + 1));
        if (hi < 0 || lo < 0 || n >= 8) // remote frames (R), FD frames (##), trailing text, > 8 bytes
            return std::nullopt;
        frame.data[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        p += 2;
    }
    frame.length = static_cast<std::uint8_t>(n);
    return frame;
}

std::optional<std::vector<CanFrame>> loadCandumpLog(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<CanFrame> frames;
    std::string line;
    while (std::getline(in, line)) {
        if (auto frame = parseCandumpLine(line))
            frames.push_back(*frame);
    }
    if (in.bad()) {
        if (error)
            *error = path + ": read error";
        return std::nullopt;
    }
    return frames;
}

std::string formatFrameLine(const CanFrame& frame, std::uint16_t timeStampMs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(26);
    line += 't';
    line += kHex[(frame.id >> 8) & 0xF];
    line += kHex[(frame.id >> 4) & 0xF];
    line += kHex[frame.id & 0xF];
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

CanFrame patternFrame(std::uint64_t n) {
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
    const Source& s = kSources[n % kCount];
    const std::uint64_t round = n / kCount;

    CanFrame frame;
    frame.timeUs = static_cast<std::int64_t>(n) * kPatternPeriodMs * 1000;
    frame.id = s.id;
    frame.length = s.length;
    for (int i = 0; i < 8; ++i)
        frame.data[i] = s.constant[i];
    frame.data[0] = static_cast<std::uint8_t>(round & 0xFF);
    frame.data[1] = static_cast<std::uint8_t>(0x40 | (round & 1));
    return frame;
}

} // namespace velsa::sim
