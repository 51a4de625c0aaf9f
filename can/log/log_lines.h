#pragma once
// Lines of a text log read through the file in blocks: each line with the file offset it starts at,
// whether it had its line end (a last line without one may be cut short), and a line longer than
// any log line dropped as it comes, without being held.
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace velsa::can {

class LogLineSource {
public:
    enum class Read : std::uint8_t { Line, TooLong, End };

    explicit LogLineSource(std::size_t maxLine) : maxLine_(maxLine) {}

    // Reads `file` from its start; the file stays the caller's.
    void attach(std::FILE* file);
    // The next line without its "\n" (a "\r" before it stays); valid until the next call.
    Read read(std::string_view& line);
    // The line read last ended with "\n".
    bool ended() const { return ended_; }
    // Where the line read last began, and where the next one begins.
    std::uint64_t lineOffset() const { return lineOffset_; }
    std::uint64_t offset() const { return bufferOffset_ + begin_; }
    bool seek(std::uint64_t offset);
    bool failed() const { return file_ && std::ferror(file_); }

private:
    std::FILE* file_ = nullptr;
    std::size_t maxLine_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t bufferOffset_ = 0; // file offset of buffer_[0]
    std::uint64_t lineOffset_ = 0;
    bool eof_ = false;
    bool ended_ = false;
};

// The next word of `rest` up to a blank (space, tab, CR, LF), taken off it.
std::string_view nextWord(std::string_view& rest);

// 1 to 8 hex digits (an optional "0x" before them) as a number.
bool parseHexWord(std::string_view w, std::uint32_t& value);
// Decimal digits as a number of at most `max`.
bool parseUnsignedWord(std::string_view w, std::uint64_t max, std::uint64_t& value);
// "WHOLE[.FRACTION]" (or with an exponent) of a unit of `unitUs` microseconds (1000 for
// milliseconds) as microseconds, rounded; never negative, at most about 4e18 µs.
bool parseDecimalUs(std::string_view w, std::int64_t unitUs, std::int64_t& us);

} // namespace velsa::can
