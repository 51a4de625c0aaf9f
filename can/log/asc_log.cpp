#include "can/log/asc_log.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <optional>

#include "can/log/log_lines.h"
#include "can/log/log_time.h"
#include "can/log/log_writer.h"

namespace velsa::can {

namespace {

// The longest line of a log: a CANFD line with 64 bytes and its trailing columns is far shorter.
constexpr std::size_t kMaxLine = 8192;
constexpr std::uint32_t kMax29Bit = 0x1FFFFFFF;
constexpr std::uint32_t kMaxChannel = 65535;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

int digitValue(char c, int base) {
    const std::uint8_t v = hexDigitValue(c);
    return v < base ? v : -1; // kInvalidDigit is past every base
}

bool parseNumber(std::string_view w, int base, std::uint64_t max, std::uint64_t& out) {
    if (w.empty() || w.size() > 20)
        return false;
    std::uint64_t v = 0;
    for (char c : w) {
        const int d = digitValue(c, base);
        if (d < 0)
            return false;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (v > max)
            return false;
    }
    out = v;
    return true;
}

// "SECONDS[.FRACTION]" with an optional sign, to the nearest microsecond.
bool parseStamp(std::string_view w, std::int64_t& us) {
    bool negative = false;
    if (!w.empty() && (w.front() == '-' || w.front() == '+')) {
        negative = w.front() == '-';
        w.remove_prefix(1);
    }
    const std::size_t dot = w.find('.');
    const std::string_view whole = w.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : w.substr(dot + 1);
    if (whole.empty() || whole.size() > 12)
        return false;
    std::int64_t seconds = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return false;
        seconds = seconds * 10 + (c - '0');
    }
    std::int64_t micros = 0;
    int digits = 0;
    bool roundUp = false;
    for (char c : fraction) {
        if (c < '0' || c > '9')
            return false;
        if (digits < 6)
            micros = micros * 10 + (c - '0');
        else if (digits == 6)
            roundUp = c >= '5';
        ++digits;
    }
    for (int d = digits; d < 6; ++d)
        micros *= 10;
    us = seconds * 1000000 + micros + (roundUp ? 1 : 0);
    if (negative)
        us = -us;
    return true;
}

// "123", "1ABCDEF0x" (extended): the identifier in the file's base.
bool parseId(std::string_view w, int base, std::uint32_t& id, bool& extended) {
    extended = !w.empty() && (w.back() == 'x' || w.back() == 'X');
    if (extended)
        w.remove_suffix(1);
    std::uint64_t v = 0;
    if (!parseNumber(w, base, kMax29Bit, v))
        return false;
    id = static_cast<std::uint32_t>(v);
    // Without the mark an identifier past 11 bits can only be a 29-bit one.
    if (!extended && id > 0x7FF)
        extended = true;
    return true;
}

constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};

int monthOf(std::string_view w) {
    for (int i = 0; i < 12; ++i) {
        if (same(w, kMonths[i]))
            return i + 1;
    }
    // German tools' names where they differ.
    if (same(w, "m\xc3\xa4r") || same(w, "mrz"))
        return 3;
    if (same(w, "mai"))
        return 5;
    if (same(w, "okt"))
        return 10;
    if (same(w, "dez"))
        return 12;
    return 0;
}

// "[WEEKDAY] MONTH DAY HH:MM:SS[.FFF] [am|pm] YEAR", local time.
std::optional<std::int64_t> parseDate(std::string_view rest) {
    std::string_view w = nextWord(rest);
    LocalTime t;
    t.month = monthOf(w);
    if (t.month == 0) {
        w = nextWord(rest);
        t.month = monthOf(w);
    }
    if (t.month == 0)
        return std::nullopt;
    std::uint64_t v = 0;
    if (!parseNumber(nextWord(rest), 10, 31, v))
        return std::nullopt;
    t.day = static_cast<int>(v);
    std::string_view clock = nextWord(rest);
    int* const fields[] = {&t.hour, &t.minute, &t.second};
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = i < 2 ? clock.find(':') : clock.find('.');
        if (!parseNumber(clock.substr(0, end), 10, 60, v))
            return std::nullopt;
        *fields[i] = static_cast<int>(v);
        clock = end == std::string_view::npos ? std::string_view{} : clock.substr(end + 1);
        if (i < 2 && end == std::string_view::npos)
            return std::nullopt;
    }
    int ms = 0;
    for (std::size_t i = 0; i < 3; ++i)
        ms = ms * 10 + (i < clock.size() && clock[i] >= '0' && clock[i] <= '9' ? clock[i] - '0' : 0);
    t.millisecond = ms;
    w = nextWord(rest);
    if (same(w, "am") || same(w, "pm")) {
        if (t.hour < 1 || t.hour > 12)
            return std::nullopt;
        t.hour = t.hour % 12 + (same(w, "pm") ? 12 : 0);
        w = nextWord(rest);
    }
    if (!parseNumber(w, 10, 9999, v))
        return std::nullopt;
    t.year = static_cast<int>(v);
    return localTimeToUs(t);
}

class AscLogReader final : public LogFormatReader {
public:
    bool open(std::FILE* file, const std::string& path) override {
        path_ = path;
        headerEnd_ = UINT64_MAX;
        error_.clear();
        channels_.clear();
        lines_.attach(file);
        // The header decides the base and the kind of stamps; a file that shows nothing of an ASC
        // log in its first lines is none.
        bool seen = false;
        LogFrame frame;
        for (int lines = 0; lines < 1000; ++lines) {
            std::string_view line;
            const Read got = lines_.read(line);
            if (got == Read::End)
                break;
            if (got == Read::TooLong)
                continue;
            std::string_view rest = line;
            const std::string_view w = nextWord(rest);
            if (same(w, "date") || same(w, "base") || same(w, "begin"))
                seen = true;
            const LogItem item = parseLine(line, frame);
            if (item == LogItem::Frame || item == LogItem::Fd || item == LogItem::Remote ||
                item == LogItem::ErrorFrame)
                seen = true;
            std::int64_t stamp = 0;
            // The header ends at the first event.
            if (seen && parseStamp(w, stamp)) {
                headerEnd_ = lines_.lineOffset();
                break;
            }
        }
        headerEnd_ = std::min(headerEnd_, lines_.offset());
        if (lines_.failed()) {
            error_ = path_ + ": " + std::strerror(errno);
            return false;
        }
        if (!seen) {
            error_ = path_ + ": not a Vector ASCII log";
            return false;
        }
        channels_.clear();
        return seek(LogPlace{});
    }

    LogPlace place() const override { return LogPlace{lines_.offset(), static_cast<std::uint64_t>(base_)}; }

    bool seek(const LogPlace& place) override {
        if (!lines_.seek(place.offset))
            return false;
        base_ = static_cast<std::int64_t>(place.inner);
        inBlock_ = place.offset > 0 && sawBegin_;
        done_ = false;
        return true;
    }

    LogItem next(LogFrame& frame) override {
        if (done_)
            return LogItem::End;
        std::string_view line;
        const Read got = lines_.read(line);
        if (got == Read::End) {
            if (lines_.failed()) {
                error_ = path_ + ": " + std::strerror(errno);
                return LogItem::Broken;
            }
            done_ = true;
            // A trigger block that never ends: the logger stopped before it could close it.
            return inBlock_ ? LogItem::Cut : LogItem::End;
        }
        if (got == Read::TooLong)
            return lines_.ended() ? LogItem::Malformed : cut();
        const LogItem item = parseLine(line, frame);
        if (!lines_.ended() && item == LogItem::Malformed)
            return cut();
        return item;
    }

    const std::vector<std::string>& channels() const override { return channels_; }
    const std::string& error() const override { return error_; }

private:
    using Read = LogLineSource::Read;

    LogItem cut() {
        done_ = true;
        return LogItem::Cut;
    }

    bool channelOf(std::string_view w, std::uint16_t& channel) {
        std::uint64_t n = 0;
        if (!parseNumber(w, 10, kMaxChannel, n))
            return false;
        channel = static_cast<std::uint16_t>(n == 0 ? 0 : n - 1);
        while (channels_.size() <= channel)
            channels_.push_back("can" + std::to_string(channels_.size()));
        return true;
    }

    bool parseByte(std::string_view w, std::uint8_t& byte) const {
        std::uint64_t v = 0;
        if (!parseNumber(w, hex_ ? 16 : 10, 255, v))
            return false;
        byte = static_cast<std::uint8_t>(v);
        return true;
    }

    LogItem frameOf(LogFrame& f, std::int64_t timeUs, std::uint16_t channel, std::uint32_t id, bool extended,
                    const std::uint8_t* data, int length) {
        CanRecord& r = f.record;
        resetCanRecord(r);
        r.id = id;
        r.extended = extended;
        r.length = static_cast<std::uint8_t>(length);
        std::copy(data, data + length, r.data);
        r.timeStamp = static_cast<std::int32_t>((timeUs / 1000) & 0xFFFF);
        f.timeUs = timeUs;
        f.channel = channel;
        return LogItem::Frame;
    }

    LogItem parseLine(std::string_view line, LogFrame& f) {
        std::string_view rest = line;
        const std::string_view w0 = nextWord(rest);
        if (w0.empty() || w0.substr(0, 2) == "//")
            return LogItem::Blank;
        if (same(w0, "date")) {
            if (const auto us = parseDate(rest))
                base_ = *us;
            return LogItem::Blank;
        }
        if (same(w0, "base")) {
            // Only the header's: a place read again later must read as it did.
            if (lines_.lineOffset() >= headerEnd_)
                return LogItem::Blank;
            const std::string_view b = nextWord(rest);
            if (same(b, "hex") || same(b, "dec"))
                hex_ = same(b, "hex");
            if (same(nextWord(rest), "timestamps"))
                relative_ = same(nextWord(rest), "relative");
            return LogItem::Blank;
        }
        if (same(w0, "internal") || same(w0, "no"))
            return LogItem::Blank;
        if (same(w0, "begin")) {
            if (!same(nextWord(rest), "triggerblock"))
                return LogItem::Malformed;
            inBlock_ = sawBegin_ = true;
            if (const auto us = parseDate(rest))
                base_ = *us;
            return LogItem::Blank;
        }
        if (same(w0, "end")) {
            if (!same(nextWord(rest), "triggerblock"))
                return LogItem::Malformed;
            inBlock_ = false;
            return LogItem::Blank;
        }
        std::int64_t stamp = 0;
        if (!parseStamp(w0, stamp))
            return LogItem::Malformed;
        const std::int64_t timeUs = base_ + stamp;
        if (relative_)
            base_ = timeUs;

        const int base = hex_ ? 16 : 10;
        const std::string_view w1 = nextWord(rest);
        if (same(w1, "canfd"))
            return parseFd(rest, f, timeUs);
        std::uint16_t channel = 0;
        if (!channelOf(w1, channel))
            return same(w1, "start") ? LogItem::Blank : LogItem::Other;
        const std::string_view w2 = nextWord(rest);
        if (same(w2, "errorframe"))
            return LogItem::ErrorFrame;
        std::uint32_t id = 0;
        bool extended = false;
        const bool idRead = parseId(w2, base, id, extended);
        const std::string_view dir = nextWord(rest);
        if (!idRead) // statistics, chip status, J1939 and other events; or a frame's bad identifier
            return same(dir, "rx") || same(dir, "tx") ? LogItem::Malformed : LogItem::Other;
        if (!same(dir, "rx") && !same(dir, "tx"))
            return LogItem::Other; // a transmit request (TxRq) is no frame on the bus
        const std::string_view kind = nextWord(rest);
        if (same(kind, "r"))
            return LogItem::Remote;
        if (!same(kind, "d"))
            return LogItem::Malformed;
        std::uint64_t dlc = 0;
        if (!parseNumber(nextWord(rest), base, 15, dlc))
            return LogItem::Malformed;
        // A classic frame's length code past 8 still carries 8 bytes.
        const int length = static_cast<int>(std::min<std::uint64_t>(dlc, 8));
        std::uint8_t data[8] = {};
        for (int i = 0; i < length; ++i) {
            if (!parseByte(nextWord(rest), data[i]))
                return LogItem::Malformed;
        }
        return frameOf(f, timeUs, channel, id, extended, data, length);
    }

    // CANFD CH DIR ID [NAME] BRS ESI DLC LENGTH BYTES... [DURATION BITS FLAGS ...]
    LogItem parseFd(std::string_view rest, LogFrame& f, std::int64_t timeUs) {
        std::uint16_t channel = 0;
        if (!channelOf(nextWord(rest), channel))
            return LogItem::Malformed;
        const std::string_view dir = nextWord(rest);
        const std::string_view w = nextWord(rest);
        if (same(w, "errorframe"))
            return LogItem::ErrorFrame;
        if (!same(dir, "rx") && !same(dir, "tx"))
            return LogItem::Other;
        const int base = hex_ ? 16 : 10;
        std::uint32_t id = 0;
        bool extended = false;
        if (!parseId(w, base, id, extended))
            return LogItem::Malformed;
        std::string_view brs = nextWord(rest);
        if (brs != "0" && brs != "1")
            brs = nextWord(rest); // the message's symbolic name came first
        const std::string_view esi = nextWord(rest);
        std::uint64_t dlc = 0, length = 0;
        if ((brs != "0" && brs != "1") || (esi != "0" && esi != "1") ||
            !parseNumber(nextWord(rest), base, 15, dlc) || !parseNumber(nextWord(rest), 10, 64, length))
            return LogItem::Malformed;
        std::uint8_t data[64] = {};
        for (std::uint64_t i = 0; i < length; ++i) {
            if (!parseByte(nextWord(rest), data[i]))
                return LogItem::Malformed;
        }
        nextWord(rest); // message duration
        nextWord(rest); // message length in bits
        std::uint64_t flags = 0;
        const bool hasFlags = parseNumber(nextWord(rest), 16, 0xFFFFFFFF, flags);
        if ((hasFlags && (flags & 0x10) != 0) || (!hasFlags && length == 0 && dlc != 0))
            return LogItem::Remote;
        if (length > 8)
            return LogItem::Fd;
        return frameOf(f, timeUs, channel, id, extended, data, static_cast<int>(length));
    }

    LogLineSource lines_{kMaxLine};
    std::string path_;
    std::string error_;
    std::vector<std::string> channels_;
    std::uint64_t headerEnd_ = UINT64_MAX; // where the first event is
    bool hex_ = true;
    bool relative_ = false;
    std::int64_t base_ = 0; // what the next stamp counts from
    bool inBlock_ = false;
    bool sawBegin_ = false;
    bool done_ = false;
};

constexpr const char* kWeekdayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Mon Dec 14 01:19:18.123 am 2026", as Vector's tools write the date.
std::string ascDate(std::int64_t us) {
    const LocalTime t = localTimeOfUs(us);
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d.%03d %s %04d", kWeekdayNames[t.weekday % 7],
                  kMonthNames[(t.month + 11) % 12], t.day, hour12, t.minute, t.second, t.millisecond,
                  t.hour < 12 ? "am" : "pm", t.year);
    return text;
}

class AscLogWriter final : public LogFormatWriter {
public:
    bool begin(std::FILE* out, std::int64_t startUs, const std::vector<std::string>& channels) override {
        out_ = out;
        numbers_ = logChannelNumbers(channels);
        // The date keeps milliseconds; the lines' stamps keep the rest.
        startUs_ = floorToMs(startUs);
        const std::string date = ascDate(startUs_);
        const std::string head = "date " + date +
                                 "\r\nbase hex  timestamps absolute\r\ninternal events logged\r\n" +
                                 "Begin Triggerblock " + date + "\r\n   0.000000 Start of measurement\r\n";
        return put(head);
    }
    bool write(const LogFrame& f) override {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const unsigned channel = (f.channel < numbers_.size() ? numbers_[f.channel] : f.channel) + 1u;
        char id[16];
        std::snprintf(id, sizeof id, f.record.extended ? "%Xx" : "%X", f.record.id);
        const int n = std::min<int>(f.record.length, 8);
        char line[160];
        int at = std::snprintf(line, sizeof line, "%11s %u  %-15s Rx   d %d",
                               formatLogSeconds(f.timeUs - startUs_).c_str(), channel, id, n);
        for (int i = 0; i < n; ++i) {
            line[at++] = ' ';
            line[at++] = kHex[f.record.data[i] >> 4];
            line[at++] = kHex[f.record.data[i] & 0xF];
        }
        line[at++] = '\r';
        line[at++] = '\n';
        return std::fwrite(line, 1, static_cast<std::size_t>(at), out_) == static_cast<std::size_t>(at);
    }
    bool finish() override { return put("End TriggerBlock\r\n") && std::fflush(out_) == 0; }

private:
    bool put(const std::string& text) {
        return std::fwrite(text.data(), 1, text.size(), out_) == text.size();
    }

    std::FILE* out_ = nullptr;
    std::vector<std::uint16_t> numbers_;
    std::int64_t startUs_ = 0;
};

} // namespace

std::unique_ptr<LogFormatReader> makeAscLogReader() {
    return std::make_unique<AscLogReader>();
}

std::unique_ptr<LogFormatWriter> makeAscLogWriter() {
    return std::make_unique<AscLogWriter>();
}

} // namespace velsa::can
