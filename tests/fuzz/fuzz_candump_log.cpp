// The CAN monitor's candump log reader: a file of any bytes, read through the file.
//
// Properties: the frames the reader gives are exactly the frame lines of the text, in order (each
// line parsed alone); skipped lines are counted by kind and every line is either a frame, blank or
// counted; a frame has at most 8 data bytes with zeros after them and an identifier of its kind's
// width; seeking to any frame gives the frame reading on would; the player hands out every frame
// once with its time never going backwards.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "can/log/can_log_player.h"
#include "can/log/candump_log.h"
#include "fuzz_support.h"

using velsa::can::CandumpLogReader;
using velsa::can::LogFrame;
using velsa::can::LogLine;
using velsa::fuzz::Input;

namespace {

bool same(const LogFrame& a, const LogFrame& b) {
    if (a.timeUs != b.timeUs || a.record.id != b.record.id || a.record.extended != b.record.extended ||
        a.record.length != b.record.length)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (a.record.data[i] != b.record.data[i])
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("velsa-fuzz-candump-log", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    FUZZ_CHECK(fd >= 0);

    Input in(data, size);
    const std::uint32_t seekTo = in.u16();
    const std::string_view text = Input::text(in.rest());
    std::vector<LogFrame> expected;
    std::uint64_t counted = 0, lines = 0, blank = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        ++lines;
        LogFrame f;
        const LogLine kind = line.size() > CandumpLogReader::kMaxLine
                                 ? LogLine::Malformed
                                 : velsa::can::parseCandumpLogLine(line, f);
        if (kind == LogLine::Frame) {
            FUZZ_CHECK(f.record.length <= 8);
            FUZZ_CHECK(f.record.id <= (f.record.extended ? 0x1FFFFFFFu : 0xFFFu));
            for (int i = f.record.length; i < 8; ++i)
                FUZZ_CHECK(f.record.data[i] == 0);
            FUZZ_CHECK(f.timeUs >= 0);
            expected.push_back(f);
        } else if (kind == LogLine::Blank) {
            ++blank;
        } else {
            ++counted;
        }
        pos = end + 1;
    }

    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
    CandumpLogReader log;
    FUZZ_CHECK(log.open(path));
    FUZZ_CHECK(log.size() == expected.size());
    FUZZ_CHECK(log.skipped().lines() == counted);
    FUZZ_CHECK(expected.size() + counted + blank == lines);
    LogFrame f;
    for (const LogFrame& e : expected) {
        FUZZ_CHECK(log.next(f));
        FUZZ_CHECK(same(f, e));
    }
    FUZZ_CHECK(!log.next(f));
    if (!expected.empty()) {
        const std::uint64_t at = seekTo % expected.size();
        FUZZ_CHECK(log.seek(at));
        FUZZ_CHECK(log.next(f));
        FUZZ_CHECK(same(f, expected[at]));
    }

    velsa::can::CanLogPlayer player;
    FUZZ_CHECK(player.open(path));
    player.setSpeed(0, 0);
    player.play(0);
    std::size_t played = 0;
    std::int64_t last = player.timeUs();
    while (player.playing()) {
        player.pump(0, 64, [&](const LogFrame& p) {
            FUZZ_CHECK(played < expected.size() && same(p, expected[played]));
            ++played;
        });
        FUZZ_CHECK(player.timeUs() >= last);
        last = player.timeUs();
    }
    FUZZ_CHECK(played == expected.size());
    FUZZ_CHECK(!player.failed());
    return 0;
}
