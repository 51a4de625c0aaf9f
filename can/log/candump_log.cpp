#include "can/log/candump_log.h"

#include "can/can_record.h"

namespace velsa::can {

namespace {

constexpr std::uint32_t kErrorFlag = 0x20000000;
constexpr std::uint32_t kMax29Bit = 0x1FFFFFFF;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    const std::uint8_t v = hexDigitValue(c);
    return v == kInvalidDigit ? -1 : v;
}

std::string_view word(std::string_view& rest) {
    return nextWord(rest);
}

bool parseTime(std::string_view w, std::int64_t& us) {
    if (w.size() < 4 || w.front() != '(' || w.back() != ')')
        return false;
    w = w.substr(1, w.size() - 2);
    const std::size_t dot = w.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 12 || w.size() - dot - 1 == 0 ||
        w.size() - dot - 1 > 9)
        return false;
    std::int64_t seconds = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        if (!isDigit(w[i]))
            return false;
        seconds = seconds * 10 + (w[i] - '0');
    }
    std::int64_t micros = 0;
    std::size_t digits = 0;
    for (std::size_t i = dot + 1; i < w.size(); ++i, ++digits) {
        if (!isDigit(w[i]))
            return false;
        if (digits < 6)
            micros = micros * 10 + (w[i] - '0');
    }
    for (; digits < 6; ++digits)
        micros *= 10;
    us = seconds * 1000000 + micros;
    return true;
}

} // namespace

LogLine parseCandumpLogLine(std::string_view line, LogFrame& frame, std::string_view* ifaceOut) {
    std::string_view rest = line;
    const std::string_view stamp = word(rest);
    if (stamp.empty())
        return LogLine::Blank;
    const std::string_view iface = word(rest);
    const std::string_view body = word(rest);
    const std::string_view direction = word(rest);
    if (!word(rest).empty() || body.empty() || iface.empty())
        return LogLine::Malformed;
    if (!direction.empty() && direction != "R" && direction != "T" && direction != "r" && direction != "t")
        return LogLine::Malformed;
    std::int64_t timeUs = 0;
    if (!parseTime(stamp, timeUs))
        return LogLine::Malformed;
    if (ifaceOut)
        *ifaceOut = iface;

    const std::size_t hash = body.find('#');
    if (hash != 3 && hash != 8)
        return LogLine::Malformed;
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < hash; ++i) {
        const int v = hexValue(body[i]);
        if (v < 0)
            return LogLine::Malformed;
        id = id * 16 + static_cast<std::uint32_t>(v);
    }
    const bool extended = hash == 8;
    std::string_view data = body.substr(hash + 1);
    if (!data.empty() && data.front() == '#') {
        // CAN FD, "##" and a flags digit: at most 8 bytes go as a classic frame, longer ones not.
        if (data.size() < 2 || hexValue(data[1]) < 0 || data.size() - 2 > 16)
            return LogLine::Fd;
        data.remove_prefix(2);
    }
    if (extended && (id & kErrorFlag) != 0)
        return LogLine::ErrorFrame;
    if (extended && id > kMax29Bit)
        return LogLine::Malformed;
    if (!data.empty() && (data.front() == 'R' || data.front() == 'r'))
        return LogLine::Remote;
    if (data.size() % 2 != 0 || data.size() > 16)
        return LogLine::Malformed;

    CanRecord& r = frame.record;
    resetCanRecord(r);
    for (std::size_t i = 0; i < data.size(); i += 2) {
        const int hi = hexValue(data[i]);
        const int lo = hexValue(data[i + 1]);
        if (hi < 0 || lo < 0)
            return LogLine::Malformed;
        r.data[i / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    r.id = id;
    r.extended = extended;
    r.length = static_cast<std::uint8_t>(data.size() / 2);
    r.timeStamp = static_cast<std::int32_t>((timeUs / 1000) & 0xFFFF);
    frame.timeUs = timeUs;
    return LogLine::Frame;
}

LogItem logItemOf(LogLine kind) {
    switch (kind) {
    case LogLine::Frame:
        return LogItem::Frame;
    case LogLine::Blank:
        return LogItem::Blank;
    case LogLine::Fd:
        return LogItem::Fd;
    case LogLine::Remote:
        return LogItem::Remote;
    case LogLine::ErrorFrame:
        return LogItem::ErrorFrame;
    case LogLine::Malformed:
        break;
    }
    return LogItem::Malformed;
}

bool CandumpLogReader::open(std::FILE* file, const std::string&) {
    lines_.attach(file);
    channels_.clear();
    lastChannel_ = 0;
    error_.clear();
    return true;
}

LogItem CandumpLogReader::next(LogFrame& frame) {
    std::string_view line;
    const LogLineSource::Read got = lines_.read(line);
    if (got == LogLineSource::Read::End)
        return LogItem::End;
    std::string_view iface;
    const LogLine kind =
        got == LogLineSource::Read::TooLong ? LogLine::Malformed : parseCandumpLogLine(line, frame, &iface);
    // A last line without its line end that reads as no frame is what a recording that stopped
    // mid-write leaves.
    if (!lines_.ended() && kind != LogLine::Frame && kind != LogLine::Blank)
        return LogItem::Cut;
    if (kind != LogLine::Frame)
        return logItemOf(kind);
    if (lastChannel_ >= channels_.size() || channels_[lastChannel_] != iface) {
        std::size_t i = 0;
        while (i < channels_.size() && channels_[i] != iface)
            ++i;
        if (i == channels_.size()) {
            if (channels_.size() >= kMaxChannels)
                return LogItem::Malformed;
            channels_.emplace_back(iface);
        }
        lastChannel_ = i;
    }
    frame.channel = static_cast<std::uint16_t>(lastChannel_);
    return LogItem::Frame;
}

} // namespace velsa::can
