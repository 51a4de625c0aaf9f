#include "can/log/csv_log.h"

#include "can/can_record.h"

namespace velsa::can {

namespace {

constexpr std::uint32_t kMax11Bit = 0x7FF;
constexpr std::uint32_t kMax29Bit = 0x1FFFFFFF;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::size_t column(const std::vector<std::string>& header, std::string_view name) {
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (equalNoCase(trimmed(header[i]), name))
            return i;
    }
    return ~std::size_t{0};
}

// "1"/"0", "true"/"false" in any case; anything else is no flag.
bool parseFlag(std::string_view w, bool& flag) {
    w = trimmed(w);
    if (w == "1" || equalNoCase(w, "true")) {
        flag = true;
        return true;
    }
    if (w == "0" || equalNoCase(w, "false")) {
        flag = false;
        return true;
    }
    return false;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

// Standard base64 with or without its "=" padding; at most 64 bytes.
bool decodeBase64(std::string_view text, std::uint8_t (&out)[64], std::size_t& length) {
    text = trimmed(text);
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    if (text.size() % 4 == 1 || text.size() > 88)
        return false;
    std::uint32_t bits = 0;
    int count = 0;
    length = 0;
    for (const char c : text) {
        const int v = base64Value(c);
        if (v < 0)
            return false;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            if (length >= 64)
                return false;
            out[length++] = static_cast<std::uint8_t>((bits >> count) & 0xFF);
        }
    }
    return true;
}

} // namespace

bool splitCsvLine(std::string_view line, std::vector<std::string>& fields) {
    std::size_t used = 0;
    std::size_t p = 0;
    for (;;) {
        if (used == fields.size())
            fields.emplace_back();
        std::string& field = fields[used++];
        field.clear();
        if (p < line.size() && line[p] == '"') {
            ++p;
            for (;;) {
                if (p >= line.size())
                    return false; // no closing quote
                if (line[p] == '"') {
                    if (p + 1 < line.size() && line[p + 1] == '"') {
                        field += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                field += line[p++];
            }
            // Text after the closing quote up to the comma is kept as other readers do.
            while (p < line.size() && line[p] != ',')
                field += line[p++];
        } else {
            const std::size_t comma = line.find(',', p);
            const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
            field.assign(line.substr(p, end - p));
            p = end;
        }
        if (p >= line.size())
            break;
        ++p; // the comma
    }
    fields.resize(used);
    return true;
}

bool CsvLogReader::open(std::FILE* file, const std::string&) {
    lines_.attach(file);
    channels_.clear();
    error_.clear();
    std::string_view line;
    for (;;) {
        const LogLineSource::Read got = lines_.read(line);
        if (got == LogLineSource::Read::End || got == LogLineSource::Read::TooLong) {
            error_ = "a CSV file without its header line";
            return false;
        }
        if (line.substr(0, 3) == "\xEF\xBB\xBF")
            line.remove_prefix(3);
        if (!trimmed(line).empty())
            break;
    }
    if (line.size() > 0 && line.back() == '\r')
        line.remove_suffix(1);
    if (!splitCsvLine(line, fields_) || !columns(fields_))
        return false;
    headerEnd_ = lines_.offset();
    return true;
}

LogItem CsvLogReader::next(LogFrame& frame) {
    if (lines_.offset() < headerEnd_ && !lines_.seek(headerEnd_))
        return LogItem::Broken;
    std::string_view line;
    const LogLineSource::Read got = lines_.read(line);
    if (got == LogLineSource::Read::End)
        return LogItem::End;
    if (got == LogLineSource::Read::TooLong)
        return lines_.ended() ? LogItem::Malformed : LogItem::Cut;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (trimmed(line).empty())
        return LogItem::Blank;
    LogItem item = LogItem::Malformed;
    if (splitCsvLine(line, fields_))
        item = record(fields_, frame);
    // A last line without its line end that reads as no frame is what a recording that stopped
    // mid-write leaves.
    if (item == LogItem::Malformed && !lines_.ended())
        return LogItem::Cut;
    return item;
}

LogItem CsvLogReader::onChannel(LogFrame& frame, unsigned channel) {
    while (channels_.size() <= channel)
        channels_.push_back("can" + std::to_string(channels_.size()));
    frame.channel = static_cast<std::uint16_t>(channel);
    frame.record.timeStamp = static_cast<std::int32_t>((frame.timeUs / 1000) & 0xFFFF);
    return LogItem::Frame;
}

bool PythonCanCsvReader::columns(const std::vector<std::string>& header) {
    static constexpr const char* kNames[] = {"timestamp", "arbitration_id", "extended",
                                             "remote",    "error",          "data"};
    std::size_t* const places[] = {&time_, &id_, &extended_, &remote_, &errorFlag_, &data_};
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        *places[i] = column(header, kNames[i]);
        if (*places[i] == ~std::size_t{0}) {
            error_ = std::string("a python-can CSV without the column ") + kNames[i];
            return false;
        }
    }
    return true;
}

LogItem PythonCanCsvReader::record(const std::vector<std::string>& f, LogFrame& frame) {
    for (const std::size_t i : {time_, id_, extended_, remote_, errorFlag_, data_}) {
        if (i >= f.size())
            return LogItem::Malformed;
    }
    bool extended = false, remote = false, error = false;
    if (!parseFlag(f[extended_], extended) || !parseFlag(f[remote_], remote) ||
        !parseFlag(f[errorFlag_], error))
        return LogItem::Malformed;
    if (error)
        return LogItem::ErrorFrame;
    if (remote)
        return LogItem::Remote;
    std::int64_t us = 0;
    if (!parseDecimalUs(trimmed(f[time_]), 1000000, us))
        return LogItem::Malformed;
    CanRecord& r = frame.record;
    resetCanRecord(r);
    std::uint32_t id = 0;
    if (!parseHexWord(trimmed(f[id_]), id) || id > (extended ? kMax29Bit : kMax11Bit))
        return LogItem::Malformed;
    std::uint8_t data[64];
    std::size_t length = 0;
    if (!decodeBase64(f[data_], data, length))
        return LogItem::Malformed;
    if (length > 8)
        return LogItem::Fd;
    for (std::size_t i = 0; i < length; ++i)
        r.data[i] = data[i];
    r.id = id;
    r.extended = extended;
    r.length = static_cast<std::uint8_t>(length);
    frame.timeUs = us;
    return onChannel(frame, 0);
}

bool SavvyCsvReader::columns(const std::vector<std::string>& header) {
    time_ = column(header, "Time Stamp");
    id_ = column(header, "ID");
    extended_ = column(header, "Extended");
    bus_ = column(header, "Bus");
    length_ = column(header, "LEN");
    data_ = column(header, "D1");
    for (const auto& [place, name] :
         {std::pair{time_, "Time Stamp"}, {id_, "ID"}, {length_, "LEN"}, {data_, "D1"}}) {
        if (place == kNone) {
            error_ = std::string("a SavvyCAN CSV without the column ") + name;
            return false;
        }
    }
    return true;
}

LogItem SavvyCsvReader::record(const std::vector<std::string>& f, LogFrame& frame) {
    for (const std::size_t i : {time_, id_, length_}) {
        if (i >= f.size())
            return LogItem::Malformed;
    }
    std::int64_t us = 0;
    if (!parseDecimalUs(trimmed(f[time_]), 1, us))
        return LogItem::Malformed;
    CanRecord& r = frame.record;
    resetCanRecord(r);
    std::uint32_t id = 0;
    const std::string_view idText = trimmed(f[id_]);
    if (!parseHexWord(idText, id))
        return LogItem::Malformed;
    bool extended = id > kMax11Bit;
    if (extended_ != kNone && extended_ < f.size() && !parseFlag(f[extended_], extended))
        return LogItem::Malformed;
    if (id > (extended ? kMax29Bit : kMax11Bit))
        return LogItem::Malformed;
    std::uint64_t bus = 0;
    if (bus_ != kNone && bus_ < f.size() && !parseUnsignedWord(trimmed(f[bus_]), kMaxBus - 1, bus))
        return LogItem::Malformed;
    std::uint64_t length = 0;
    if (!parseUnsignedWord(trimmed(f[length_]), 64, length))
        return LogItem::Malformed;
    if (data_ + length > f.size())
        return LogItem::Malformed;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t v = 0;
        const std::string_view b = trimmed(f[data_ + i]);
        if (b.empty() || b.size() > 2 || !parseHexWord(b, v))
            return LogItem::Malformed;
        if (i < 8)
            r.data[i] = static_cast<std::uint8_t>(v);
    }
    if (length > 8)
        return LogItem::Fd;
    r.id = id;
    r.extended = extended;
    r.length = static_cast<std::uint8_t>(length);
    frame.timeUs = us;
    return onChannel(frame, static_cast<unsigned>(bus));
}

} // namespace velsa::can
