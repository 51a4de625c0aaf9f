#include "can/log/can_log.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "can/log/log_detect.h"
#include "platform/file_check.h"
#include "platform/utf8.h"

namespace velsa::can {

std::string describeSkipped(const LogSkipped& s) {
    std::string text;
    auto item = [&](std::uint64_t n, const char* one, const char* many) {
        if (n == 0)
            return;
        text += text.empty() ? "skipped " : ", ";
        text += std::to_string(n) + " " + (n == 1 ? one : many);
    };
    item(s.fd, "CAN FD line", "CAN FD lines");
    item(s.remote, "remote frame", "remote frames");
    item(s.errorFrames, "error frame", "error frames");
    item(s.malformed, "malformed line", "malformed lines");
    item(s.other, "other line", "other lines");
    if (s.backwards > 0) {
        if (!text.empty())
            text += "; ";
        text += "the time went backwards " +
                (s.backwards == 1 ? std::string("once") : std::to_string(s.backwards) + " times");
    }
    return text;
}

bool sameLogFile(const std::string& log, const std::string& output) {
    std::error_code ec;
    const auto out = platform::pathFromUtf8(output);
    // An output that is not there yet is no file that exists.
    if (!std::filesystem::exists(out, ec))
        return false;
    return std::filesystem::equivalent(platform::pathFromUtf8(log), out, ec);
}

CanLog::CanLog() = default;

CanLog::~CanLog() {
    close();
}

void CanLog::close() {
    reader_.reset();
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    checkpoints_.clear();
    checkpoints_.shrink_to_fit();
    channels_.clear();
    frames_ = 0;
    skipped_ = {};
    cut_.clear();
    firstUs_ = lastUs_ = 0;
    position_ = 0;
}

// Some format readers name the file in their errors, some do not: the log names it once.
static std::string readerWhy(const std::string& why, const std::string& path) {
    const std::string prefix = path + ": ";
    return why.compare(0, prefix.size(), prefix) == 0 ? why.substr(prefix.size()) : why;
}

bool CanLog::fail(const std::string& why) {
    error_ = path_ + ": " + why;
    close();
    return false;
}

const std::string& CanLog::channelName(std::uint16_t channel) const {
    static const std::string kNone = "can0";
    return channel < channels_.size() ? channels_[channel] : kNone;
}

bool CanLog::open(const std::string& path, const std::atomic<bool>* cancel) {
    close();
    error_.clear();
    path_ = path;
    std::error_code ec;
    if (std::filesystem::is_directory(platform::pathFromUtf8(path), ec))
        return fail("a folder, not a CAN log");
    // A FIFO would block the open for good, a device never end.
    if (const std::string why = platform::whyNotAFileUtf8(path, platform::FileUse::Read); !why.empty())
        return fail(why);
#ifdef _WIN32
    file_ = ::_wfopen(platform::pathFromUtf8(path).c_str(), L"rb");
#else
    file_ = std::fopen(path.c_str(), "rb");
#endif
    if (!file_)
        return fail(std::strerror(errno));

    char head[kDetectBytes];
    const std::size_t got = std::fread(head, 1, sizeof head, file_);
    if (std::ferror(file_))
        return fail(std::strerror(errno));
    if (got == 0)
        return fail("an empty file, not a CAN log");
    const auto format = detectLogFormat(std::string_view(head, got));
    if (!format)
        return fail("not a CAN log: neither a candump log, a PCAN-View trace, a Vector ASCII or binary log, "
                    "nor python-can's or SavvyCAN's CSV");
    format_ = *format;
    reader_ = makeLogFormatReader(format_);
    if (!reader_)
        return fail(std::string("a ") + logFormatName(format_) + ", which this build cannot read");
    std::rewind(file_);
    if (!reader_->open(file_, path))
        return fail(readerWhy(reader_->error(), path_));
    return scan(cancel);
}

bool CanLog::scan(const std::atomic<bool>* cancel) {
    LogFrame frame;
    std::int64_t previous = 0;
    for (std::uint64_t items = 0;; ++items) {
        if (cancel && items % 65536 == 0 && cancel->load())
            return fail("not read to its end");
        const LogPlace place = reader_->place();
        const LogItem item = reader_->next(frame);
        if (item == LogItem::End)
            break;
        if (item == LogItem::Cut || item == LogItem::Broken) {
            if (frames_ == 0) {
                if (item == LogItem::Cut)
                    return fail(std::string("a ") + logFormatName(format_) +
                                " cut short before its first frame");
                return fail(reader_->error().empty() ? "damaged before its first frame"
                                                     : readerWhy(reader_->error(), path_));
            }
            skipped_.cut = true;
            cut_ = "cut short after " + std::to_string(frames_) + (frames_ == 1 ? " frame" : " frames") +
                   ": " +
                   (item == LogItem::Cut       ? std::string("the last item stops mid-way")
                    : reader_->error().empty() ? std::string("the rest cannot be read")
                                               : readerWhy(reader_->error(), path_));
            break;
        }
        switch (item) {
        case LogItem::Frame:
            if (frames_ % kCheckpointEvery == 0)
                checkpoints_.push_back(place);
            if (frames_ == 0)
                firstUs_ = frame.timeUs;
            else if (frame.timeUs < previous)
                ++skipped_.backwards;
            previous = frame.timeUs;
            lastUs_ = frame.timeUs;
            ++frames_;
            break;
        case LogItem::Fd:
            ++skipped_.fd;
            break;
        case LogItem::Remote:
            ++skipped_.remote;
            break;
        case LogItem::ErrorFrame:
            ++skipped_.errorFrames;
            break;
        case LogItem::Malformed:
            ++skipped_.malformed;
            break;
        case LogItem::Other:
            ++skipped_.other;
            break;
        default:
            break;
        }
    }
    if (std::ferror(file_))
        return fail(std::strerror(errno));
    if (frames_ == 0) {
        const std::string what = describeSkipped(skipped_);
        return fail(std::string("a ") + logFormatName(format_) + " that holds no CAN frame" +
                    (what.empty() ? std::string() : " (" + what + ")"));
    }
    channels_ = reader_->channels();
    if (channels_.empty())
        channels_.push_back("can0");
    checkpoints_.shrink_to_fit();
    position_ = frames_; // so seek(0) goes to the first checkpoint
    if (!seek(0)) {
        const std::string why = error_;
        close();
        error_ = why;
        return false;
    }
    return true;
}

bool CanLog::seek(std::uint64_t index) {
    if (!file_ || index > frames_)
        return false;
    if (index < position_ || index - position_ >= kCheckpointEvery) {
        const std::uint64_t checkpoint = index / kCheckpointEvery;
        if (checkpoint >= checkpoints_.size()) {
            // Only the end lies past the last checkpoint's block.
            position_ = frames_;
            return index == frames_;
        }
        if (!reader_->seek(checkpoints_[checkpoint])) {
            error_ = path_ + ": " +
                     (reader_->error().empty() ? std::strerror(errno) : readerWhy(reader_->error(), path_));
            return false;
        }
        position_ = checkpoint * kCheckpointEvery;
    }
    LogFrame frame;
    while (position_ < index) {
        if (!next(frame))
            return false;
    }
    return true;
}

bool CanLog::next(LogFrame& frame) {
    if (!file_ || position_ >= frames_)
        return false;
    for (;;) {
        const LogItem item = reader_->next(frame);
        if (item == LogItem::Frame) {
            ++position_;
            return true;
        }
        if (item == LogItem::End || item == LogItem::Cut || item == LogItem::Broken) {
            // The file became shorter or other since it was scanned.
            if (std::ferror(file_))
                error_ = path_ + ": " + std::strerror(errno);
            else
                error_ = path_ + ": the file changed while it was read";
            return false;
        }
    }
}

} // namespace velsa::can
