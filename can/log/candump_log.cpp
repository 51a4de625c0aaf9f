#include "can/log/candump_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_check.h"
#include "platform/utf8.h"

namespace velsa::can {

namespace {

constexpr std::uint32_t kErrorFlag = 0x20000000;
constexpr std::uint32_t kMax29Bit = 0x1FFFFFFF;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    const std::uint8_t v = hexDigitValue(c);
    return v == kInvalidDigit ? -1 : v;
}

// The next blank-separated word of `rest`, taken off it.
std::string_view word(std::string_view& rest) {
    std::size_t p = 0;
    while (p < rest.size() && isBlank(rest[p]))
        ++p;
    std::size_t e = p;
    while (e < rest.size() && !isBlank(rest[e]))
        ++e;
    const std::string_view w = rest.substr(p, e - p);
    rest.remove_prefix(e);
    return w;
}

bool parseTime(std::string_view w, std::int64_t& us) {
    if (w.size() < 4 || w.front() != '(' || w.back() != ')')
        return false;
    w = w.substr(1, w.size() - 2);
    const std::size_t dot = w.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 12 || w.size() - dot - 1 == 0 ||
        w.size() - dot - 1 > 9)
        return false;
    std::int64_t seconds = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        if (!isDigit(w[i]))
            return false;
        seconds = seconds * 10 + (w[i] - '0');
    }
    std::int64_t micros = 0;
    std::size_t digits = 0;
    for (std::size_t i = dot + 1; i < w.size(); ++i, ++digits) {
        if (!isDigit(w[i]))
            return false;
        if (digits < 6)
            micros = micros * 10 + (w[i] - '0');
    }
    for (; digits < 6; ++digits)
        micros *= 10;
    us = seconds * 1000000 + micros;
    return true;
}

} // namespace

LogLine parseCandumpLogLine(std::string_view line, LogFrame& frame) {
    std::string_view rest = line;
    const std::string_view stamp = word(rest);
    if (stamp.empty())
        return LogLine::Blank;
    const std::string_view iface = word(rest);
    const std::string_view body = word(rest);
    const std::string_view direction = word(rest);
    if (!word(rest).empty() || body.empty() || iface.empty())
        return LogLine::Malformed;
    if (!direction.empty() && direction != "R" && direction != "T" && direction != "r" && direction != "t")
        return LogLine::Malformed;
    std::int64_t timeUs = 0;
    if (!parseTime(stamp, timeUs))
        return LogLine::Malformed;

    const std::size_t hash = body.find('#');
    if (hash != 3 && hash != 8)
        return LogLine::Malformed;
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < hash; ++i) {
        const int v = hexValue(body[i]);
        if (v < 0)
            return LogLine::Malformed;
        id = id * 16 + static_cast<std::uint32_t>(v);
    }
    const bool extended = hash == 8;
    std::string_view data = body.substr(hash + 1);
    if (!data.empty() && data.front() == '#')
        return LogLine::Fd;
    if (extended && (id & kErrorFlag) != 0)
        return LogLine::ErrorFrame;
    if (extended && id > kMax29Bit)
        return LogLine::Malformed;
    if (!data.empty() && (data.front() == 'R' || data.front() == 'r'))
        return LogLine::Remote;
    if (data.size() % 2 != 0 || data.size() > 16)
        return LogLine::Malformed;

    CanRecord& r = frame.record;
    resetCanRecord(r);
    for (std::size_t i = 0; i < data.size(); i += 2) {
        const int hi = hexValue(data[i]);
        const int lo = hexValue(data[i + 1]);
        if (hi < 0 || lo < 0)
            return LogLine::Malformed;
        r.data[i / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    r.id = id;
    r.extended = extended;
    r.length = static_cast<std::uint8_t>(data.size() / 2);
    r.timeStamp = static_cast<std::int32_t>((timeUs / 1000) & 0xFFFF);
    frame.timeUs = timeUs;
    return LogLine::Frame;
}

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
    if (s.backwards > 0) {
        if (!text.empty())
            text += "; ";
        text += "the time went backwards " +
                (s.backwards == 1 ? std::string("once") : std::to_string(s.backwards) + " times");
    }
    return text;
}

CandumpLogReader::~CandumpLogReader() {
    close();
}

void CandumpLogReader::close() {
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    buffer_.clear();
    buffer_.shrink_to_fit();
    checkpoints_.clear();
    begin_ = end_ = 0;
    bufferOffset_ = 0;
    eof_ = false;
    frames_ = 0;
    skipped_ = {};
    firstUs_ = lastUs_ = 0;
    position_ = 0;
}

bool CandumpLogReader::open(const std::string& path, const std::atomic<bool>* cancel) {
    close();
    error_.clear();
    path_ = path;
    if (const std::string why = platform::whyNotAFileUtf8(path, platform::FileUse::Read); !why.empty()) {
        error_ = path + ": " + why;
        return false;
    }
#ifdef _WIN32
    file_ = ::_wfopen(platform::pathFromUtf8(path).c_str(), L"rb");
#else
    file_ = std::fopen(path.c_str(), "rb");
#endif
    if (!file_) {
        error_ = path + ": " + std::strerror(errno);
        return false;
    }
    buffer_.resize(64 * 1024);
    std::string_view line;
    std::uint64_t offset = 0;
    LogFrame frame;
    bool first = true;
    std::int64_t previous = 0;
    for (std::uint64_t lines = 0;; ++lines) {
        if (cancel && lines % 65536 == 0 && cancel->load()) {
            error_ = path + ": not read to its end";
            close();
            return false;
        }
        const Read got = readLine(line, offset);
        if (got == Read::End)
            break;
        const LogLine kind = got == Read::TooLong ? LogLine::Malformed : parseCandumpLogLine(line, frame);
        switch (kind) {
        case LogLine::Frame:
            if (frames_ % kCheckpointEvery == 0)
                checkpoints_.push_back(offset);
            if (first)
                firstUs_ = frame.timeUs;
            else if (frame.timeUs < previous)
                ++skipped_.backwards;
            first = false;
            previous = frame.timeUs;
            lastUs_ = frame.timeUs;
            ++frames_;
            break;
        case LogLine::Blank:
            break;
        case LogLine::Fd:
            ++skipped_.fd;
            break;
        case LogLine::Remote:
            ++skipped_.remote;
            break;
        case LogLine::ErrorFrame:
            ++skipped_.errorFrames;
            break;
        case LogLine::Malformed:
            ++skipped_.malformed;
            break;
        }
    }
    if (std::ferror(file_)) {
        error_ = path + ": " + std::strerror(errno);
        close();
        return false;
    }
    checkpoints_.shrink_to_fit();
    return seek(0);
}

bool CandumpLogReader::seekFile(std::uint64_t offset) {
#ifdef _WIN32
    const bool ok = ::_fseeki64(file_, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    const bool ok = ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
    begin_ = end_ = 0;
    bufferOffset_ = offset;
    eof_ = false;
    std::clearerr(file_);
    if (!ok)
        error_ = path_ + ": " + std::strerror(errno);
    return ok;
}

CandumpLogReader::Read CandumpLogReader::readLine(std::string_view& line, std::uint64_t& offset) {
    bool tooLong = false;
    std::uint64_t start = bufferOffset_ + begin_;
    for (;;) {
        const auto from = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_);
        const auto to = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
        const auto nl = std::find(from, to, '\n');
        if (nl != to) {
            const auto at = static_cast<std::size_t>(nl - buffer_.begin());
            line = std::string_view(buffer_.data() + begin_, at - begin_);
            begin_ = at + 1;
            offset = start;
            if (tooLong || line.size() > kMaxLine)
                return Read::TooLong;
            return Read::Line;
        }
        if (end_ - begin_ > kMaxLine) {
            // Junk without line ends: dropped as it comes, up to the next line end.
            tooLong = true;
            begin_ = end_;
        }
        if (eof_) {
            if (begin_ == end_ && !tooLong)
                return Read::End;
            line = std::string_view(buffer_.data() + begin_, end_ - begin_);
            begin_ = end_;
            offset = start;
            return tooLong ? Read::TooLong : Read::Line;
        }
        // Keep the unfinished line at the front and fill the rest.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        bufferOffset_ += begin_;
        end_ -= begin_;
        begin_ = 0;
        const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        end_ += got;
        if (got == 0)
            eof_ = true;
    }
}

bool CandumpLogReader::seek(std::uint64_t index) {
    if (!file_ || index > frames_)
        return false;
    if (index < position_ || index - position_ >= kCheckpointEvery || (position_ == 0 && index == 0)) {
        const std::uint64_t checkpoint = index / kCheckpointEvery;
        if (checkpoint < checkpoints_.size()) {
            if (!seekFile(checkpoints_[checkpoint]))
                return false;
            position_ = checkpoint * kCheckpointEvery;
        } else {
            // Only the end lies past the last checkpoint's block when the log has no frames.
            position_ = frames_;
            return index == frames_;
        }
    }
    LogFrame frame;
    while (position_ < index) {
        if (!next(frame))
            return false;
    }
    return true;
}

bool CandumpLogReader::next(LogFrame& frame) {
    if (!file_ || position_ >= frames_)
        return false;
    std::string_view line;
    std::uint64_t offset = 0;
    for (;;) {
        const Read got = readLine(line, offset);
        if (got == Read::End) {
            // The file became shorter since it was scanned.
            if (std::ferror(file_))
                error_ = path_ + ": " + std::strerror(errno);
            else
                error_ = path_ + ": the file changed while it was read";
            return false;
        }
        if (got == Read::Line && parseCandumpLogLine(line, frame) == LogLine::Frame) {
            ++position_;
            return true;
        }
    }
}

} // namespace velsa::can
