#include "can/log/log_detect.h"

#include <string>

#include "can/log/asc_log.h"
#include "can/log/blf_log.h"
#include "can/log/candump_log.h"
#include "can/log/csv_log.h"
#include "can/log/trc_log.h"

namespace velsa::can {

namespace {

constexpr std::size_t kDetectLines = 32;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(s[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t digits(std::string_view s, std::size_t at) {
    std::size_t e = at;
    while (e < s.size() && isDigit(s[e]))
        ++e;
    return e - at;
}

// "  12)  1841.0 ..." (file versions 1.x) or "  12  1059.900 DT ..." (2.x).
bool looksLikeTrcMessage(std::string_view line) {
    const std::size_t n = digits(line, 0);
    if (n == 0)
        return false;
    std::size_t p = n;
    if (p < line.size() && line[p] == ')')
        return p + 1 < line.size() && (line[p + 1] == ' ' || line[p + 1] == '\t');
    std::string_view rest = line.substr(p);
    if (rest.empty() || (rest.front() != ' ' && rest.front() != '\t'))
        return false;
    const std::string_view time = nextWord(rest);
    const std::string_view type = nextWord(rest);
    const std::size_t whole = digits(time, 0);
    return whole > 0 && whole < time.size() && time[whole] == '.' && type.size() == 2 && type[0] >= 'A' &&
           type[0] <= 'Z' && type[1] >= 'A' && type[1] <= 'Z';
}

bool isAscHeader(std::string_view line) {
    return startsWithNoCase(line, "date ") || startsWithNoCase(line, "base hex") ||
           startsWithNoCase(line, "base dec") || startsWithNoCase(line, "internal events logged") ||
           startsWithNoCase(line, "no internal events logged") || startsWithNoCase(line, "// version") ||
           startsWithNoCase(line, "begin triggerblock");
}

} // namespace

std::optional<LogFormat> detectLogFormat(std::string_view head) {
    // A whole file is shorter than the detector's look; a longer one's last line may be part of one.
    const bool whole = head.size() < kDetectBytes;
    if (!whole)
        head = head.substr(0, kDetectBytes);
    if (head.substr(0, 4) == "LOGG")
        return LogFormat::VectorBlf;
    if (head.substr(0, 3) == "\xEF\xBB\xBF")
        head.remove_prefix(3);
    if (head.find('\0') != std::string_view::npos)
        return std::nullopt;

    bool first = true;
    bool trcComments = false;
    std::size_t looked = 0;
    std::size_t pos = 0;
    while (pos < head.size() && looked < kDetectLines) {
        std::size_t end = head.find('\n', pos);
        if (end == std::string_view::npos) {
            if (!whole)
                break;
            end = head.size();
        }
        const std::string_view line = trim(head.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty())
            continue;
        ++looked;
        if (first) {
            first = false;
            // CSV headers: the columns may stand in another order.
            std::string header(line.substr(0, 512));
            for (char& c : header)
                c = lower(c);
            if (header.find(',') != std::string::npos) {
                if (header.find("timestamp") != std::string::npos &&
                    header.find("arbitration_id") != std::string::npos)
                    return LogFormat::PythonCanCsv;
                if (header.find("time stamp") != std::string::npos && header.find("len") != std::string::npos)
                    return LogFormat::SavvyCsv;
            }
            if (line.front() == ';')
                trcComments = true;
        }
        if (line.front() == ';') {
            if (line.find("$FILEVERSION") != std::string_view::npos ||
                line.find("$STARTTIME") != std::string_view::npos)
                return LogFormat::PcanTrc;
            continue;
        }
        if (isAscHeader(line))
            return LogFormat::VectorAsc;
        LogFrame frame;
        const LogLine kind = parseCandumpLogLine(line, frame);
        if (kind != LogLine::Malformed && kind != LogLine::Blank)
            return LogFormat::Candump;
        if (looksLikeTrcMessage(line) && (trcComments || line.find(')') != std::string_view::npos))
            return LogFormat::PcanTrc;
    }
    return std::nullopt;
}

const char* logFormatName(LogFormat format) {
    switch (format) {
    case LogFormat::Candump:
        return "candump log";
    case LogFormat::PcanTrc:
        return "PCAN-View trace";
    case LogFormat::VectorAsc:
        return "Vector ASCII log";
    case LogFormat::VectorBlf:
        return "Vector binary log";
    case LogFormat::PythonCanCsv:
        return "python-can CSV";
    case LogFormat::SavvyCsv:
        return "SavvyCAN CSV";
    }
    return "CAN log";
}

const char* logFormatShortName(LogFormat format) {
    switch (format) {
    case LogFormat::Candump:
        return "candump";
    case LogFormat::PcanTrc:
        return "PCAN-View";
    case LogFormat::VectorAsc:
        return "Vector ASC";
    case LogFormat::VectorBlf:
        return "Vector BLF";
    case LogFormat::PythonCanCsv:
        return "python-can CSV";
    case LogFormat::SavvyCsv:
        return "SavvyCAN CSV";
    }
    return "CAN";
}

const char* logFormatExtension(LogFormat format) {
    switch (format) {
    case LogFormat::Candump:
        return "log";
    case LogFormat::PcanTrc:
        return "trc";
    case LogFormat::VectorAsc:
        return "asc";
    case LogFormat::VectorBlf:
        return "blf";
    case LogFormat::PythonCanCsv:
    case LogFormat::SavvyCsv:
        break;
    }
    return "csv";
}

std::unique_ptr<LogFormatReader> makeLogFormatReader(LogFormat format) {
    switch (format) {
    case LogFormat::Candump:
        return std::make_unique<CandumpLogReader>();
    case LogFormat::PcanTrc:
        return std::make_unique<PcanTrcReader>();
    case LogFormat::PythonCanCsv:
        return std::make_unique<PythonCanCsvReader>();
    case LogFormat::SavvyCsv:
        return std::make_unique<SavvyCsvReader>();
    case LogFormat::VectorAsc:
        return makeAscLogReader();
    case LogFormat::VectorBlf:
        return makeBlfLogReader();
    }
    return nullptr;
}

} // namespace velsa::can
