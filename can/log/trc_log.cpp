#include "can/log/trc_log.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "can/can_record.h"

namespace velsa::can {

namespace {

constexpr std::uint32_t kMax11Bit = 0xFFF; // as the adapter's lines allow, like candump
constexpr std::uint32_t kMax29Bit = 0x1FFFFFFF;

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool isAlpha(std::string_view w) {
    if (w.empty())
        return false;
    for (const char c : w) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lo(a[i]) != lo(b[i]))
            return false;
    }
    return true;
}

// Bytes of a CAN FD data length code.
unsigned fdLength(unsigned dlc) {
    static constexpr unsigned kLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    return dlc < 16 ? kLengths[dlc] : 0;
}

// The identifier word: 4 digits (or fewer) an 11-bit identifier, 8 a 29-bit one.
bool parseId(std::string_view w, CanRecord& r) {
    std::uint32_t id = 0;
    if (!parseHexWord(w, id))
        return false;
    const bool extended = w.size() > 4;
    if (extended ? id > kMax29Bit : id > kMax11Bit)
        return false;
    r.id = id;
    r.extended = extended;
    return true;
}

// `length` data bytes of two hex digits each from `rest`; fewer is false.
bool parseData(std::string_view& rest, unsigned length, CanRecord& r) {
    const char* p = rest.data();
    const char* const end = p + rest.size();
    for (unsigned i = 0; i < length; ++i) {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        if (end - p < 2)
            return false;
        const std::uint8_t hi = hexDigitValue(p[0]);
        const std::uint8_t lo = hexDigitValue(p[1]);
        if (hi == kInvalidDigit || lo == kInvalidDigit ||
            (end - p > 2 && p[2] != ' ' && p[2] != '\t' && p[2] != '\r'))
            return false;
        if (i < 8)
            r.data[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        p += 2;
    }
    rest.remove_prefix(static_cast<std::size_t>(p - rest.data()));
    return true;
}

std::int64_t localToEpoch(std::int64_t localSeconds, bool& ok) {
    const auto t = static_cast<std::time_t>(localSeconds);
    std::tm fields{};
#ifdef _WIN32
    ok = ::gmtime_s(&fields, &t) == 0;
#else
    ok = ::gmtime_r(&t, &fields) != nullptr;
#endif
    if (!ok)
        return localSeconds;
    fields.tm_isdst = -1;
    const std::time_t epoch = std::mktime(&fields);
    if (epoch == static_cast<std::time_t>(-1))
        return localSeconds; // before 1970 on some systems: taken as UTC
    return static_cast<std::int64_t>(epoch);
}

} // namespace

bool trcStartTimeUs(std::string_view days, std::int64_t& us) {
    days = trimmed(days);
    if (days.empty() || days.size() > 40)
        return false;
    const std::string text(days);
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    // From 1900 to 9999, the years a trace can be of.
    if (end != text.c_str() + text.size() || !(d >= 2.0 && d < 2958466.0))
        return false;
    const double local = (d - 25569.0) * 86400.0;
    const double whole = std::floor(local);
    bool ok = false;
    const std::int64_t epoch = localToEpoch(static_cast<std::int64_t>(whole), ok);
    std::int64_t fraction = std::llround((local - whole) * 1e6);
    // Ten decimals of a day are 8.64 µs: a start written to the tenth of a millisecond (PCAN-View's
    // own) or the millisecond (our writer's) comes back a few µs off. Within half a step of the
    // decimals given, it is that tenth.
    const std::size_t point = text.find('.');
    const std::size_t decimals = point == std::string::npos || text.find_first_of("eE") != std::string::npos
                                     ? 0
                                     : text.size() - point - 1;
    if (decimals > 0) {
        const double halfStepUs = 0.5 * 86400e6 / std::pow(10.0, static_cast<double>(decimals));
        const std::int64_t tenth = (fraction + 50) / 100 * 100;
        if (static_cast<double>(std::llabs(fraction - tenth)) <= halfStepUs)
            fraction = tenth;
    }
    us = epoch * 1000000 + fraction;
    return ok;
}

bool PcanTrcReader::open(std::FILE* file, const std::string&) {
    lines_.attach(file);
    channels_.clear();
    error_.clear();
    version_ = 100;
    hasStart_ = false;
    startUs_ = 0;
    columns_.clear();
    // The header: comment lines before the first message, some of them ";$KEY=VALUE".
    std::string_view line;
    for (;;) {
        const LogLineSource::Read got = lines_.read(line);
        if (got == LogLineSource::Read::End)
            break;
        if (got == LogLineSource::Read::TooLong)
            continue;
        line = trimmed(line);
        if (line.empty())
            continue;
        if (line.front() != ';')
            break;
        line.remove_prefix(1);
        line = trimmed(line);
        if (startsWith(line, "$FILEVERSION=")) {
            const std::string_view v = trimmed(line.substr(13));
            static constexpr std::pair<std::string_view, int> kVersions[] = {
                {"1.0", 100}, {"1.1", 101}, {"1.2", 102}, {"1.3", 103}, {"2.0", 200}, {"2.1", 201}};
            int found = 0;
            for (const auto& [text, number] : kVersions) {
                if (v == text)
                    found = number;
            }
            if (found == 0) {
                error_ = "a PCAN-View trace of file version " + std::string(v.substr(0, 16)) +
                         ", which is not read (1.0 to 2.1 are)";
                return false;
            }
            version_ = found;
        } else if (startsWith(line, "$STARTTIME=")) {
            hasStart_ = trcStartTimeUs(line.substr(11), startUs_);
        } else if (startsWith(line, "$COLUMNS=")) {
            columns_.clear();
            std::string_view rest = trimmed(line.substr(9));
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                const std::string_view name = trimmed(rest.substr(0, comma));
                if (name.size() != 1) {
                    error_ = "a PCAN-View trace whose $COLUMNS line cannot be read";
                    return false;
                }
                columns_ += name.front();
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
    }
    if (version_ >= 200) {
        if (columns_.empty())
            columns_ = version_ == 200 ? "NOTIdlD" : "NOTBIdRLD";
        for (const char c : std::string_view("NOTI")) {
            if (columns_.find(c) == std::string::npos) {
                error_ = std::string("a PCAN-View trace without the column ") + c + " in $COLUMNS";
                return false;
            }
        }
        if (columns_.find('l') == std::string::npos && columns_.find('L') == std::string::npos) {
            error_ = "a PCAN-View trace without a length column in $COLUMNS";
            return false;
        }
    }
    lines_.seek(0);
    return true;
}

LogItem PcanTrcReader::next(LogFrame& frame) {
    std::string_view line;
    const LogLineSource::Read got = lines_.read(line);
    if (got == LogLineSource::Read::End)
        return LogItem::End;
    if (got == LogLineSource::Read::TooLong)
        return lines_.ended() ? LogItem::Malformed : LogItem::Cut;
    line = trimmed(line);
    if (line.empty() || line.front() == ';')
        return LogItem::Blank;
    const LogItem item = version_ >= 200 ? line2(line, frame) : line1(line, frame);
    // A last line without its line end that reads as no frame is what a recording that stopped
    // mid-write leaves.
    if (item == LogItem::Malformed && !lines_.ended())
        return LogItem::Cut;
    return item;
}

LogItem PcanTrcReader::finish(LogFrame& frame, unsigned bus) {
    if (bus >= channels_.size()) {
        while (channels_.size() <= bus)
            channels_.push_back("can" + std::to_string(channels_.size()));
    }
    frame.channel = static_cast<std::uint16_t>(bus);
    if (hasStart_)
        frame.timeUs += startUs_;
    frame.record.timeStamp = static_cast<std::int32_t>((frame.timeUs / 1000) & 0xFFFF);
    return LogItem::Frame;
}

// "N) OFFSET [BUS] [TYPE] ID [-] DLC DATA|RTR|ERROR ...": 1.0 has neither bus nor type, 1.1 the
// type, 1.2 and 1.3 both (1.3 a reserved "-" before the length).
LogItem PcanTrcReader::line1(std::string_view rest, LogFrame& frame) {
    const std::string_view number = nextWord(rest);
    if (number.size() < 2 || number.back() != ')')
        return LogItem::Malformed;
    std::uint64_t n = 0;
    if (!parseUnsignedWord(number.substr(0, number.size() - 1), ~std::uint64_t{0}, n))
        return LogItem::Malformed;
    std::int64_t offsetUs = 0;
    if (!parseDecimalUs(nextWord(rest), 1000, offsetUs))
        return LogItem::Malformed;
    std::string_view w = nextWord(rest);
    std::uint64_t bus = 1;
    // A bus number is 1 or 2 digits; an identifier never fewer than 4.
    if (w.size() <= 2 && !w.empty() && w.front() >= '0' && w.front() <= '9') {
        if (!parseUnsignedWord(w, kMaxBus, bus) || bus == 0)
            return LogItem::Malformed;
        w = nextWord(rest);
    }
    if (isAlpha(w)) {
        if (equalNoCase(w, "Error"))
            return LogItem::ErrorFrame;
        if (!equalNoCase(w, "Rx") && !equalNoCase(w, "Tx"))
            return LogItem::Other; // Warng and the like: the adapter's state, no frame
        w = nextWord(rest);
    }
    if (w == "FFFFFFFF")
        return LogItem::Other; // an error warning in 1.0
    resetCanRecord(frame.record);
    if (!parseId(w, frame.record))
        return LogItem::Malformed;
    w = nextWord(rest);
    if (w == "-")
        w = nextWord(rest);
    std::uint64_t dlc = 0;
    if (!parseUnsignedWord(w, 15, dlc))
        return LogItem::Malformed;
    std::string_view data = rest;
    const std::string_view firstData = nextWord(data);
    if (equalNoCase(firstData, "RTR"))
        return LogItem::Remote;
    if (equalNoCase(firstData, "ERROR"))
        return LogItem::ErrorFrame;
    const unsigned length = dlc > 8 ? 8 : static_cast<unsigned>(dlc);
    if (!parseData(rest, length, frame.record))
        return LogItem::Malformed;
    frame.record.length = static_cast<std::uint8_t>(length);
    frame.timeUs = offsetUs;
    return finish(frame, static_cast<unsigned>(bus - 1));
}

// Columns as $COLUMNS names them: N number, O offset, T type, B bus, I identifier, d direction,
// R reserved, l length in bytes, L length code, D data (the rest of the line).
LogItem PcanTrcReader::line2(std::string_view rest, LogFrame& frame) {
    resetCanRecord(frame.record);
    std::int64_t offsetUs = 0;
    std::uint64_t bus = 1;
    std::uint64_t length = 0;
    std::uint64_t dlc = 0;
    bool haveLength = false;
    bool haveDlc = false;
    bool fd = false;
    for (const char column : columns_) {
        if (column == 'D')
            break;
        const std::string_view w = nextWord(rest);
        switch (column) {
        case 'N':
            if (w.empty() || w.find_first_not_of("0123456789") != std::string_view::npos)
                return LogItem::Malformed;
            break;
        case 'O':
            if (!parseDecimalUs(w, 1000, offsetUs))
                return LogItem::Malformed;
            break;
        case 'T':
            if (w == "DT")
                break;
            if (w == "FD" || w == "FB" || w == "FE" || w == "BI") {
                fd = true;
                break;
            }
            if (w == "RR")
                return LogItem::Remote;
            if (w == "ER")
                return LogItem::ErrorFrame;
            if (isAlpha(w))
                return LogItem::Other; // status, error counters, events
            return LogItem::Malformed;
        case 'B':
            if (!parseUnsignedWord(w, kMaxBus, bus) || bus == 0)
                return LogItem::Malformed;
            break;
        case 'I':
            if (!parseId(w, frame.record))
                return LogItem::Malformed;
            break;
        case 'd':
            if (w != "Rx" && w != "Tx")
                return LogItem::Malformed;
            break;
        case 'l':
            if (!parseUnsignedWord(w, 64, length))
                return LogItem::Malformed;
            haveLength = true;
            break;
        case 'L':
            if (!parseUnsignedWord(w, 15, dlc))
                return LogItem::Malformed;
            haveDlc = true;
            break;
        default: // R and columns of later versions: a word each
            if (w.empty())
                return LogItem::Malformed;
            break;
        }
    }
    if (!haveLength)
        length = fd ? fdLength(static_cast<unsigned>(dlc)) : (dlc > 8 ? 8 : dlc);
    else if (haveDlc && !fd && length > 8)
        return LogItem::Malformed;
    if (!fd && length > 8)
        return LogItem::Malformed;
    if (!parseData(rest, static_cast<unsigned>(length), frame.record))
        return LogItem::Malformed;
    if (length > 8)
        return LogItem::Fd; // longer than the adapter carries
    frame.record.length = static_cast<std::uint8_t>(length);
    frame.timeUs = offsetUs;
    return finish(frame, static_cast<unsigned>(bus - 1));
}

} // namespace velsa::can
