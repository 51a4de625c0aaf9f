#include "can/dbc/signal_csv.h"

#include <cstdio>

namespace velsa::can::dbc {

std::optional<std::vector<CsvColumn>> chooseSignals(const Database& db, const std::vector<std::string>& names,
                                                    std::string* unknown) {
    std::vector<CsvColumn> columns;
    if (names.empty()) {
        for (std::size_t m = 0; m < db.messages.size(); ++m)
            for (std::size_t s = 0; s < db.messages[m].signalList.size(); ++s)
                columns.push_back({m, s});
        return columns;
    }
    for (const std::string& name : names) {
        // Names hold no dot, so the first one parts message from signal.
        const auto dot = name.find('.');
        bool found = false;
        if (dot != std::string::npos) {
            const std::string_view message = std::string_view(name).substr(0, dot);
            const std::string_view signal = std::string_view(name).substr(dot + 1);
            for (std::size_t m = 0; m < db.messages.size() && !found; ++m) {
                if (db.messages[m].name != message)
                    continue;
                const auto& list = db.messages[m].signalList;
                for (std::size_t s = 0; s < list.size() && !found; ++s) {
                    if (list[s].name == signal) {
                        columns.push_back({m, s});
                        found = true;
                    }
                }
            }
        }
        if (!found) {
            if (unknown)
                *unknown = name;
            return std::nullopt;
        }
    }
    return columns;
}

std::string utcIsoTime(std::int64_t unixUs) {
    std::int64_t ms = unixUs / 1000;
    if (unixUs % 1000 < 0)
        --ms;
    std::int64_t days = ms / 86'400'000;
    std::int64_t msOfDay = ms % 86'400'000;
    if (msOfDay < 0) {
        msOfDay += 86'400'000;
        --days;
    }
    // Days since 1970-01-01 to a civil date (proleptic Gregorian), without the C library's
    // time_t limits or its per-platform calls.
    const std::int64_t z = days + 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(msOfDay / 3'600'000), static_cast<long long>(msOfDay / 60'000 % 60),
                  static_cast<long long>(msOfDay / 1000 % 60), static_cast<long long>(msOfDay % 1000));
    return text;
}

std::string secondsText(std::int64_t us) {
    const bool negative = us < 0;
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(us) : static_cast<std::uint64_t>(us);
    char text[48];
    std::snprintf(text, sizeof text, "%s%llu.%06llu", negative ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 1'000'000),
                  static_cast<unsigned long long>(magnitude % 1'000'000));
    return text;
}

std::string csvValue(const Signal& s, std::int64_t raw) {
    std::string t = numberText(s, raw);
    if (t.find('.') != std::string::npos) {
        t.erase(t.find_last_not_of('0') + 1);
        if (t.back() == '.')
            t.pop_back();
    }
    return t == "-0" ? "0" : t;
}

std::string csvCell(std::string_view utf8) {
    if (utf8.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(utf8);
    std::string quoted = "\"";
    for (const char c : utf8) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

SignalCsv::SignalCsv(const Database& db, std::vector<CsvColumn> columns)
    : db_(&db), decoder_(db), columns_(std::move(columns)), values_(columns_.size()) {
    // The decoder's entries follow the database's messages one for one.
    const auto& entries = decoder_.entries();
    columnsOf_.resize(entries.size());
    entryChosen_.assign(entries.size(), false);
    for (std::size_t e = 0; e < entries.size(); ++e)
        columnsOf_[e].resize(entries[e].signalList.size());
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        columnsOf_[columns_[c].message][columns_[c].signal].push_back(c);
        entryChosen_[columns_[c].message] = true;
    }
}

std::string SignalCsv::header() const {
    std::string line = "\xEF\xBB\xBFtime,seconds";
    for (const CsvColumn& c : columns_) {
        const Message& m = db_->messages[c.message];
        const Signal& s = m.signalList[c.signal];
        std::string name = m.name + "." + s.name;
        if (!s.unit.empty())
            name += " (" + s.unit + ")";
        line += ',';
        line += csvCell(name);
    }
    line += "\r\n";
    return line;
}

bool SignalCsv::frame(std::uint32_t id, bool extended, const std::uint8_t* data, std::size_t length,
                      std::int64_t timeUs, std::string& out) {
    if (!startUs_)
        startUs_ = timeUs;
    const Decoder::Entry* e = decoder_.find(id, extended);
    if (!e)
        return false;
    const auto entry = static_cast<std::size_t>(e - decoder_.entries().data());
    if (!entryChosen_[entry])
        return false;
    bool carried = false;
    const auto& columnsOf = columnsOf_[entry];
    Decoder::decode(*e, data, length, [&](std::size_t i, std::int64_t raw) {
        if (columnsOf[i].empty())
            return;
        carried = true;
        const std::string text = csvValue(*e->signalList[i].signal, raw);
        for (const std::size_t c : columnsOf[i])
            values_[c] = text;
    });
    if (!carried)
        return false;
    out += utcIsoTime(timeUs);
    out += ',';
    out += secondsText(timeUs - *startUs_);
    for (const std::string& v : values_) {
        out += ',';
        out += v;
    }
    out += "\r\n";
    return true;
}

} // namespace velsa::can::dbc
