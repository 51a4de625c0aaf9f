#include "can/log/log_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "can/can_record.h"

namespace velsa::can {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::string_view nextWord(std::string_view& rest) {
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

bool parseHexWord(std::string_view w, std::uint32_t& value) {
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X'))
        w.remove_prefix(2);
    if (w.empty() || w.size() > 8)
        return false;
    std::uint32_t v = 0;
    for (const char c : w) {
        const std::uint8_t d = hexDigitValue(c);
        if (d == kInvalidDigit)
            return false;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    value = v;
    return true;
}

bool parseUnsignedWord(std::string_view w, std::uint64_t max, std::uint64_t& value) {
    if (w.empty() || w.size() > 19)
        return false;
    std::uint64_t v = 0;
    for (const char c : w) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > max)
        return false;
    value = v;
    return true;
}

bool parseDecimalUs(std::string_view w, std::int64_t unitUs, std::int64_t& us) {
    constexpr std::int64_t kMaxUs = 4'000'000'000'000'000'000;
    if (w.empty() || w.size() > 64 || unitUs <= 0)
        return false;
    if (w.find_first_of("eE") != std::string_view::npos) {
        const std::string text(w);
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size() || !(v >= 0) || v * static_cast<double>(unitUs) > 4e18)
            return false;
        us = std::llround(v * static_cast<double>(unitUs));
        return true;
    }
    const std::size_t dot = w.find('.');
    const std::string_view whole = w.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : w.substr(dot + 1);
    if (whole.empty() && fraction.empty())
        return false;
    std::uint64_t units = 0;
    if (!whole.empty() && !parseUnsignedWord(whole, static_cast<std::uint64_t>(kMaxUs / unitUs), units))
        return false;
    // The fraction to a thousandth of a microsecond, then rounded.
    std::int64_t part = 0;
    std::int64_t scale = unitUs * 1000;
    for (const char c : fraction) {
        if (c < '0' || c > '9')
            return false;
        if (scale >= 10) {
            scale /= 10;
            part += (c - '0') * scale;
        }
    }
    us = static_cast<std::int64_t>(units) * unitUs + (part + 500) / 1000;
    return true;
}

void LogLineSource::attach(std::FILE* file) {
    file_ = file;
    buffer_.resize(std::max<std::size_t>(64 * 1024, maxLine_ * 2 + 2));
    seek(0);
}

bool LogLineSource::seek(std::uint64_t offset) {
    if (!file_)
        return false;
#ifdef _WIN32
    const bool ok = ::_fseeki64(file_, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    const bool ok = ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
    begin_ = end_ = 0;
    bufferOffset_ = offset;
    lineOffset_ = offset;
    eof_ = false;
    ended_ = false;
    std::clearerr(file_);
    return ok;
}

LogLineSource::Read LogLineSource::read(std::string_view& line) {
    bool tooLong = false;
    lineOffset_ = bufferOffset_ + begin_;
    for (;;) {
        const char* from = buffer_.data() + begin_;
        const auto* nl = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_));
        if (nl) {
            const auto at = static_cast<std::size_t>(nl - buffer_.data());
            line = std::string_view(from, at - begin_);
            begin_ = at + 1;
            ended_ = true;
            return tooLong || line.size() > maxLine_ ? Read::TooLong : Read::Line;
        }
        if (end_ - begin_ > maxLine_) {
            // Junk without line ends: dropped as it comes, up to the next line end.
            tooLong = true;
            bufferOffset_ += end_;
            begin_ = end_ = 0;
        }
        if (eof_ || !file_) {
            ended_ = false;
            if (begin_ == end_ && !tooLong)
                return Read::End;
            line = std::string_view(buffer_.data() + begin_, end_ - begin_);
            begin_ = end_;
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

} // namespace velsa::can
