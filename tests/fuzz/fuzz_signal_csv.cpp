// Decoded signals for a spreadsheet: a DBC file of any bytes and frames of any data for its
// messages, written as `velsa can --dbc --csv` writes them.
//
// Properties: the header and every line end in CR LF and hold one cell per column besides time and
// seconds; a value cell is empty or a plain number; a frame gives a line exactly when it carries a
// chosen signal, and the cells of the signals it carries hold their values; a value once shown is
// never emptied again; a name is chosen exactly when it is MESSAGE.SIGNAL of the file.
#include <cstdlib>
#include <string>
#include <vector>

#include "can/dbc/signal_csv.h"
#include "fuzz_support.h"

using namespace velsa::can::dbc;
using velsa::fuzz::Input;

namespace {

// The cells of a line without its CR LF; quoted cells taken as RFC 4180 reads them.
std::vector<std::string> cells(const std::string& line) {
    FUZZ_CHECK(line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0);
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t i = 0; i + 2 < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 3 < line.size() && line[i + 1] == '"') {
                out.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                out.back() += c;
            }
        } else if (c == '"' && out.back().empty()) {
            quoted = true;
        } else if (c == ',') {
            out.emplace_back();
        } else {
            FUZZ_CHECK(c != '\r' && c != '\n' && c != '"');
            out.back() += c;
        }
    }
    FUZZ_CHECK(!quoted);
    return out;
}

bool plainNumber(const std::string& cell) {
    if (cell.empty() || cell.find_first_not_of("-0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    std::strtod(cell.c_str(), &end);
    return end == cell.c_str() + cell.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::string_view dbcText = Input::text(in.bytes(in.u16()));
    const std::string_view name = Input::text(in.bytes(in.byte()));
    const auto db = readDbc(dbcText);
    if (!db || db->messages.empty())
        return 0;

    std::string unknown;
    const auto one = chooseSignals(*db, {std::string(name)}, &unknown);
    if (one) {
        FUZZ_CHECK(one->size() == 1);
        const Message& m = db->messages[(*one)[0].message];
        FUZZ_CHECK(m.name + "." + m.signalList[(*one)[0].signal].name == name);
    } else {
        FUZZ_CHECK(unknown == name);
    }

    const auto columns = chooseSignals(*db, {});
    FUZZ_CHECK(columns && columns->size() == db->signalCount());
    SignalCsv csv(*db, *columns);
    const std::string header = csv.header();
    FUZZ_CHECK(header.rfind("\xEF\xBB\xBFtime,seconds", 0) == 0);
    FUZZ_CHECK(cells(header.substr(3)).size() == columns->size() + 2);

    const Decoder decoder(*db);
    std::vector<bool> shown(columns->size());
    std::int64_t timeUs = 1'700'000'000'000'000;
    while (!in.empty()) {
        const Message& m = db->messages[in.byte() % db->messages.size()];
        const std::size_t length = in.byte() % 9;
        std::uint8_t bytes[8] = {};
        const auto given = in.bytes(length);
        std::copy(given.begin(), given.end(), bytes);
        timeUs += in.u16();

        // What the frame carries, found apart from the writer.
        std::vector<std::pair<std::size_t, std::int64_t>> carried; // column, raw
        const Decoder::Entry* e = decoder.find(m.id, m.extended);
        FUZZ_CHECK(e);
        const auto message = static_cast<std::size_t>(e - decoder.entries().data());
        Decoder::decode(*e, bytes, length, [&](std::size_t i, std::int64_t raw) {
            for (std::size_t c = 0; c < columns->size(); ++c)
                if ((*columns)[c].message == message && (*columns)[c].signal == i)
                    carried.emplace_back(c, raw);
        });

        std::string line;
        const bool written = csv.frame(m.id, m.extended, bytes, length, timeUs, line);
        FUZZ_CHECK(written == !carried.empty());
        FUZZ_CHECK(written == !line.empty());
        if (!written)
            continue;
        const std::vector<std::string> got = cells(line);
        FUZZ_CHECK(got.size() == columns->size() + 2);
        FUZZ_CHECK(got[0].size() == 24 && got[0].back() == 'Z');
        FUZZ_CHECK(plainNumber(got[1]));
        for (const auto& [c, raw] : carried) {
            const Signal& s = db->messages[(*columns)[c].message].signalList[(*columns)[c].signal];
            FUZZ_CHECK(got[c + 2] == csvValue(s, raw));
            shown[c] = true;
        }
        for (std::size_t c = 0; c < columns->size(); ++c) {
            FUZZ_CHECK(got[c + 2].empty() == !shown[c]);
            FUZZ_CHECK(got[c + 2].empty() || plainNumber(got[c + 2]));
        }
    }
    return 0;
}
