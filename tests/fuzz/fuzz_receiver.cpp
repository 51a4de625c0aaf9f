// The device object's reply receiver, fed through a fake port in arbitrary pieces: frames, partial
// headers, oversize lengths, junk. Time is fake and moves only when the receiver waits with nothing
// more on the way, so a time-out runs out at once and every run is the same.
//
// Input: an operation selector; up to 7 output-queue fill levels the writer sees in turn; for the
// operations that send data, its length and bytes; then pieces of the incoming byte stream, each a
// length byte (1..64) and its bytes. The first piece is already waiting when the port opens (bytes
// of an earlier exchange); the rest arrive while the receiver waits.
//
// Properties: whatever the cut into pieces, the result is the one the whole stream decides (first
// four bytes the header, at most 1016 payload bytes, then the trailer); a reply is never larger
// than the receive buffer; out-parameters are written on result 1 only; a time-out comes after the
// reply time-out and within it plus one blocked read; the request goes out whole, whatever room the
// output queue gives; the port is closed afterwards.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "device/device.h"
#include "device/messages.h"
#include "fuzz_support.h"
#include "platform/clock.h"
#include "platform/serial_handle.h"

using namespace morvik::kora::messages;
using velsa::fuzz::Input;
using velsa::platform::Clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kTimeoutMs = 4000;
// A blocked payload read gives up after 1000 ms + 1 ms per byte.
constexpr std::uint32_t kReadSlackMs = 1000 + 1016 + 10;

// The wire and the clock, shared by the fake handle and the fake time.
struct Line {
    std::deque<Bytes> coming; // pieces still on their way
    Bytes waiting;            // arrived, unread
    std::size_t head = 0;
    Clock::time_point now{};
    std::vector<std::uint32_t> rooms; // output-queue fill levels, in turn
    std::size_t nextRoom = 0;
    Bytes sent;

    std::size_t queued() const { return waiting.size() - head; }
    // One more piece arrives; false when nothing more is coming.
    bool arrive() {
        if (coming.empty())
            return false;
        waiting.insert(waiting.end(), coming.front().begin(), coming.front().end());
        coming.pop_front();
        return true;
    }
};

class FakeTime : public velsa::platform::TimeSource {
public:
    explicit FakeTime(Line& line) : line_(line) {}
    Clock::time_point now() override { return line_.now; }
    void sleepFor(std::chrono::milliseconds d) override {
        // While bytes are on their way, a wait ends with the next piece; otherwise time passes.
        if (!line_.arrive())
            line_.now += d;
    }

private:
    Line& line_;
};

class FakeHandle : public velsa::platform::SerialHandle {
public:
    explicit FakeHandle(Line& line) : line_(line) {}
    bool open(const std::string&) override { return open_ = true; }
    bool isOpen() const override { return open_; }
    void close() override { open_ = false; }
    bool getLineSettings(velsa::platform::LineSettings& out) override {
        out = {};
        return true;
    }
    bool setLineSettings(const velsa::platform::LineSettings&) override { return true; }
    bool getTimeouts(velsa::platform::Timeouts& out) override {
        out = {};
        return true;
    }
    bool setTimeouts(const velsa::platform::Timeouts&) override { return true; }
    std::uint32_t pendingInput() override { return static_cast<std::uint32_t>(line_.queued()); }
    std::uint32_t pendingOutput() override {
        if (line_.rooms.empty())
            return 0;
        return line_.rooms[line_.nextRoom++ % line_.rooms.size()];
    }
    int write(const void* buffer, int n) override {
        FUZZ_CHECK(open_ && n >= 0);
        const auto* b = static_cast<const std::uint8_t*>(buffer);
        line_.sent.insert(line_.sent.end(), b, b + n);
        return n;
    }
    int read(void* buffer, int n) override {
        FUZZ_CHECK(open_ && n >= 0);
        // Blocks until n bytes are there or the port's read time-out passes.
        while (line_.queued() < static_cast<std::size_t>(n) && line_.arrive()) {
        }
        const std::size_t k = std::min(line_.queued(), static_cast<std::size_t>(n));
        if (k < static_cast<std::size_t>(n))
            line_.now += std::chrono::milliseconds(1000 + n);
        std::memcpy(buffer, line_.waiting.data() + line_.head, k);
        line_.head += k;
        return static_cast<int>(k);
    }
    bool waitForInput(std::chrono::milliseconds timeout) override {
        if (line_.queued() > 0 || line_.arrive())
            return true;
        line_.now += timeout;
        return false;
    }
    int error() const override { return 0; }

private:
    Line& line_;
    bool open_ = false;
};

// What the whole stream decides for one awaited reply.
struct Expected {
    int result;
    std::size_t consumed; // bytes of the stream the frame takes (results 1 and -3)
};

Expected decide(const Bytes& stream, std::int16_t expected) {
    if (stream.size() < kHeaderSize)
        return {-2, 0};
    const std::uint16_t type = static_cast<std::uint16_t>(stream[0] | (stream[1] << 8));
    const std::uint16_t length = static_cast<std::uint16_t>(stream[2] | (stream[3] << 8));
    if (length > kMaxReceivedPayload)
        return {-2, 0};
    const std::size_t total = kHeaderSize + length + kTrailerSize;
    if (stream.size() < total)
        return {-2, 0};
    auto message = createMessage(type, stream.data() + kHeaderSize, length);
    const int result = message && message->type() == expected ? 1 : -3;
    return {result, total};
}

Bytes frameOf(const AbstractMessage& m) {
    Bytes frame = m.serialize();
    frame.insert(frame.end(), kTrailerSize, 0);
    return frame;
}

struct Op {
    std::int16_t awaited;
    // Runs the operation; `changed` tells whether its out-parameter was written.
    int (*run)(B220_Device&, Input&, Bytes& request, bool& changed);
};

template <class T> bool differs(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) != 0;
}

const Op kOps[] = {
    {kIdInfo,
     [](B220_Device& d, Input&, Bytes& req, bool& changed) {
         req = frameOf(ReqIdInfoMessage());
         std::uint32_t serial = 0xA5A5A5A5;
         const int r = d.readIdInfo(serial);
         changed = serial != 0xA5A5A5A5;
         return r;
     }},
    {kText,
     [](B220_Device& d, Input&, Bytes& req, bool& changed) {
         req = frameOf(ReqVersionMessage());
         std::string text = "\x01preset";
         const int r = d.readVersion(text);
         changed = text != "\x01preset";
         FUZZ_CHECK(text.size() <= kMaxReceivedPayload);
         return r;
     }},
    {kSettings,
     [](B220_Device& d, Input&, Bytes& req, bool& changed) {
         req = frameOf(ReqSettingsMessage());
         std::string text = "\x01preset";
         const int r = d.readSettings(text);
         changed = text != "\x01preset";
         FUZZ_CHECK(text.size() < kMaxReceivedPayload);
         return r;
     }},
    {kSettings,
     [](B220_Device& d, Input&, Bytes& req, bool& changed) {
         req = frameOf(DiagnosticModeEnableMessage());
         std::string text = "\x01preset";
         const int r = d.pollDiagnostics(text);
         changed = text != "\x01preset";
         return r;
     }},
    {kSettings,
     [](B220_Device& d, Input& in, Bytes& req, bool& changed) {
         const std::string text(Input::text(in.bytes(in.u16() % 1500)));
         req = frameOf(SettingsMessage(text));
         changed = false;
         return d.writeSettings(text);
     }},
    {kIdInfo,
     [](B220_Device& d, Input& in, Bytes& req, bool& changed) {
         const std::uint32_t serial = in.u32();
         req = frameOf(IdSetMessage(serial));
         changed = false;
         return d.setId(serial);
     }},
    {kDataFragmentAck,
     [](B220_Device& d, Input& in, Bytes& req, bool& changed) {
         const std::uint32_t offset = in.u32();
         const auto data = in.bytes(in.u16() % 1100);
         DataFragmentMessage m;
         m.setData(data.data(), data.size());
         m.setOffset(offset);
         req = frameOf(m);
         changed = false;
         return d.sendDataFragment(data.data(), static_cast<std::int32_t>(offset),
                                   static_cast<std::uint16_t>(data.size()));
     }},
    {kCommitUpdateAck,
     [](B220_Device& d, Input& in, Bytes& req, bool& changed) {
         const std::uint32_t crc = in.u32();
         const std::uint32_t size = in.u32();
         CommitUpdateMessage m;
         m.setCrc(crc);
         m.setSize(size);
         req = frameOf(m);
         changed = false;
         return d.commitUpdate(crc, static_cast<std::int32_t>(size));
     }},
    {kVelsaState,
     [](B220_Device& d, Input&, Bytes& req, bool& changed) {
         req = frameOf(ReqStateMessage(0));
         StateRecord state{{1, 2, 3}};
         const int r = d.readState(state);
         changed = differs(state, StateRecord{{1, 2, 3}});
         return r;
     }},
    {kBeginUpdateAck,
     [](B220_Device& d, Input&, Bytes& req, bool& changed) {
         req = frameOf(BeginFirmwareUpdateMessage());
         changed = false;
         return d.beginFirmwareUpdate();
     }},
    {kBeginUpdateAck,
     [](B220_Device& d, Input&, Bytes& req, bool& changed) {
         req = frameOf(BeginWaveUpdateMessage());
         changed = false;
         return d.beginWaveUpdate();
     }},
};
constexpr std::size_t kOpCount = sizeof kOps / sizeof kOps[0];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Line line;
    line.now = Clock::time_point{} + std::chrono::hours(1);
    const std::uint8_t selector = in.byte();
    const bool direct = selector >= 0xC0; // the receiver alone, awaiting any type
    const Op& op = kOps[selector % kOpCount];
    const std::int16_t awaited = direct ? static_cast<std::int16_t>(in.u16() & 0x7FFF) : op.awaited;

    // Fill levels of the 64-byte output queue; one empty queue in each round, so the send ends.
    for (int n = in.byte() % 8; n > 0; --n)
        line.rooms.push_back(in.byte() % 80);
    if (!line.rooms.empty())
        line.rooms.push_back(0);

    B220_Device device(std::make_unique<VCOM_Port>("fuzz", std::make_unique<FakeHandle>(line)));
    FakeTime time(line);
    device.setTimeSource(&time);
    device.setReplyTimeout(kTimeoutMs);
    device.setBeginUpdateTimeouts(kTimeoutMs, kTimeoutMs);

    Bytes request;
    // The operation's own fields come before the stream.
    Input opFields = in;
    if (!direct) {
        // Dry run to learn how many bytes the operation's fields take.
        Line scratch;
        B220_Device probe(std::make_unique<VCOM_Port>("x", std::make_unique<FakeHandle>(scratch)));
        FakeTime probeTime(scratch);
        probe.setTimeSource(&probeTime);
        probe.setReplyTimeout(0);
        probe.setBeginUpdateTimeouts(0, 0);
        bool ignored = false;
        op.run(probe, in, request, ignored);
    }

    Bytes stale;
    Bytes stream;
    bool first = true;
    while (!in.empty()) {
        const std::size_t n = in.byte() % 64 + 1;
        const auto piece = in.bytes(n);
        if (piece.empty())
            break;
        if (first && !direct) {
            line.waiting.assign(piece.begin(), piece.end());
            stale.assign(piece.begin(), piece.end());
        } else {
            line.coming.emplace_back(piece.begin(), piece.end());
            stream.insert(stream.end(), piece.begin(), piece.end());
        }
        first = false;
    }
    const Expected want = decide(stream, awaited);
    const Clock::time_point start = line.now;

    int result = 0;
    if (direct) {
        FUZZ_CHECK(device.port->open());
        device.resetReceiver();
        std::unique_ptr<AbstractMessage> reply;
        result = device.awaitReply(reply, awaited);
        FUZZ_CHECK((result == 1) == (reply != nullptr));
        if (reply) {
            FUZZ_CHECK(reply->type() == awaited);
            FUZZ_CHECK(reply->payloadSize() <= kMaxReceivedPayload);
            FUZZ_CHECK(reply->serialize().size() <= B220_Device::kReceiveBufferSize);
        }
    } else {
        bool changed = false;
        Bytes expectedRequest;
        result = op.run(device, opFields, expectedRequest, changed);
        FUZZ_CHECK(expectedRequest == request);
        FUZZ_CHECK(changed == false || result == 1);
        // Sent whole and exactly once, whatever room the queue gave at each step.
        FUZZ_CHECK(line.sent == request);
        FUZZ_CHECK(!device.port->isOpen());
        FUZZ_CHECK(device.replyTimeout() == kTimeoutMs);
    }

    FUZZ_CHECK(result == want.result);
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(line.now - start).count();
    if (result == -2) {
        FUZZ_CHECK(elapsedMs >= kTimeoutMs);
        FUZZ_CHECK(elapsedMs <= kTimeoutMs + kReadSlackMs);
    } else {
        // Taken as soon as it was there; the frame's own bytes, no more.
        FUZZ_CHECK(elapsedMs < kTimeoutMs);
        FUZZ_CHECK(line.head - stale.size() == want.consumed);
    }
    return 0;
}
