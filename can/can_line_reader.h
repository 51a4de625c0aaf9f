#pragma once
// Assembles frame lines from the adapter's byte stream: a 65-character buffer and a write position
// that survive between calls, so a line split over two reads is completed by the second.
#include <array>
#include <cstddef>
#include <string_view>

namespace velsa::can {

class CanLineReader {
public:
    static constexpr std::size_t kBufferSize = 65;

    // Stores one byte; true when it was the carriage return that ends a line (see line()).
    // A line longer than the buffer wraps around to its start.
    bool put(char byte) {
        const std::size_t at = position_;
        buffer_[at] = byte;
        if (++position_ >= kBufferSize)
            position_ = 0;
        if (byte != '\r')
            return false;
        buffer_[position_] = '\0';
        position_ = 0;
        end_ = at + 1;
        return true;
    }

    // The last completed line, up to and including its carriage return. Valid until the next put().
    std::string_view line() const { return {buffer_.data(), end_}; }

    // Bytes of a line not completed yet (0 after a carriage return).
    std::size_t pending() const { return position_; }

private:
    std::array<char, kBufferSize> buffer_{};
    std::size_t position_ = 0;
    std::size_t end_ = 0;
};

} // namespace velsa::can
