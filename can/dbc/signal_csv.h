#pragma once
// Decoded signals for a spreadsheet: CSV (RFC 4180, comma, decimal point, CR LF), UTF-8 with a BOM,
// a header "time,seconds,MESSAGE.SIGNAL (UNIT),..." and one line per frame that carries at least
// one chosen signal, every chosen signal's latest value on it (empty before its first frame).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/dbc/dbc_decoder.h"
#include "platform/line_file.h"

namespace velsa::can::dbc {

// A chosen signal, by its place in the database.
struct CsvColumn {
    std::size_t message = 0; // index into Database::messages
    std::size_t signal = 0;  // index into that message's signalList
};

// The columns for "MESSAGE.SIGNAL" names in their order; every signal in the database's order of
// messages and signals when `names` is empty. Nothing when a name is unknown, *unknown then the
// first such name.
std::optional<std::vector<CsvColumn>> chooseSignals(const Database& db, const std::vector<std::string>& names,
                                                    std::string* unknown = nullptr);

// ISO 8601 in UTC with milliseconds: "2026-12-13T14:03:05.120Z".
std::string utcIsoTime(std::int64_t unixUs);
// Microseconds as seconds with six decimals: "12.000250", "-0.000100".
std::string secondsText(std::int64_t us);
// A number as the writer puts it: the factor's decimals without trailing zeros ("12.5", "-3").
std::string csvValue(const Signal& s, std::int64_t raw);
// A text cell: quoted when it holds a comma, quote or line end.
std::string csvCell(std::string_view utf8);

// Turns frames into lines. The database must outlive it and stay unchanged.
class SignalCsv {
public:
    SignalCsv(const Database& db, std::vector<CsvColumn> columns);

    // The BOM and the header line.
    std::string header() const;
    // One frame of the log, every frame in order (the first one's time is where `seconds` counts
    // from). True when it carries a chosen signal, its line (with CR LF) then appended to `out`.
    bool frame(std::uint32_t id, bool extended, const std::uint8_t* data, std::size_t length,
               std::int64_t timeUs, std::string& out);
    // Counting `seconds` from this time instead of the first frame's.
    void setStartUs(std::int64_t us) { startUs_ = us; }
    const std::vector<CsvColumn>& columns() const { return columns_; }

private:
    const Database* db_;
    Decoder decoder_;
    std::vector<CsvColumn> columns_;
    // By decoder entry, then by signal: the columns showing it (a name may be chosen twice).
    std::vector<std::vector<std::vector<std::size_t>>> columnsOf_;
    std::vector<bool> entryChosen_;
    std::vector<std::string> values_; // latest text per column, empty before the first
    std::optional<std::int64_t> startUs_;
};

// The file the lines go to: made with the first line, each line whole.
using CsvFile = platform::LineFile;

} // namespace velsa::can::dbc
