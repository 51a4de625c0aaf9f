#pragma once
// What every CAN log format gives the indexed log: a reader that goes through a file item by item
// and can come back to a place it reported, and a writer that puts frames into a stream in its
// format. The indexed log (scan once, keep every 256th frame's place) sits above the readers, so
// no format holds a log in memory.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "can/can_record.h"

namespace velsa::can {

struct LogFrame {
    CanRecord record;          // made with resetCanRecord; length is the number of data bytes
    std::int64_t timeUs = 0;   // the frame's own time, microseconds
    std::uint16_t channel = 0; // index into the log's channel names
};

enum class LogFormat : std::uint8_t {
    Candump,      // candump -l, python-can .log, our Record…
    PcanTrc,      // PCAN-View trace, file versions 1.0 to 2.1
    VectorAsc,    // Vector ASCII log
    VectorBlf,    // Vector binary log
    PythonCanCsv, // timestamp,arbitration_id,extended,remote,error,dlc,data
    SavvyCsv,     // Time Stamp,ID,Extended,Dir,Bus,LEN,D1,...
};

// A place in a file that a reader can go back to: for text formats the line's offset (`inner` 0);
// for BLF the container's offset and the offset inside its inflated data.
struct LogPlace {
    std::uint64_t offset = 0;
    std::uint64_t inner = 0;
};

// What one step of a reader found. Frame fills the LogFrame; the rest are counted by the indexed
// log as skipped (LogSkipped; Blank is not), End is the end of the file, Cut a last item that stops
// short (a logger that lost power), Broken a file that cannot be read on (error() says why).
enum class LogItem : std::uint8_t {
    Frame,
    Blank,
    Fd,
    Remote,
    ErrorFrame,
    Malformed,
    Other,
    End,
    Cut,
    Broken
};

class LogFormatReader {
public:
    virtual ~LogFormatReader() = default;
    // Reads the header; false with error() when the file is not of this format at all.
    virtual bool open(std::FILE* file, const std::string& path) = 0;
    // The place of the item next() reads next.
    virtual LogPlace place() const = 0;
    virtual bool seek(const LogPlace& place) = 0;
    // One item. A Frame's LogFrame has its time in microseconds (since the Unix epoch where the
    // file says when it began, local time where it gives no zone) and `channel`, an index into
    // channels().
    virtual LogItem next(LogFrame& frame) = 0;
    // Channel names in the order the frames' `channel` counts them: candump's interface names as
    // written, "canN" for the numbered formats.
    virtual const std::vector<std::string>& channels() const = 0;
    virtual const std::string& error() const = 0;
};

class LogFormatWriter {
public:
    virtual ~LogFormatWriter() = default;
    // `startUs` is the first frame's time; `channels` the names frames' `channel` indexes.
    virtual bool begin(std::FILE* out, std::int64_t startUs, const std::vector<std::string>& channels) = 0;
    virtual bool write(const LogFrame& frame) = 0;
    // Flushes what the format keeps back (BLF's last container, counts in the header).
    virtual bool finish() = 0;
};

} // namespace velsa::can
