#pragma once
// What every log format's reader owes the indexed log, checked on any bytes: it ends (End or Cut,
// never a loop), each item takes some of the file, a frame has at most 8 data bytes with zeros
// after them, an identifier of its kind's width and a channel it names, and a frame's place leads
// back to that frame.
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "can/log/log_format.h"
#include "fuzz_support.h"

namespace velsa::fuzz {

inline bool sameFrame(const can::LogFrame& a, const can::LogFrame& b) {
    if (a.timeUs != b.timeUs || a.channel != b.channel || a.record.id != b.record.id ||
        a.record.extended != b.record.extended || a.record.length != b.record.length)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (a.record.data[i] != b.record.data[i])
            return false;
    }
    return true;
}

// Writes `bytes` into the memory file `fd` and reads it through `reader`; `pick` chooses a frame
// to go back to besides every 256th.
inline void checkLogReader(int fd, const std::string& path, std::string_view bytes,
                           std::unique_ptr<can::LogFormatReader> reader, std::uint32_t pick) {
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(file != nullptr);
    if (!reader->open(file, path)) {
        FUZZ_CHECK(!reader->error().empty());
        reader.reset();
        std::fclose(file);
        return;
    }
    struct Seen {
        can::LogPlace place;
        can::LogFrame frame;
    };
    std::vector<Seen> frames;
    std::size_t items = 0;
    can::LogItem last = can::LogItem::End;
    for (;;) {
        Seen s;
        s.place = reader->place();
        last = reader->next(s.frame);
        if (last == can::LogItem::End || last == can::LogItem::Cut || last == can::LogItem::Broken)
            break;
        FUZZ_CHECK(++items <= bytes.size() + 16);
        if (last != can::LogItem::Frame)
            continue;
        const can::CanRecord& r = s.frame.record;
        FUZZ_CHECK(r.length <= 8);
        for (int i = r.length; i < 8; ++i)
            FUZZ_CHECK(r.data[i] == 0);
        FUZZ_CHECK(r.id <= (r.extended ? 0x1FFFFFFFu : 0x7FFu));
        FUZZ_CHECK(s.frame.channel < reader->channels().size());
        FUZZ_CHECK(reader->channels()[s.frame.channel] == "can" + std::to_string(s.frame.channel));
        frames.push_back(s);
    }
    FUZZ_CHECK(last != can::LogItem::Broken); // a memory file never fails to read
    can::LogFrame f;
    FUZZ_CHECK(reader->next(f) == can::LogItem::End);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i % 256 != 0 && i != pick % frames.size())
            continue;
        FUZZ_CHECK(reader->seek(frames[i].place));
        can::LogItem item;
        do
            item = reader->next(f);
        while (item != can::LogItem::Frame && item != can::LogItem::End && item != can::LogItem::Cut);
        FUZZ_CHECK(item == can::LogItem::Frame);
        FUZZ_CHECK(sameFrame(f, frames[i].frame));
    }
    reader.reset();
    std::fclose(file);
}

} // namespace velsa::fuzz
