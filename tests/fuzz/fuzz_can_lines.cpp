// The CAN monitor's input: the adapter's byte stream through the line reader into the identifier
// table, with the filters and capture as the first byte sets them.
//
// Properties: a completed line ends with its carriage return and fits the reader's buffer; the
// table keeps 11-bit rows before 29-bit ones, each kind in strictly ascending identifier order, and
// finds every record it holds by its kind; a record's
// mask never widens; only frame lines are counted; the capture list, trimmed as the window trims
// it, never holds more than its rows.
#include <array>
#include <cstring>
#include <map>

#include "can/can_line_reader.h"
#include "can/can_monitor.h"
#include "fuzz_support.h"

using velsa::can::CanRecord;
using velsa::fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t switches = in.byte();
    velsa::can::CanMonitor monitor;
    monitor.bitFilter = (switches & 1) != 0;
    monitor.byteFilter = (switches & 2) != 0;
    monitor.capture = (switches & 4) != 0;

    velsa::can::CanLineReader reader;
    std::map<std::uint64_t, std::array<std::uint8_t, 8>> masks; // by kind and identifier
    std::int32_t frames = 0;
    for (const std::uint8_t byte : in.rest()) {
        if (!reader.put(static_cast<char>(byte)))
            continue;
        const std::string_view line = reader.line();
        FUZZ_CHECK(!line.empty() && line.size() <= velsa::can::CanLineReader::kBufferSize);
        FUZZ_CHECK(line.back() == '\r');
        CanRecord parsed;
        if (monitor.handleLine(line, &parsed)) {
            ++frames;
            FUZZ_CHECK(line.front() == 't' || line.front() == 'T');
        }
        FUZZ_CHECK(monitor.MessageCounter == frames);

        const auto& records = monitor.Records.records();
        for (std::size_t i = 0; i < records.size(); ++i) {
            const CanRecord& r = records[i];
            if (i > 0) {
                const CanRecord& before = records[i - 1];
                FUZZ_CHECK(before.extended < r.extended ||
                           (before.extended == r.extended && before.id < r.id));
            }
            FUZZ_CHECK(monitor.Records.find(r.id, r.extended) == &r);
            auto [known, inserted] = masks.try_emplace((std::uint64_t{r.extended} << 32) | r.id);
            if (!inserted) {
                for (int k = 0; k < 8; ++k)
                    FUZZ_CHECK((r.mask[k] & ~known->second[k]) == 0);
            }
            std::memcpy(known->second.data(), r.mask, 8);
        }
        velsa::can::trimCaptured(monitor.Captured);
        FUZZ_CHECK(monitor.Captured.size() <= velsa::can::kCaptureRows);
    }
    return 0;
}
