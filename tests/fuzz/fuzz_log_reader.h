#pragma once
// What every CAN log reader keeps on any bytes, checked by the format targets: reading the file
// item by item ends; every frame is one the adapter carries (at most 8 data bytes with zeros after
// them, an identifier of its kind's width, a channel that is named); the indexed log over the same
// file counts the same frames and skipped items, refuses it exactly when it holds no frame, reaches
// any frame by seeking, and its player hands out every frame once with its time never going back.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "can/log/can_log.h"
#include "can/log/can_log_player.h"
#include "can/log/log_detect.h"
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

// What the format's reader read directly.
struct ReaderRun {
    bool opened = false;
    std::vector<can::LogFrame> frames;
    can::LogSkipped skipped;
};

// `text` as a file of `format`, read by its reader directly and by the indexed log.
inline ReaderRun checkLogReader(can::LogFormat format, std::string_view text, std::uint32_t seekTo) {
    static const int fd = ::memfd_create("velsa-fuzz-log", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));

    // Direct: items until the end, a cut or a break.
    ReaderRun run;
    std::vector<can::LogFrame>& frames = run.frames;
    can::LogSkipped& skipped = run.skipped;
    bool& opened = run.opened;
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        FUZZ_CHECK(file);
        auto reader = can::makeLogFormatReader(format);
        FUZZ_CHECK(reader);
        opened = reader->open(file, path);
        if (opened) {
            can::LogFrame f;
            // Each item takes at least one byte or ends the file: a bound that shows a loop.
            for (std::size_t steps = 0;; ++steps) {
                FUZZ_CHECK(steps <= text.size() + 1);
                const can::LogItem item = reader->next(f);
                if (item == can::LogItem::End || item == can::LogItem::Broken)
                    break;
                if (item == can::LogItem::Cut) {
                    skipped.cut = true;
                    break;
                }
                switch (item) {
                case can::LogItem::Frame:
                    FUZZ_CHECK(f.record.length <= 8);
                    FUZZ_CHECK(f.record.id <= (f.record.extended ? 0x1FFFFFFFu : 0xFFFu));
                    for (int i = f.record.length; i < 8; ++i)
                        FUZZ_CHECK(f.record.data[i] == 0);
                    FUZZ_CHECK(f.channel < reader->channels().size());
                    frames.push_back(f);
                    break;
                case can::LogItem::Fd:
                    ++skipped.fd;
                    break;
                case can::LogItem::Remote:
                    ++skipped.remote;
                    break;
                case can::LogItem::ErrorFrame:
                    ++skipped.errorFrames;
                    break;
                case can::LogItem::Malformed:
                    ++skipped.malformed;
                    break;
                case can::LogItem::Other:
                    ++skipped.other;
                    break;
                default:
                    break;
                }
            }
        }
        reader.reset();
        std::fclose(file);
    }

    can::CanLog log;
    const bool logOpened = log.open(path);
    if (!logOpened)
        FUZZ_CHECK(!log.error().empty());
    if (text.empty() || can::detectLogFormat(text.substr(0, can::kDetectBytes)) != format) {
        FUZZ_CHECK(!logOpened || log.format() != format);
        return run;
    }
    FUZZ_CHECK(logOpened == (opened && !frames.empty()));
    if (!logOpened)
        return run;
    FUZZ_CHECK(log.size() == frames.size());
    FUZZ_CHECK(log.skipped().lines() == skipped.lines());
    FUZZ_CHECK(log.skipped().fd == skipped.fd && log.skipped().other == skipped.other);
    FUZZ_CHECK(log.skipped().cut == skipped.cut && log.cutShort().empty() != skipped.cut);
    FUZZ_CHECK(log.firstTimeUs() == frames.front().timeUs && log.lastTimeUs() == frames.back().timeUs);
    can::LogFrame f;
    for (const can::LogFrame& e : frames) {
        FUZZ_CHECK(log.next(f));
        FUZZ_CHECK(sameFrame(f, e));
    }
    FUZZ_CHECK(!log.next(f));
    const std::uint64_t at = seekTo % frames.size();
    FUZZ_CHECK(log.seek(at));
    FUZZ_CHECK(log.next(f));
    FUZZ_CHECK(sameFrame(f, frames[at]));

    can::CanLogPlayer player;
    FUZZ_CHECK(player.open(path));
    player.setSpeed(0, 0);
    player.play(0);
    std::size_t played = 0;
    std::int64_t last = player.timeUs();
    while (player.playing()) {
        player.pump(0, 64, [&](const can::LogFrame& p) {
            FUZZ_CHECK(played < frames.size() && sameFrame(p, frames[played]));
            ++played;
        });
        FUZZ_CHECK(player.timeUs() >= last);
        last = player.timeUs();
    }
    FUZZ_CHECK(played == frames.size());
    FUZZ_CHECK(!player.failed());
    return run;
}

} // namespace velsa::fuzz
