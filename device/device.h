#pragma once
// The one device object through which everything talks to the controller: one request/reply exchange
// per operation, the port opened at the start and closed at the end.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/messages.h"
#include "device/vcom_port.h"
#include "platform/clock.h"

// The controller's version text split at its two line feeds; every field ends with NUL.
struct VersionRecord {
    char type[48];
    char version[16];
    char remainder[32];
};

// The device type as it is shown to the user: the one row of the type table, else as received.
std::string shownDeviceType(const std::string& type);

// The three state words of the controller, in reply order; uninterpreted.
struct StateRecord {
    std::uint32_t words[3];
};

// Results of the exchanging operations; callers treat any negative value as failure.
enum DeviceResult : int {
    kResultOk = 1,
    kResultSent = 0,        // enableDiagnosticMode: request sent, nothing awaited
    kResultNoPort = -1,     // the port cannot be opened (VCOM_Port::lastError says why)
    kResultTimeout = -2,    // no complete reply in time, or the request could not be sent
    kResultBadReply = -3,   // a frame that does not decode or is of another type
    kResultBadRequest = -4, // the request is too long for a frame; nothing was sent
};

// Out-parameters are written only when the result is 1.
class DeviceInterface {
public:
    virtual ~DeviceInterface() = default;

    virtual void setPortName(const std::string& name) = 0;
    virtual int readSettings(std::string& text) = 0;
    virtual int writeSettings(const std::string& text) = 0;
    virtual int enableDiagnosticMode() = 0;
    virtual void close() = 0;
    virtual int readIdInfo(std::uint32_t& serial) = 0;
    virtual int setId(std::uint32_t serial) = 0;
    virtual int readVersion(std::string& text) = 0;
    virtual int beginFirmwareUpdate() = 0;
    virtual int beginWaveUpdate() = 0;
    virtual int sendDataFragment(const void* data, std::int32_t offset, std::uint16_t length) = 0;
    virtual int commitUpdate(std::uint32_t crc, std::int32_t size) = 0;
    virtual int pollDiagnostics(std::string& text) = 0;
    virtual int readState(StateRecord& state) = 0;
    virtual int restart() = 0;
    virtual void parseVersionInfo(VersionRecord& record, std::string_view text) = 0;
    virtual bool findDevice(const void* owner) = 0;
};

// What discovery found (type and version are cp1251, as the controller sent them).
struct FoundDevice {
    std::string port;
    std::string type;
    std::string version;
    std::uint32_t serial = 0;
    bool stored = false; // the port store took the port
};

class B220_Device : public DeviceInterface {
public:
    static constexpr std::uint32_t kDefaultReplyTimeoutMs = 4000;
    static constexpr std::uint32_t kFirmwareBeginTimeoutMs = 10000;
    static constexpr std::uint32_t kWaveBeginTimeoutMs = 20000;
    static constexpr std::size_t kReceiveBufferSize = 1024;

    // Takes the port name from the port store; opens nothing.
    B220_Device();
    // Uses the given port (tests hand in one with a fake handle).
    explicit B220_Device(std::unique_ptr<VCOM_Port> port);
    ~B220_Device() override;

    B220_Device(const B220_Device&) = delete;
    B220_Device& operator=(const B220_Device&) = delete;

    void setPortName(const std::string& name) override;
    int readSettings(std::string& text) override;
    int writeSettings(const std::string& text) override;
    int enableDiagnosticMode() override;
    void close() override;
    int readIdInfo(std::uint32_t& serial) override;
    int setId(std::uint32_t serial) override;
    int readVersion(std::string& text) override;
    int beginFirmwareUpdate() override;
    int beginWaveUpdate() override;
    int sendDataFragment(const void* data, std::int32_t offset, std::uint16_t length) override;
    int commitUpdate(std::uint32_t crc, std::int32_t size) override;
    int pollDiagnostics(std::string& text) override;
    int readState(StateRecord& state) override;
    int restart() override;
    void parseVersionInfo(VersionRecord& record, std::string_view text) override;
    // Scans the machine's serial ports (the platform's catalogue) and announces the result.
    bool findDevice(const void* owner) override;

    // Discovery over the given ports, in order: each must pass the platform's probe, then answer the
    // identity and the version request. The first that does is stored in the port store, described in
    // *found (when given) and, with announce, shown in the "found" box; with none, announce shows the
    // "not found" box, nothing is stored and the port name is put back as it was.
    bool findDeviceAmong(const std::vector<std::string>& candidates, const void* owner, FoundDevice* found,
                         bool announce = true);

    void setReplyTimeout(std::uint32_t ms) { replyTimeout_ = ms; }
    // The time-outs the two begin-update operations wait with (10000 and 20000 ms unless set).
    void setBeginUpdateTimeouts(std::uint32_t firmwareMs, std::uint32_t waveMs) {
        firmwareBeginTimeout_ = firmwareMs;
        waveBeginTimeout_ = waveMs;
    }
    // The clock and sleep every wait uses; nullptr puts back the system's.
    void setTimeSource(velsa::platform::TimeSource* time) {
        time_ = time ? time : &velsa::platform::systemTime();
    }
    std::uint32_t replyTimeout() const { return replyTimeout_; }
    void resetReceiver() { receiverState_ = ReceiverState::Idle; }
    // Waits for one frame of the expected type: 1 with the reply, -2 on time-out, -3 otherwise.
    int awaitReply(std::unique_ptr<morvik::kora::messages::AbstractMessage>& reply, std::int16_t expected);

    // Public for the CAN monitor, which drives the port and streams itself. The port is declared
    // first so that it outlives the streams.
    std::unique_ptr<VCOM_Port> port;
    std::unique_ptr<VCOMOutputStream> output;
    std::unique_ptr<VCOMInputStream> input;

private:
    enum class ReceiverState : std::int32_t { Idle = 0, Header = 1, Payload = 2, Trailer = 3, Complete = 4 };

    void discardStaleInput();
    // Hands the request to the output within the reply time-out: 1, or -2.
    int sendRequest(morvik::kora::messages::AbstractMessage& request);
    // Open, send, await a reply of the expected type, close.
    int exchange(morvik::kora::messages::AbstractMessage& request, std::int16_t expected,
                 std::unique_ptr<morvik::kora::messages::AbstractMessage>& reply);
    int beginUpdate(morvik::kora::messages::AbstractMessage& request, std::uint32_t timeoutMs);
    // Waits (without spinning) until input arrives or `remainingMs` passes.
    void waitForBytes(std::uint32_t remainingMs, bool someWaiting);

    std::uint32_t msSince(velsa::platform::Clock::time_point start) const;
    void sleepMs(std::uint32_t ms) const;

    ReceiverState receiverState_ = ReceiverState::Idle;
    std::uint32_t replyTimeout_ = kDefaultReplyTimeoutMs;
    std::uint32_t firmwareBeginTimeout_ = kFirmwareBeginTimeoutMs;
    std::uint32_t waveBeginTimeout_ = kWaveBeginTimeoutMs;
    velsa::platform::TimeSource* time_ = &velsa::platform::systemTime();

    // Receive working storage of the current frame.
    velsa::platform::Clock::time_point waitStart_{};
    std::uint16_t rxType_ = 0;
    std::uint16_t rxLength_ = 0;
    std::uint16_t rxRemaining_ = 0;
    std::size_t rxPosition_ = 0;
    std::array<std::uint8_t, kReceiveBufferSize> rxBuffer_{};
};

// The program's one device object (created and replaced by the main window); null when there is none.
extern B220_Device* CurrentDevice;
