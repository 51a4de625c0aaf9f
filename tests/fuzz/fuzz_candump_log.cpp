// The CAN monitor's candump log reader: a file of any bytes, read through the file.
//
// Properties: the frames the log gives are exactly the frame lines of the text, in order (each
// line parsed alone); skipped lines are counted by kind and every line is either a frame, blank,
// counted, or the last line cut short; and those of every log reader (fuzz_log_reader.h).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "can/log/candump_log.h"
#include "fuzz_log_reader.h"

using velsa::can::CandumpLogReader;
using velsa::can::LogFrame;
using velsa::can::LogLine;
using velsa::fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::uint32_t seekTo = in.u16();
    const std::string_view text = Input::text(in.rest());
    std::vector<LogFrame> expected;
    std::uint64_t counted = 0, lines = 0, blank = 0;
    bool cut = false;
    std::vector<std::string> interfaces; // a reader names at most kMaxChannels
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const bool ended = end != std::string_view::npos;
        if (!ended)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        ++lines;
        LogFrame f;
        std::string_view iface;
        LogLine kind = line.size() > CandumpLogReader::kMaxLine
                           ? LogLine::Malformed
                           : velsa::can::parseCandumpLogLine(line, f, &iface);
        if (kind == LogLine::Frame &&
            std::find(interfaces.begin(), interfaces.end(), iface) == interfaces.end()) {
            if (interfaces.size() < CandumpLogReader::kMaxChannels)
                interfaces.emplace_back(iface);
            else
                kind = LogLine::Malformed;
        }
        if (kind == LogLine::Frame) {
            FUZZ_CHECK(f.timeUs >= 0);
            expected.push_back(f);
        } else if (kind == LogLine::Blank) {
            ++blank;
        } else if (!ended) {
            cut = true;
        } else {
            ++counted;
        }
        pos = end + 1;
    }
    FUZZ_CHECK(expected.size() + counted + blank + (cut ? 1 : 0) == lines);

    const auto run = velsa::fuzz::checkLogReader(velsa::can::LogFormat::Candump, text, seekTo);
    FUZZ_CHECK(run.opened);
    FUZZ_CHECK(run.frames.size() == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Frames come in channels the reader names; the line alone knows no channel.
        LogFrame e = expected[i];
        e.channel = run.frames[i].channel;
        FUZZ_CHECK(velsa::fuzz::sameFrame(run.frames[i], e));
    }
    FUZZ_CHECK(run.skipped.lines() == counted);
    FUZZ_CHECK(run.skipped.cut == cut);
    return 0;
}
