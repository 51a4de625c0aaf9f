#include "can/can_channel.h"

#include "can/can_ext_line.h"

#include <algorithm>
#include <chrono>

namespace velsa::can {

int bitRateIndex(int kbit) {
    for (int i = 0; i < static_cast<int>(std::size(kBitRates)); ++i) {
        if (kBitRates[i] == kbit)
            return i;
    }
    return -1;
}

void CanChannel::attach(VCOM_Port* port, morvik::io::InputStream* input, morvik::io::OutputStream* output) {
    // What was read stays: a drain leaves no byte behind in the chunk, a frame held from the open
    // is still the channel's first, and opening or closing starts afresh anyway.
    port_ = port;
    input_ = input;
    output_ = output;
}

void CanChannel::sendCanCommand(std::string_view text) {
    if (!text.empty())
        output_->write(text.data(), static_cast<std::int32_t>(text.size()));
}

bool CanChannel::refill(std::size_t limit) {
    const std::int32_t waiting = input_->available();
    if (waiting <= 0)
        return false;
    const std::size_t n = std::min({static_cast<std::size_t>(waiting), chunk_.size(), limit});
    // The port reports how much it moved, so nothing read is dropped on a short transfer.
    const std::int32_t got = port_->readBytes(chunk_.data(), static_cast<std::int32_t>(n));
    head_ = 0;
    size_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    return size_ > 0;
}

std::optional<std::string_view> CanChannel::readCanLine(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (;;) {
        while (head_ < size_) {
            if (reader_.put(chunk_[head_++]))
                return reader_.line();
        }
        if (refill(chunk_.size()))
            continue;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (elapsed.count() >= timeoutMs || !port_->isOpen())
            return std::nullopt;
        // Sleeps on the port instead of polling the byte count.
        port_->waitForInput(std::chrono::milliseconds(timeoutMs) - elapsed);
    }
}

std::optional<std::string_view> CanChannel::readAnswer(int timeoutMs) {
    // Before "O" the channel is closed: a frame line can only be left over from an earlier session,
    // and is never the answer.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        auto line = readCanLine(static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (!line || !isFrameLine(*line))
            return line;
    }
}

void CanChannel::discardAnswer(int timeoutMs) {
    auto line = readCanLine(timeoutMs);
    // A frame that comes where an answer was awaited is the channel's first frame: keep it.
    if (line && isFrameLine(*line) && !held_)
        held_ = std::string(*line);
}

std::optional<AdapterVersions> CanChannel::openCanChannel(int rateIndex) {
    portFailed_ = false;
    if (!port_->open()) {
        portFailed_ = true;
        closeCanChannel();
        return std::nullopt;
    }
    // Whatever waits before the first command is left from an earlier session (frames still in
    // flight at its close) and would be taken for the answers.
    head_ = size_ = 0;
    held_.reset();
    for (std::int32_t stale = input_->available(); stale > 0; stale = input_->available()) {
        if (port_->readBytes(chunk_.data(),
                             std::min<std::int32_t>(stale, static_cast<std::int32_t>(chunk_.size()))) <= 0)
            break;
    }
    auto answer = [&](std::string& into) {
        auto line = readAnswer(kAnswerTimeoutMs);
        if (!line)
            return false;
        // Every line ends with its carriage return.
        into.assign(line->data(), line->size() - 1);
        return true;
    };

    AdapterVersions versions;
    sendCanCommand("V\r");
    readAnswer(kAnswerTimeoutMs);
    sendCanCommand("V\r");
    if (!answer(versions.first)) {
        closeCanChannel();
        return std::nullopt;
    }
    sendCanCommand("v\r");
    if (!answer(versions.second)) {
        closeCanChannel();
        return std::nullopt;
    }
    // Appended, not "S" + number: GCC 12 at -O3 warns falsely (-Wrestrict) about the prepend.
    std::string bitRate = "S";
    bitRate += std::to_string(rateIndex);
    bitRate += '\r';
    sendCanCommand(bitRate);
    if (!readAnswer(kAnswerTimeoutMs)) {
        closeCanChannel();
        return std::nullopt;
    }
    sendCanCommand("O\r");
    discardAnswer(kAnswerTimeoutMs);
    if (!held_)
        discardAnswer(0);
    if (!held_)
        discardAnswer(0);
    return versions;
}

void CanChannel::closeCanChannel() {
    sendCanCommand("C\r");
    // The frames still in flight and the answer to "C" would otherwise be read as the next
    // session's answers.
    if (port_->isOpen())
        readAnswer(kAnswerTimeoutMs);
    port_->close();
    // Bytes read but not yet lined up belong to the closed channel.
    head_ = size_ = 0;
    held_.reset();
}

} // namespace velsa::can
