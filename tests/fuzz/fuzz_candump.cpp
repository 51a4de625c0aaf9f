// The virtual controller's candump log reader: a log of any bytes.
//
// Properties: every frame read has an identifier of 11 bits (three hex digits) or 29 (eight), at most 8 data
// bytes and zeros after them, a time that is not negative; written out again as a candump line it reads back
// to the same frame; the whole-file reader gives exactly the frames of its lines, in order, for a file that
// starts as a candump log, and refuses one without a frame.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "can/log/log_detect.h"
#include "fuzz_support.h"
#include "sim/can_log.h"

using velsa::fuzz::Input;
using velsa::sim::CanFrame;

namespace {

bool same(const CanFrame& a, const CanFrame& b) {
    return a.timeUs == b.timeUs && a.id == b.id && a.extended == b.extended && a.length == b.length &&
           std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

std::string candumpLine(const CanFrame& f) {
    char head[64];
    std::snprintf(head, sizeof head, f.extended ? "(%lld.%06lld) can0 %08X#" : "(%lld.%06lld) can0 %03X#",
                  static_cast<long long>(f.timeUs / 1000000), static_cast<long long>(f.timeUs % 1000000),
                  static_cast<unsigned>(f.id));
    std::string line = head;
    for (int i = 0; i < f.length; ++i) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02X", f.data[i]);
        line += byte;
    }
    return line;
}

void checkFrame(const CanFrame& f) {
    FUZZ_CHECK(f.id <= (f.extended ? 0x1FFFFFFFu : 0xFFFu));
    FUZZ_CHECK(f.length <= 8);
    FUZZ_CHECK(f.timeUs >= 0);
    for (int i = f.length; i < 8; ++i)
        FUZZ_CHECK(f.data[i] == 0);
    const auto again = velsa::sim::parseCandumpLine(candumpLine(f));
    FUZZ_CHECK(again && same(*again, f));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("velsa-fuzz-candump", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    FUZZ_CHECK(fd >= 0);

    Input in(data, size);
    const std::string_view text = Input::text(in.rest());
    std::vector<CanFrame> expected;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        if (auto frame = velsa::sim::parseCandumpLine(text.substr(pos, end - pos))) {
            checkFrame(*frame);
            expected.push_back(*frame);
        }
        pos = end + 1;
    }

    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
    const auto frames = velsa::sim::loadCandumpLog(path);
    // A file that does not start as a candump log is another format's or none; one that holds no
    // frame is refused.
    if (velsa::can::detectLogFormat(text.substr(0, velsa::can::kDetectBytes)) !=
        velsa::can::LogFormat::Candump)
        return 0;
    FUZZ_CHECK(frames.has_value() == !expected.empty());
    if (!frames)
        return 0;
    FUZZ_CHECK(frames->size() == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        FUZZ_CHECK(same((*frames)[i], expected[i]));
    return 0;
}
