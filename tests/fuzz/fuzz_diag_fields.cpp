// The diagnostic text as the console and `velsa diag --csv` read it: the reply's fields, and the
// CSV line they make.
//
// Properties: every field has a name without line ends, within the limits, and a finite value or
// none; no name comes twice; the header and the line, read back as RFC 4180, have the header's
// cells each; no text cell starts with a character a spreadsheet would run, and every cell that
// does start with '-' or '+' is a number.
#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "diag/diag_csv.h"
#include "diag/diag_fields.h"
#include "fuzz_support.h"

using velsa::diag::Column;
using velsa::diag::Field;

namespace {

// RFC 4180 cells of one line (its CRLF included); quoted cells come back without their quotes,
// marked with a leading '"' kept so that the test knows they were quoted.
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    bool quoted = false, inQuotes = false;
    std::size_t i = 0;
    const std::size_t end = line.size() - 2;
    for (; i < end; ++i) {
        const char c = line[i];
        if (inQuotes) {
            if (c == '"' && i + 1 < end && line[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                cell += c;
            }
        } else if (c == ',') {
            out.push_back(quoted ? "\"" + cell : cell);
            cell.clear();
            quoted = false;
        } else if (c == '"' && cell.empty() && !quoted) {
            quoted = inQuotes = true;
        } else {
            FUZZ_CHECK(c != '"' && c != '\r' && c != '\n');
            cell += c;
        }
    }
    FUZZ_CHECK(!inQuotes);
    out.push_back(quoted ? "\"" + cell : cell);
    return out;
}

bool isNumber(const std::string& cell) {
    double v = 0;
    const auto [ptr, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
    return ec == std::errc() && ptr == cell.data() + cell.size() && std::isfinite(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<Field> fields = velsa::diag::readFields(text);
    std::set<std::string> names;
    for (const auto& f : fields) {
        FUZZ_CHECK(!f.name.empty() && f.name.size() <= velsa::diag::kMaxName);
        FUZZ_CHECK(f.unit.size() <= velsa::diag::kMaxUnit);
        FUZZ_CHECK(f.name.find('\n') == std::string::npos && f.unit.find('\n') == std::string::npos);
        FUZZ_CHECK(!f.value || std::isfinite(*f.value));
        FUZZ_CHECK(names.insert(f.name).second);
    }

    // The first half as the header's columns, the rest into "other".
    std::vector<Column> columns;
    for (std::size_t i = 0; i < fields.size() / 2; ++i)
        columns.push_back({fields[i].name, fields[i].unit});
    const std::string header = velsa::diag::csvHeader(columns);
    const std::string line = velsa::diag::csvLine(1'700'000'000'000, 1.5, columns, &fields);
    for (const std::string* l : {&header, &line}) {
        FUZZ_CHECK(l->size() >= 2 && l->substr(l->size() - 2) == "\r\n");
        const auto parsed = cells(*l);
        FUZZ_CHECK(parsed.size() == columns.size() + 3);
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            std::string cell = parsed[i];
            if (!cell.empty() && cell[0] == '"')
                cell.erase(0, 1);
            if (cell.empty())
                continue;
            const bool numberCell = l == &line && i >= 1 && i < parsed.size() - 1;
            if (numberCell)
                FUZZ_CHECK(isNumber(cell));
            else
                FUZZ_CHECK(std::string_view("=+-@\t\r").find(cell[0]) == std::string_view::npos);
        }
    }
    return 0;
}
