// The adapter's 29-bit T lines among its t lines: any bytes through the line reader into the
// identifier table.
//
// Properties: a line read as a 29-bit frame starts with T, has an identifier within 29 bits and a
// length of at most 8, and written out again as the adapter writes it reads back the same; the
// table keeps every 11-bit row before every 29-bit one, each kind in strictly ascending order,
// finds every row by its kind, and keeps one timing per row; a t line is read as before.
#include <cstdio>
#include <string>

#include "can/can_ext_line.h"
#include "can/can_line_reader.h"
#include "can/can_monitor.h"
#include "fuzz_support.h"

using velsa::can::CanRecord;
using velsa::fuzz::Input;

namespace {

std::string tLine(const CanRecord& r) {
    char line[40];
    std::snprintf(line, sizeof line, "T%08X%X", static_cast<unsigned>(r.id), r.length);
    std::string s = line;
    for (const std::uint8_t b : r.data) {
        std::snprintf(line, sizeof line, "%02X", b);
        s += line;
    }
    std::snprintf(line, sizeof line, "%04X\r", static_cast<unsigned>(r.timeStamp));
    return s + line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t switches = in.byte();
    velsa::can::CanMonitor monitor;
    monitor.bitFilter = (switches & 1) != 0;
    monitor.byteFilter = (switches & 2) != 0;
    velsa::can::CanLineReader reader;
    std::int64_t time = 0;
    for (const std::uint8_t byte : in.rest()) {
        if (!reader.put(static_cast<char>(byte)))
            continue;
        const std::string_view line = reader.line();
        CanRecord parsed;
        velsa::can::resetCanRecord(parsed);
        if (velsa::can::parseFrameLine(parsed, line)) {
            FUZZ_CHECK(line.front() == 't' || line.front() == 'T');
            FUZZ_CHECK(parsed.extended == (line.front() == 'T'));
            if (parsed.extended) {
                FUZZ_CHECK(parsed.id <= 0x1FFFFFFF);
                FUZZ_CHECK(parsed.length <= 8);
                FUZZ_CHECK(parsed.timeStamp >= 0 && parsed.timeStamp <= 0xFFFF);
                CanRecord again;
                velsa::can::resetCanRecord(again);
                FUZZ_CHECK(velsa::can::parseExtendedCanLine(again, tLine(parsed)));
                FUZZ_CHECK(again.id == parsed.id && again.length == parsed.length &&
                           again.timeStamp == parsed.timeStamp);
                for (int i = 0; i < 8; ++i)
                    FUZZ_CHECK(again.data[i] == parsed.data[i]);
            }
        }
        monitor.handleLine(line, nullptr, time += 1000);
        const auto& rows = monitor.Records.records();
        FUZZ_CHECK(monitor.Records.timing().size() == rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) {
                const CanRecord& a = rows[i - 1];
                const CanRecord& b = rows[i];
                FUZZ_CHECK(a.extended < b.extended || (a.extended == b.extended && a.id < b.id));
            }
            FUZZ_CHECK(monitor.Records.find(rows[i].id, rows[i].extended) == &rows[i]);
        }
    }
    return 0;
}
