#pragma once
// The CAN adapter exchange over the device object's port and streams: the text commands that open
// and close the channel, and the frame lines that come while it is open. Shared by the CAN monitor
// window and `velsa can`.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/can_line_reader.h"
#include "device/vcom_port.h"

namespace velsa::can {

// The bit rates the adapter knows, in command order (S0 to S8), in kbit/s.
inline constexpr int kBitRates[] = {10, 20, 50, 100, 125, 250, 500, 800, 1000};
inline constexpr int kDefaultRateIndex = 6;
// Index of a rate in kBitRates, or -1.
int bitRateIndex(int kbit);

struct AdapterVersions {
    std::string first;  // answer to the second "V", without its carriage return
    std::string second; // answer to "v"
    // "<first> <second> Close": the monitor's button caption while the channel is open.
    std::string caption() const { return first + " " + second + " Close"; }
};

class CanChannel {
public:
    static constexpr int kAnswerTimeoutMs = 100;

    // The device's port and streams; not owned, and they must outlive the channel's use.
    CanChannel(VCOM_Port* port, morvik::io::InputStream* input, morvik::io::OutputStream* output)
        : port_(port), input_(input), output_(output) {}
    // Points the channel at another device object's port and streams (not owned either).
    void attach(VCOM_Port* port, morvik::io::InputStream* input, morvik::io::OutputStream* output);

    // Writes the text as it stands (nothing for an empty text); the result is not examined.
    void sendCanCommand(std::string_view text);

    // The next complete line (with its carriage return), waiting up to timeoutMs on the port while
    // nothing is waiting; nothing when the time passes. A partial line stays for later calls.
    // The view is valid until the next read.
    std::optional<std::string_view> readCanLine(int timeoutMs);

    // Opens the port and the channel at rate S<rateIndex>. On a port that cannot be opened or a
    // missing answer the channel is closed again and nothing is returned.
    std::optional<AdapterVersions> openCanChannel(int rateIndex);
    // "C", its answer awaited (up to 100 ms, frames on the way dropped), then the port is closed.
    // Harmless when nothing is open.
    void closeCanChannel();
    // True when the last openCanChannel failed at the port rather than at an answer.
    bool portFailed() const { return portFailed_; }

    // One reader pass: hands every complete line to onLine, reading at most maxBytes from the port.
    // True when input is still waiting (the next pass goes on with it).
    template <class OnLine> bool drain(std::size_t maxBytes, OnLine&& onLine);

private:
    bool refill(std::size_t limit);
    std::optional<std::string_view> readAnswer(int timeoutMs);
    void discardAnswer(int timeoutMs);

    VCOM_Port* port_ = nullptr;
    morvik::io::InputStream* input_ = nullptr;
    morvik::io::OutputStream* output_ = nullptr;
    CanLineReader reader_;
    std::vector<char> chunk_ = std::vector<char>(4096);
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    // A frame line that came where an answer was awaited: kept for the frame reader.
    std::optional<std::string> held_;
    bool portFailed_ = false;
};

template <class OnLine> bool CanChannel::drain(std::size_t maxBytes, OnLine&& onLine) {
    if (held_) {
        const std::string line = std::move(*held_);
        held_.reset();
        onLine(std::string_view(line));
    }
    std::size_t budget = maxBytes;
    for (;;) {
        while (head_ < size_) {
            if (reader_.put(chunk_[head_++]))
                onLine(reader_.line());
        }
        if (budget == 0 || !refill(budget))
            break;
        budget -= size_;
    }
    return input_->available() > 0;
}

} // namespace velsa::can
