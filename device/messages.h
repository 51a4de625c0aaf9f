#pragma once
// The controller's framed messages: header (type word, payload length), payload, four trailer bytes.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/vcom_port.h"

namespace morvik::kora::messages {

enum MessageType : std::int16_t {
    kReqIdInfo = 10,
    kIdInfo = 11,
    kIdSet = 13,
    kReqVersion = 14,
    kRestart = 15,
    kDiagnosticModeEnable = 100,
    kText = 150,
    kCommitUpdate = 190,
    kCommitUpdateAck = 191,
    kDataFragment = 192,
    kDataFragmentAck = 193,
    kBeginUpdateAck = 194,
    kBeginFirmwareUpdate = 195,
    kBeginWaveUpdate = 196,
    kReqSettings = 200,
    kSettings = 201,
    kReqState = 202,
    kVelsaState = 203,
};

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kTrailerSize = 4;
// The receiver's 1024-byte buffer holds a whole frame.
constexpr std::uint16_t kMaxReceivedPayload = 1016;
constexpr std::uint16_t kFlagBit = 0x8000;

class AbstractMessage {
public:
    explicit AbstractMessage(std::int16_t type) : type_(type) {}
    virtual ~AbstractMessage() = default;

    // Hands the frame to out; false while out lacks the room (call again later). A stream write that
    // fails part-way sets writeFailed(), starts the frame over and returns false.
    virtual bool writeTo(morvik::io::OutputStream& out);
    virtual std::vector<std::uint8_t> payload() const = 0;
    virtual std::uint16_t payloadSize() const = 0;

    std::int16_t type() const { return type_; }
    bool flag() const { return flag_; }
    void setFlag(bool flag) { flag_ = flag; }
    // Header plus payload, without the trailer.
    std::uint16_t frameSize() const { return static_cast<std::uint16_t>(payloadSize() + kHeaderSize); }
    std::uint16_t typeWord() const {
        return static_cast<std::uint16_t>(static_cast<std::uint16_t>(type_) | (flag_ ? kFlagBit : 0));
    }
    // Header and payload.
    std::vector<std::uint8_t> serialize() const;
    bool writeFailed() const { return writeFailed_; }

protected:
    // Writes n bytes; a short or refused write marks the message failed.
    bool put(morvik::io::OutputStream& out, const void* data, std::int32_t n);
    void clearWriteFailed() { writeFailed_ = false; }

private:
    std::int16_t type_;
    bool flag_ = false;
    bool writeFailed_ = false;
};

class AbstractSimpleMessage : public AbstractMessage {
public:
    using AbstractMessage::AbstractMessage;
    std::vector<std::uint8_t> payload() const override { return {}; }
    std::uint16_t payloadSize() const override { return 0; }
};

class ReqIdInfoMessage : public AbstractSimpleMessage {
public:
    ReqIdInfoMessage() : AbstractSimpleMessage(kReqIdInfo) {}
};

class ReqVersionMessage : public AbstractSimpleMessage {
public:
    ReqVersionMessage() : AbstractSimpleMessage(kReqVersion) {}
};

class RestartMessage : public AbstractSimpleMessage {
public:
    RestartMessage() : AbstractSimpleMessage(kRestart) {}
};

class DiagnosticModeEnableMessage : public AbstractSimpleMessage {
public:
    DiagnosticModeEnableMessage() : AbstractSimpleMessage(kDiagnosticModeEnable) {}
};

class CommitUpdateAckMessage : public AbstractSimpleMessage {
public:
    CommitUpdateAckMessage() : AbstractSimpleMessage(kCommitUpdateAck) {}
};

class DataFragmentAckMessage : public AbstractSimpleMessage {
public:
    DataFragmentAckMessage() : AbstractSimpleMessage(kDataFragmentAck) {}
};

class BeginUpdateAckMessage : public AbstractSimpleMessage {
public:
    BeginUpdateAckMessage() : AbstractSimpleMessage(kBeginUpdateAck) {}
};

class BeginFirmwareUpdateMessage : public AbstractSimpleMessage {
public:
    BeginFirmwareUpdateMessage() : AbstractSimpleMessage(kBeginFirmwareUpdate) {}
};

class BeginWaveUpdateMessage : public AbstractSimpleMessage {
public:
    BeginWaveUpdateMessage() : AbstractSimpleMessage(kBeginWaveUpdate) {}
};

class ReqSettingsMessage : public AbstractSimpleMessage {
public:
    ReqSettingsMessage() : AbstractSimpleMessage(kReqSettings) {}
};

// The controller's serial number (type 11).
class IdInfoMessage : public AbstractMessage {
public:
    explicit IdInfoMessage(std::uint32_t id = 0) : AbstractMessage(kIdInfo), id_(id) {}
    std::uint32_t id() const { return id_; }
    std::vector<std::uint8_t> payload() const override;
    std::uint16_t payloadSize() const override { return 4; }

private:
    std::uint32_t id_;
};

// A new serial number for the controller (type 13).
class IdSetMessage : public AbstractMessage {
public:
    explicit IdSetMessage(std::uint32_t id = 0) : AbstractMessage(kIdSet), id_(id) {}
    std::uint32_t id() const { return id_; }
    std::vector<std::uint8_t> payload() const override;
    std::uint16_t payloadSize() const override { return 4; }

private:
    std::uint32_t id_;
};

// The version text (type 150): 16-bit length, then the text without NUL.
class TextMessage : public AbstractMessage {
public:
    static constexpr std::size_t kMaxText = 0xFFFF - 2;
    // The text ends at its first NUL and is cut to kMaxText bytes (the length must fit the frame).
    explicit TextMessage(std::string_view text = {});
    const std::string& text() const { return text_; }
    std::vector<std::uint8_t> payload() const override;
    std::uint16_t payloadSize() const override { return static_cast<std::uint16_t>(text_.size() + 2); }

private:
    std::string text_;
};

// Settings or diagnostic text (type 201): the text and one NUL; written piece by piece.
class SettingsMessage : public AbstractMessage {
public:
    static constexpr std::size_t kMaxText = 0xFFFF - 1;
    SettingsMessage() : AbstractMessage(kSettings) {}
    explicit SettingsMessage(std::string_view text) : SettingsMessage() { setText(text); }

    // Takes the text up to its first NUL; false (message unchanged) when it is longer than kMaxText.
    bool setText(std::string_view text);
    const std::string& text() const { return text_; }

    bool writeTo(morvik::io::OutputStream& out) override;
    std::vector<std::uint8_t> payload() const override;
    std::uint16_t payloadSize() const override { return static_cast<std::uint16_t>(text_.size() + 1); }

private:
    enum class WriteState { Header, Body, Trailer };
    WriteState writeState_ = WriteState::Header;
    std::size_t cursor_ = 0; // next byte of the text (and its NUL) to write
    std::string text_;
};

// One piece of an update image (type 192): offset, length, data; written piece by piece.
class DataFragmentMessage : public AbstractMessage {
public:
    static constexpr std::size_t kMaxData = 0xFFFF - 6;
    DataFragmentMessage() : AbstractMessage(kDataFragment) {}

    // Copies the bytes; false (message unchanged) when more than kMaxData, or none given.
    bool setData(const void* data, std::size_t length);
    void setOffset(std::uint32_t offset) { offset_ = offset; }
    std::uint32_t offset() const { return offset_; }
    std::uint16_t length() const { return static_cast<std::uint16_t>(data_.size()); }
    const std::vector<std::uint8_t>& data() const { return data_; }

    bool writeTo(morvik::io::OutputStream& out) override;
    std::vector<std::uint8_t> payload() const override;
    std::uint16_t payloadSize() const override { return static_cast<std::uint16_t>(data_.size() + 6); }

private:
    enum class WriteState { Header, Body, Trailer };
    WriteState writeState_ = WriteState::Header;
    std::size_t cursor_ = 0;    // next data byte to write
    std::size_t remaining_ = 0; // data bytes still to write
    std::uint32_t offset_ = 0;
    std::vector<std::uint8_t> data_;
};

// Ends an update (type 190): the image's size and CRC-32, size first.
class CommitUpdateMessage : public AbstractMessage {
public:
    CommitUpdateMessage() : AbstractMessage(kCommitUpdate) {}
    void setSize(std::uint32_t size) { size_ = size; }
    void setCrc(std::uint32_t crc) { crc_ = crc; }
    std::uint32_t size() const { return size_; }
    std::uint32_t crc() const { return crc_; }
    std::vector<std::uint8_t> payload() const override;
    std::uint16_t payloadSize() const override { return 8; }

private:
    std::uint32_t size_ = 0;
    std::uint32_t crc_ = 0;
};

// Asks for the state words (type 202); the request code is 0 in everything this program sends.
class ReqStateMessage : public AbstractMessage {
public:
    explicit ReqStateMessage(std::uint8_t request = 0) : AbstractMessage(kReqState), request_(request) {}
    std::uint8_t request() const { return request_; }
    std::vector<std::uint8_t> payload() const override { return {request_}; }
    std::uint16_t payloadSize() const override { return 1; }

private:
    std::uint8_t request_;
};

// Three state words (type 203), uninterpreted.
class VelsaStateMessage : public AbstractMessage {
public:
    using Words = std::array<std::uint32_t, 3>;
    // Copies the 12 payload bytes.
    explicit VelsaStateMessage(const std::uint8_t* payload);
    explicit VelsaStateMessage(const Words& words) : AbstractMessage(kVelsaState), stateWords_(words) {}
    const Words& stateWords() const { return stateWords_; }
    std::vector<std::uint8_t> payload() const override;
    std::uint16_t payloadSize() const override { return 12; }

private:
    Words stateWords_{};
};

// Builds the message of a received frame; null when the type is unknown or the payload does not fit
// the type's layout. The message copies what it needs: nothing refers to the payload afterwards.
std::unique_ptr<AbstractMessage> createMessage(std::uint16_t rawType, const std::uint8_t* payload,
                                               std::uint16_t length);

} // namespace morvik::kora::messages
