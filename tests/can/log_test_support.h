#pragma once
// Reading a log through a format's reader item by item, for the format tests: every item with the
// place the reader gave before it, frames as one line of text each for plain comparisons.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "can/log/log_format.h"

namespace velsa::can {

struct ReadItem {
    LogItem kind;
    LogFrame frame;
    LogPlace place;
};

// "TIME_US CHANNEL ID[x] LENGTH DATA", the channel by its name.
inline std::string describe(const LogFrame& f, const std::vector<std::string>& channels) {
    char text[128];
    std::string data;
    for (int i = 0; i < f.record.length && i < 8; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", f.record.data[i]);
        data += b;
    }
    const std::string channel =
        f.channel < channels.size() ? channels[f.channel] : "#" + std::to_string(f.channel);
    std::snprintf(text, sizeof text, "%" PRId64 " %s %X%s %d %s", f.timeUs, channel.c_str(), f.record.id,
                  f.record.extended ? "x" : "", f.record.length, data.empty() ? "-" : data.c_str());
    return text;
}

class OpenLog {
public:
    OpenLog(std::unique_ptr<LogFormatReader> reader, const std::filesystem::path& path)
        : reader_(std::move(reader)) {
        file_ = std::fopen(path.c_str(), "rb");
        opened_ = file_ && reader_->open(file_, path.string());
    }
    ~OpenLog() {
        reader_.reset();
        if (file_)
            std::fclose(file_);
    }
    OpenLog(const OpenLog&) = delete;
    OpenLog& operator=(const OpenLog&) = delete;

    bool opened() const { return opened_; }
    LogFormatReader& reader() { return *reader_; }

    // Reads on to the item that ends the log (End, Cut or Broken), which it returns.
    LogItem readAll() {
        for (int guard = 0; guard < 10'000'000; ++guard) {
            ReadItem item{};
            item.place = reader_->place();
            item.kind = reader_->next(item.frame);
            if (item.kind == LogItem::End || item.kind == LogItem::Cut || item.kind == LogItem::Broken)
                return item.kind;
            items.push_back(item);
        }
        return LogItem::Broken;
    }

    std::vector<std::string> frames() const {
        std::vector<std::string> out;
        for (const ReadItem& i : items) {
            if (i.kind == LogItem::Frame)
                out.push_back(describe(i.frame, reader_->channels()));
        }
        return out;
    }

    // The kinds of what was skipped, in order.
    std::vector<LogItem> skipped() const {
        std::vector<LogItem> out;
        for (const ReadItem& i : items) {
            if (i.kind != LogItem::Frame && i.kind != LogItem::Blank)
                out.push_back(i.kind);
        }
        return out;
    }

    std::vector<ReadItem> items;

private:
    std::unique_ptr<LogFormatReader> reader_;
    std::FILE* file_ = nullptr;
    bool opened_ = false;
};

inline const char* itemName(LogItem i) {
    constexpr const char* kNames[] = {"Frame",     "Blank", "Fd",  "Remote", "ErrorFrame",
                                      "Malformed", "Other", "End", "Cut",    "Broken"};
    return kNames[static_cast<int>(i)];
}

inline void PrintTo(LogItem i, std::ostream* os) {
    *os << itemName(i);
}

} // namespace velsa::can
