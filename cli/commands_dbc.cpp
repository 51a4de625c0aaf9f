// velsa dbc show: a DBC file as the CAN monitor opens it.
#include "can/dbc/dbc.h"
#include "cli/commands.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ostream>

namespace velsa::cli {

namespace {

std::string hexId(const can::dbc::Message& m) {
    char buf[16];
    std::snprintf(buf, sizeof buf, m.extended ? "%08X" : "%03X", static_cast<unsigned>(m.id));
    return buf;
}

std::string multiplexMark(const can::dbc::Signal& s) {
    std::string mark;
    if (s.multiplexValue) {
        mark = "m";
        mark += std::to_string(*s.multiplexValue);
    }
    if (s.multiplexer)
        mark += "M";
    if (!s.unreadMark.empty())
        mark = s.unreadMark; // as the file writes it
    return mark;
}

} // namespace

can::dbc::Database loadDbcArgument(Io& io, const std::string& file) {
    can::dbc::DbcError error;
    std::vector<can::dbc::DbcError> warnings;
    auto db = can::dbc::loadDbc(file, &error, &warnings);
    if (!db) {
        throw Failure(BadInput, error.line ? file + ":" + std::to_string(error.line) + ": " + error.what
                                           : file + ": " + error.what);
    }
    // Said even with -q: they are about the file, not progress.
    for (const auto& w : warnings)
        io.err << "velsa: " << file << ":" << w.line << ": warning: " << w.what << '\n';
    return std::move(*db);
}

int cmdDbcShow(const Options& o, Io& io, const std::string& file) {
    using can::dbc::ByteOrder;
    const can::dbc::Database db = loadDbcArgument(io, file);
    using can::dbc::formatNumber;
    if (o.json) {
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (const auto& m : db.messages) {
            nlohmann::ordered_json signals = nlohmann::ordered_json::array();
            for (const auto& s : m.signalList) {
                nlohmann::ordered_json values = nlohmann::ordered_json::object();
                for (const auto& v : s.values)
                    values[std::to_string(v.value)] = v.text;
                const std::string mux = multiplexMark(s);
                signals.push_back(
                    {{"name", s.name},
                     {"start", s.start},
                     {"length", s.length},
                     {"byte_order", s.order == ByteOrder::Intel ? "intel" : "motorola"},
                     {"signed", s.isSigned},
                     {"factor", s.factor},
                     {"offset", s.offset},
                     {"min", s.minimum},
                     {"max", s.maximum},
                     {"unit", s.unit},
                     {"values", values},
                     {"multiplex", mux.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(mux)}});
            }
            all.push_back({{"id", m.id},
                           {"extended", m.extended},
                           {"name", m.name},
                           {"length", m.length},
                           {"cycle_time",
                            m.cycleTime ? nlohmann::ordered_json(*m.cycleTime) : nlohmann::ordered_json()},
                           {"signals", signals}});
        }
        io.out << all.dump(2) << '\n';
        return Success;
    }
    for (const auto& m : db.messages) {
        io.out << hexId(m) << '\t' << m.name << '\t' << m.length << '\t'
               << (m.cycleTime ? std::to_string(*m.cycleTime) : std::string("-")) << '\n';
        for (const auto& s : m.signalList) {
            io.out << '\t' << s.name << '\t' << s.start << '\t' << s.length << '\t'
                   << (s.order == ByteOrder::Intel ? "intel" : "motorola") << '\t'
                   << (s.isSigned ? "signed" : "unsigned") << '\t' << formatNumber(s.factor) << '\t'
                   << formatNumber(s.offset) << '\t' << s.unit;
            if (const std::string mux = multiplexMark(s); !mux.empty())
                io.out << '\t' << mux;
            io.out << '\n';
        }
    }
    return Success;
}

} // namespace velsa::cli
