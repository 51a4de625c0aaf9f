#pragma once
// The diagnostic log for a spreadsheet: CSV (RFC 4180, comma, decimal point), UTF-8 with a BOM, a
// header "time,seconds,NAME (UNIT),...,other" and one line per poll. The columns are the fields
// known when the recording starts; a field that comes later goes into "other" as NAME=VALUE pairs.
// Each line reaches the file in one write, so a killed program leaves whole lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diag/diag_fields.h"
#include "platform/line_file.h"

namespace velsa::diag {

struct Column {
    std::string name; // cp1251, as the controller writes it
    std::string unit;
};

// Local time, ISO 8601 with milliseconds and without a zone: "2026-12-13T14:03:05.120".
std::string localIsoTime(std::int64_t unixMs);

// A text cell (UTF-8): a leading = + - @ (or tab, CR) gets an apostrophe before it so that a
// spreadsheet takes it as text, not a formula; quoted when it holds a comma, quote or line end.
std::string csvText(std::string_view utf8);
// A number cell: the shortest decimal that reads back as the same double, with a point.
std::string csvNumber(double value);

// The header line and a poll's line, each with its CRLF. fields == nullptr: a failed poll (time and
// seconds, every other cell empty).
std::string csvHeader(const std::vector<Column>& columns);
std::string csvLine(std::int64_t unixMs, double seconds, const std::vector<Column>& columns,
                    const std::vector<Field>* fields);

class CsvRecorder {
public:
    CsvRecorder() = default;
    ~CsvRecorder();
    CsvRecorder(const CsvRecorder&) = delete;
    CsvRecorder& operator=(const CsvRecorder&) = delete;

    // Starts a recording into path: checks that the file can be written there, but creates it (or
    // replaces what it held: a log is one recording with one header) only with the first line, so a
    // recording that never gets one leaves the user's file as it was. startMs: the steady clock's
    // milliseconds the seconds column counts from. False with error() (a folder, no such folder, no
    // permission).
    bool open(const std::string& path, std::int64_t startMs);
    // Recording: open() succeeded and close() has not been called since.
    bool isOpen() const { return recording_; }
    // The columns; when none are set before the first line, that line's fields are.
    void setColumns(std::vector<Column> columns);
    const std::vector<Column>& columns() const { return columns_; }
    // One poll (fields == nullptr: it failed). The file is made with the first line, the BOM and
    // header with it. A failed poll before any columns are known is left out: there is no header for
    // it yet. False (and error()) when the file could not be made or the line not written; the
    // recording goes on.
    bool write(std::int64_t unixMs, std::int64_t steadyMs, const std::vector<Field>* fields);
    bool close();
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    std::uint64_t linesWritten() const { return lines_; }

private:
    std::optional<platform::LineFile> file_; // made with the first line
    bool recording_ = false;
    std::string path_;
    std::string error_;
    std::vector<Column> columns_;
    bool columnsSet_ = false;
    bool headerWritten_ = false;
    std::int64_t startMs_ = 0;
    std::uint64_t lines_ = 0;
};

} // namespace velsa::diag
