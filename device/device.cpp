#include "device/device.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "platform/port_store.h"

using namespace morvik::kora::messages;
using velsa::platform::Clock;

B220_Device* CurrentDevice = nullptr;

namespace {

// Step of the waits that cannot block on the port: bytes waiting but not yet enough, or an output
// queue without room.
constexpr std::uint32_t kPollStepMs = 2;

// Counts what a writer hands over, so the send loop only pauses when nothing went out.
class CountingOutput : public morvik::io::OutputStream {
public:
    explicit CountingOutput(morvik::io::OutputStream& out) : out_(out) {}
    bool isOpen() const override { return out_.isOpen(); }
    void close() override { out_.close(); }
    bool open() override { return out_.open(); }
    std::int32_t room() override { return out_.room(); }
    bool isDrained() override { return out_.isDrained(); }
    std::int32_t write(const void* buffer, std::int32_t n) override {
        const std::int32_t k = out_.write(buffer, n);
        if (k > 0)
            written_ += k;
        return k;
    }
    std::int64_t written() const { return written_; }

private:
    morvik::io::OutputStream& out_;
    std::int64_t written_ = 0;
};

void copyField(char* field, std::size_t size, std::string_view part) {
    const std::size_t n = std::min(part.size(), size - 1);
    std::memcpy(field, part.data(), n);
    field[n] = '\0';
}

} // namespace

std::string shownDeviceType(const std::string& type) {
    if (type == "QN_r2")
        return "Quillo (r2)";
    return type;
}

// Whole milliseconds since `start`, rounded down, so a wait never ends before its time.
std::uint32_t B220_Device::msSince(Clock::time_point start) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time_->now() - start).count();
    return static_cast<std::uint32_t>(std::clamp<long long>(ms, 0, UINT32_MAX));
}

void B220_Device::sleepMs(std::uint32_t ms) const {
    time_->sleepFor(std::chrono::milliseconds(ms));
}

B220_Device::B220_Device()
    : B220_Device(std::make_unique<VCOM_Port>(velsa::platform::PortStore::readPort())) {}

B220_Device::B220_Device(std::unique_ptr<VCOM_Port> p)
    : port(std::move(p)), output(std::make_unique<VCOMOutputStream>(port.get())),
      input(std::make_unique<VCOMInputStream>(port.get())) {}

B220_Device::~B220_Device() {
    port->close();
}

void B220_Device::setPortName(const std::string& name) {
    port->setName(name);
}

void B220_Device::close() {
    port->close();
}

void B220_Device::discardStaleInput() {
    std::int32_t left = input->available();
    std::uint8_t sink[256];
    while (left > 0) {
        const std::int32_t n = std::min<std::int32_t>(left, sizeof sink);
        if (input->read(sink, n) != n)
            break;
        left -= n;
    }
}

int B220_Device::sendRequest(AbstractMessage& request) {
    // What is already waiting answers an earlier request that gave up; read as this reply it would
    // shift every later exchange by one frame.
    discardStaleInput();
    const Clock::time_point start = time_->now();
    CountingOutput out(*output);
    for (;;) {
        const std::int64_t before = out.written();
        if (request.writeTo(out))
            return kResultOk;
        // A broken frame cannot be answered: no point waiting for a reply.
        if (request.writeFailed())
            return kResultTimeout;
        const std::uint32_t elapsed = msSince(start);
        if (elapsed >= replyTimeout_)
            return kResultTimeout;
        if (out.written() == before)
            sleepMs(std::min(kPollStepMs, replyTimeout_ - elapsed));
    }
}

void B220_Device::waitForBytes(std::uint32_t remainingMs, bool someWaiting) {
    if (someWaiting) {
        sleepMs(std::min(kPollStepMs, remainingMs));
        return;
    }
    // A port that comes back at once without input (hung up, failing) must not turn this into a spin.
    const auto before = time_->now();
    const bool ready = port->waitForInput(std::chrono::milliseconds(remainingMs));
    if ((!ready || input->available() == 0) && time_->now() - before < std::chrono::milliseconds(kPollStepMs))
        sleepMs(std::min(kPollStepMs, remainingMs));
}

int B220_Device::awaitReply(std::unique_ptr<AbstractMessage>& reply, std::int16_t expected) {
    reply.reset();
    if (receiverState_ == ReceiverState::Idle) {
        waitStart_ = time_->now();
        receiverState_ = ReceiverState::Header;
    }
    for (;;) {
        const std::uint32_t elapsed = msSince(waitStart_);
        if (elapsed >= replyTimeout_)
            break;
        bool progressed = false;
        std::int32_t waiting = 0;

        if (receiverState_ == ReceiverState::Header) {
            waiting = input->available();
            if (waiting >= 4) {
                std::uint8_t header[4];
                if (input->read(header, 2) == 2 && input->read(header + 2, 2) == 2) {
                    rxType_ = static_cast<std::uint16_t>(header[0] | (header[1] << 8));
                    rxLength_ = static_cast<std::uint16_t>(header[2] | (header[3] << 8));
                    if (rxLength_ <= kMaxReceivedPayload) {
                        rxRemaining_ = rxLength_;
                        rxPosition_ = 0;
                        receiverState_ = ReceiverState::Payload;
                    } else {
                        // Dropped: nothing handles Idle here, so the wait runs out.
                        receiverState_ = ReceiverState::Idle;
                    }
                    progressed = true;
                }
            }
        }
        if (receiverState_ == ReceiverState::Payload) {
            if (rxRemaining_ == 0) {
                receiverState_ = ReceiverState::Trailer;
            } else {
                waiting = input->available();
                if (waiting > 0) {
                    // Blocks until the whole payload is there or the port's read time-out passes.
                    const std::int32_t k = input->read(rxBuffer_.data() + rxPosition_, rxRemaining_);
                    if (k >= 0) {
                        rxRemaining_ = static_cast<std::uint16_t>(rxRemaining_ - k);
                        rxPosition_ += static_cast<std::size_t>(k);
                    }
                    progressed = true;
                }
            }
        }
        if (receiverState_ == ReceiverState::Trailer) {
            waiting = input->available();
            if (waiting >= 4) {
                std::uint8_t trailer[4];
                input->read(trailer, 4);
                receiverState_ = ReceiverState::Complete;
            }
        }
        if (receiverState_ == ReceiverState::Complete)
            break;
        if (progressed)
            continue;

        const std::uint32_t remaining = replyTimeout_ - elapsed;
        if (receiverState_ == ReceiverState::Idle)
            sleepMs(remaining); // header dropped: only the time-out ends this wait
        else
            waitForBytes(remaining, waiting > 0);
    }

    if (receiverState_ != ReceiverState::Complete) {
        receiverState_ = ReceiverState::Idle;
        return kResultTimeout;
    }
    auto message = createMessage(rxType_, rxBuffer_.data(), rxLength_);
    receiverState_ = ReceiverState::Idle;
    if (!message || message->type() != expected)
        return kResultBadReply;
    reply = std::move(message);
    return kResultOk;
}

int B220_Device::exchange(AbstractMessage& request, std::int16_t expected,
                          std::unique_ptr<AbstractMessage>& reply) {
    if (!port->open())
        return kResultNoPort;
    int result = sendRequest(request);
    if (result == kResultOk) {
        resetReceiver();
        result = awaitReply(reply, expected);
    }
    port->close();
    return result;
}

int B220_Device::readSettings(std::string& text) {
    ReqSettingsMessage request;
    std::unique_ptr<AbstractMessage> reply;
    const int result = exchange(request, kSettings, reply);
    if (result == kResultOk)
        text = static_cast<const SettingsMessage&>(*reply).text();
    return result;
}

int B220_Device::writeSettings(const std::string& text) {
    SettingsMessage request;
    if (!request.setText(text))
        return kResultBadRequest;
    std::unique_ptr<AbstractMessage> reply;
    return exchange(request, kSettings, reply);
}

int B220_Device::enableDiagnosticMode() {
    if (!port->open())
        return kResultNoPort;
    DiagnosticModeEnableMessage request;
    const int result = sendRequest(request);
    if (result != kResultOk) {
        port->close();
        return result;
    }
    // The port stays open: the next operation finds it so.
    return kResultSent;
}

int B220_Device::readIdInfo(std::uint32_t& serial) {
    ReqIdInfoMessage request;
    std::unique_ptr<AbstractMessage> reply;
    const int result = exchange(request, kIdInfo, reply);
    if (result == kResultOk)
        serial = static_cast<const IdInfoMessage&>(*reply).id();
    return result;
}

int B220_Device::setId(std::uint32_t serial) {
    IdSetMessage request(serial);
    std::unique_ptr<AbstractMessage> reply;
    return exchange(request, kIdInfo, reply);
}

int B220_Device::readVersion(std::string& text) {
    ReqVersionMessage request;
    std::unique_ptr<AbstractMessage> reply;
    const int result = exchange(request, kText, reply);
    if (result == kResultOk)
        text = static_cast<const TextMessage&>(*reply).text();
    return result;
}

int B220_Device::beginUpdate(AbstractMessage& request, std::uint32_t timeoutMs) {
    if (!port->open())
        return kResultNoPort;
    int result = sendRequest(request);
    if (result == kResultOk) {
        resetReceiver();
        setReplyTimeout(timeoutMs);
        std::unique_ptr<AbstractMessage> reply;
        result = awaitReply(reply, kBeginUpdateAck);
    }
    port->close();
    setReplyTimeout(kDefaultReplyTimeoutMs);
    return result;
}

int B220_Device::beginFirmwareUpdate() {
    BeginFirmwareUpdateMessage request;
    return beginUpdate(request, firmwareBeginTimeout_);
}

int B220_Device::beginWaveUpdate() {
    BeginWaveUpdateMessage request;
    return beginUpdate(request, waveBeginTimeout_);
}

int B220_Device::sendDataFragment(const void* data, std::int32_t offset, std::uint16_t length) {
    DataFragmentMessage request;
    if (!request.setData(data, length))
        return kResultBadRequest;
    request.setOffset(static_cast<std::uint32_t>(offset));
    std::unique_ptr<AbstractMessage> reply;
    return exchange(request, kDataFragmentAck, reply);
}

int B220_Device::commitUpdate(std::uint32_t crc, std::int32_t size) {
    CommitUpdateMessage request;
    request.setCrc(crc);
    request.setSize(static_cast<std::uint32_t>(size));
    std::unique_ptr<AbstractMessage> reply;
    return exchange(request, kCommitUpdateAck, reply);
}

int B220_Device::pollDiagnostics(std::string& text) {
    DiagnosticModeEnableMessage request;
    std::unique_ptr<AbstractMessage> reply;
    const int result = exchange(request, kSettings, reply);
    if (result == kResultOk)
        text = static_cast<const SettingsMessage&>(*reply).text();
    return result;
}

int B220_Device::readState(StateRecord& state) {
    ReqStateMessage request(0);
    std::unique_ptr<AbstractMessage> reply;
    const int result = exchange(request, kVelsaState, reply);
    if (result == kResultOk) {
        const auto& words = static_cast<const VelsaStateMessage&>(*reply).stateWords();
        std::copy(words.begin(), words.end(), state.words);
    }
    return result;
}

int B220_Device::restart() {
    if (!port->open())
        return kResultNoPort;
    RestartMessage request;
    const int result = sendRequest(request);
    port->close();
    return result;
}

void B220_Device::parseVersionInfo(VersionRecord& record, std::string_view text) {
    std::memset(&record, 0, sizeof record);
    text = text.substr(0, text.find('\0'));
    const std::size_t first = text.find('\n');
    copyField(record.type, sizeof record.type, text.substr(0, first));
    if (first == std::string_view::npos)
        return;
    text.remove_prefix(first + 1);
    const std::size_t second = text.find('\n');
    copyField(record.version, sizeof record.version, text.substr(0, second));
    if (second == std::string_view::npos)
        return;
    copyField(record.remainder, sizeof record.remainder, text.substr(second + 1));
}
