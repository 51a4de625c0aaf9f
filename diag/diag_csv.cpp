/*
 * Formats diagnostic polls as CSV text and writes them through CsvRecorder. open() resets the
 * state and checks that the path can be written, and write() sends the BOM and header together
 * with the first line. Columns come from setColumns() or, when none were set, from the first
 * poll's fields, and stay fixed once the header is out. csvLine() puts each field that matches a
 * column into that column and gathers the rest into the last cell.
 */
#include "diag/diag_csv.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unordered_map>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "platform/file_check.h"
#include "platform/text_codec.h"
#include "platform/utf8.h"

namespace velsa::diag {

std::string localIsoTime(std::int64_t unixMs) {
    // Floor division: unixMs -1 gives seconds -1 and ms 999, so times before 1970 still print a
    // millisecond part from 0 to 999.
    std::int64_t seconds = unixMs / 1000;
    std::int64_t ms = unixMs % 1000;
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return text;
}

std::string csvText(std::string_view utf8) {
    std::string cell;
    if (!utf8.empty() && std::string_view("=+-@\t\r").find(utf8.front()) != std::string_view::npos)
        cell += '\'';
    cell += utf8;
    // Quoting doubles each quote: a"b,c becomes "a""b,c".
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    std::string quoted = "\"";
    for (const char c : cell) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string csvNumber(double value) {
    // -0.0 also compares equal to 0, so both print as 0.
    if (value == 0)
        return "0"; // not "-0"
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string csvHeader(const std::vector<Column>& columns) {
    std::string line = "time,seconds";
    for (const auto& c : columns) {
        // Example: name U with unit V gives the heading "U (V)".
        std::string name = platform::cp1251ToUtf8(c.name);
        if (!c.unit.empty())
            name += " (" + platform::cp1251ToUtf8(c.unit) + ")";
        line += ',';
        line += csvText(name);
    }
    line += ",other\r\n";
    return line;
}

std::string csvLine(std::int64_t unixMs, double seconds, const std::vector<Column>& columns,
                    const std::vector<Field>* fields) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.3f", seconds);
    std::string line = localIsoTime(unixMs) + "," + secs;
    std::vector<const Field*> cells(columns.size(), nullptr);
    std::string other;
    if (fields) {
        // The keys view the column names, which outlive this call; with two equal column names
        // emplace keeps the first, so the second column stays empty.
        std::unordered_map<std::string_view, std::size_t> index;
        for (std::size_t i = 0; i < columns.size(); ++i)
            index.emplace(columns[i].name, i);
        for (const auto& f : *fields) {
            const auto at = index.find(f.name);
            if (at != index.end()) {
                cells[at->second] = &f;
                continue;
            }
            if (!other.empty())
                other += "; ";
            // Unmatched fields are joined as NAME=VALUE with "; " between them, and the value is
            // empty for a gap: "T=1.5; X=".
            other += platform::cp1251ToUtf8(f.name) + "=" + (f.value ? csvNumber(*f.value) : std::string());
        }
    }
    for (const Field* f : cells) {
        line += ',';
        // A gap and a missing field both leave the cell empty; with fields null every cell is
        // empty.
        if (f && f->value)
            line += csvNumber(*f->value);
    }
    line += ',';
    line += csvText(other);
    line += "\r\n";
    return line;
}

CsvRecorder::~CsvRecorder() {
    close();
}

bool CsvRecorder::open(const std::string& path, std::int64_t startMs) {
    close();
    error_.clear();
    path_ = path;
    lines_ = 0;
    columns_.clear();
    columnsSet_ = false;
    headerWritten_ = false;
    startMs_ = startMs;
    // Only a look: the file is made with the first line.
    if (const std::string why = platform::whyNotAFileUtf8(path, platform::FileUse::Write); !why.empty()) {
        error_ = path + ": " + why;
        return false;
    }
    const std::filesystem::path file = platform::pathFromUtf8(path);
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    std::filesystem::path folder = file.parent_path();
    if (folder.empty())
        folder = ".";
#ifdef _WIN32
    // Mode 2 asks for write access to the file; mode 0 only asks that the folder exists.
    const int writable = exists ? ::_waccess(file.c_str(), 2) : ::_waccess(folder.c_str(), 0);
#else
    // An existing file is opened without O_TRUNC, which changes nothing; a new one needs a folder
    // that takes it.
    int writable = 0;
    if (exists) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        writable = fd < 0 ? -1 : ::close(fd);
    } else {
        writable = ::access(folder.c_str(), W_OK | X_OK);
    }
#endif
    if (writable != 0) {
        // errno here is the one left by the failed access or open call.
        error_ = path + ": " + std::strerror(errno);
        return false;
    }
    file_.emplace(path);
    recording_ = true;
    return true;
}

void CsvRecorder::setColumns(std::vector<Column> columns) {
    // Once the header is out the columns stay as written, so later calls are ignored.
    if (headerWritten_)
        return;
    columns_ = std::move(columns);
    columnsSet_ = true;
}

bool CsvRecorder::write(std::int64_t unixMs, std::int64_t steadyMs, const std::vector<Field>* fields) {
    if (!recording_)
        return false;
    std::string bytes;
    if (!headerWritten_) {
        // A failed poll before any columns are known is dropped, reported as success and not
        // counted.
        if (!columnsSet_ && !fields)
            return true;
        if (!columnsSet_ && fields)
            for (const auto& f : *fields)
                columns_.push_back({f.name, f.unit});
        bytes = "\xEF\xBB\xBF" + csvHeader(columns_);
    }
    // Seconds since startMs: steadyMs 2500 with startMs 1000 gives 1.500.
    bytes += csvLine(unixMs, static_cast<double>(steadyMs - startMs_) / 1000.0, columns_, fields);
    // Header and line go out in one write; on failure headerWritten_ stays false, so the next
    // write sends the header again.
    if (!file_->write(bytes)) {
        error_ = file_->error();
        return false;
    }
    headerWritten_ = true;
    ++lines_;
    return true;
}

bool CsvRecorder::close() {
    recording_ = false;
    if (!file_)
        return true;
    const bool closed = file_->close();
    if (!closed)
        error_ = file_->error();
    file_.reset();
    return closed;
}

} // namespace velsa::diag
